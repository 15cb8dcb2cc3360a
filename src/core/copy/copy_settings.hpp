// Every tuning constant of the copy, each with the reason for its value: chosen with
// bench/engine_sweep and bench/compare (docs/performance.md says on which processor).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace limpa::detail::copy_settings {

// The input a worker reads with one call and cleans at a time: larger segments mean fewer hand-offs
// between workers, smaller ones less memory, as a worker holds a segment's output until its place
// in the destination is known. This size keeps three workers' buffers and held output small at no
// cost on text of ordinary lines; larger ones pay only through a line longer than a segment, which
// one worker reads a segment at a time.
inline constexpr std::size_t segment_size = std::size_t{512} << 10;

// The most workers a copy takes, the calling thread among them: writes to one file do not
// overlap, so past the third a worker only waits.
inline constexpr unsigned max_workers = 3;

// A worker pays for its start and the first touch of its buffers from two segments of its own on.
inline constexpr std::uint64_t segments_per_worker = 2;

// What a segment's read takes past its range, to finish its last line: mostly a few bytes are
// needed, and the next segment reads them again.
inline constexpr std::size_t segment_tail = 4096;

// How long a worker waiting for its place looks for it before it sleeps: waking a sleeping thread
// costs more on a virtual machine than a segment's whole hand-off.
inline constexpr std::chrono::microseconds spin_before_sleep{50};

// How often the calling thread reports progress while it waits for the other workers.
inline constexpr auto progress_interval = std::chrono::milliseconds(50);

// A pipe gives at most its own buffer's worth (64 KiB on Linux) at a time; more only costs memory.
inline constexpr std::size_t pipe_read_size = std::size_t{256} << 10;

// The filter's output buffer: few, large writes, and small enough to stay in the processor's cache.
inline constexpr std::size_t output_buffer_size = std::size_t{256} << 10;

// An undecided line's leading whitespace held in memory at most: past it a regular source is read
// again where the line turns out kept, and a pipe's waits in a temporary file.
inline constexpr std::size_t held_in_memory = std::size_t{512} << 10;

// The piece held whitespace is read back in from the source or the spill file.
inline constexpr std::size_t read_back_size = std::size_t{256} << 10;

}  // namespace limpa::detail::copy_settings
