// A large file cleaned by several threads at once, each reading, cleaning and writing segments of
// its own, so that no buffer goes from one core's cache to another's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "limpa/blank_line_filter.hpp"

namespace limpa::detail {

// Reads up to buffer.size() bytes of the input from `offset` on; 0 past its end. Called from
// several threads at once.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<char> buffer)>;

// Told how many bytes of the input are cleaned so far, on the calling thread only; false stops
// the copy.
using ProgressCheck = std::function<bool(std::uint64_t bytes_cleaned)>;

// The copy was stopped through its progress check: not a failure to report.
struct CopyCancelled {};

// Small enough that a thread's input and output stay in its processor's cache and that memory
// stays near what a small file takes; larger segments, 1 MiB with 1.5 MiB held, were up to 10%
// faster on a 256 MiB file but took 2 MiB more. These are two threads' sizes.
struct SegmentSettings {
    // Input a thread takes at a time.
    std::size_t segment = std::size_t{256} << 10;
    // Input read at a time.
    std::size_t piece = std::size_t{128} << 10;
    // Input read at first past a segment's range, to finish its last line: a whole piece there
    // would copy half as much again as the segment holds, for the next segment to read again.
    std::size_t last_line_piece = std::size_t{4} << 10;
    // Output a thread gathers while an earlier segment's output is still to be written; past
    // this it waits for its turn, so memory does not grow with a long line.
    std::size_t held_output = std::size_t{384} << 10;
    // Threads that clean segments, the calling one among them.
    unsigned threads = 2;
};

// The writes go out one at a time, and a third thread keeps them going while the other two read
// and scan; a fourth was no faster on a 16-core Xeon and took 0.7 MiB more.
inline constexpr unsigned max_segment_threads = 3;

// One thread per processor the program may run on, up to max_segment_threads. Three threads take
// segments and pieces half as large, which keeps memory within 1 MiB of a small file's (0.6 MiB
// against 1.4 with two threads' sizes) and costs up to 12% of their speed on a 16-core Xeon.
SegmentSettings segment_settings_for_this_machine();

// Writes to `destination`, in the input's order, what one BlankLineFilter fed the whole input
// would write. Segments start after an LF, where every line starts afresh, so each is cleaned by a
// filter of its own; a line longer than a segment makes its segment longer. The first failure in
// the input's order is rethrown (an InvalidUtf8 with its place in the whole input). After a
// failure of the input (ill-formed UTF-8, a read), the lines before it are written, as one filter
// would have; after a failed write, nothing more is. Cancelling throws CopyCancelled.
void copy_in_segments(const ReadAt& read_at, ByteSink& destination, std::string_view line_end,
                      const ProgressCheck& progress,
                      SegmentSettings settings = segment_settings_for_this_machine());

}  // namespace limpa::detail
