// The copy engine for a file that can be read at any offset: workers that each read, clean and
// write whole segments of their own, their output going out in the input's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "limpa/process_file.hpp"
#include "text/byte_sink.hpp"

namespace limpa::detail {

// Reads up to buffer.size() bytes of the input from `offset` on; 0 past its end. Called from
// several threads at once.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<char> buffer)>;

// The copy was stopped through its progress report: not a failure to report.
struct CopyCancelled {};

// The engine's two constants, chosen with bench/compare (docs/performance.md): the input a worker
// reads with one call and cleans at a time, and the most workers a copy takes.
inline constexpr std::size_t segment_size = std::size_t{512} << 10;
inline constexpr unsigned max_workers = 3;

struct SegmentSettings {
    // Input a worker reads at once. It also bounds the output a worker holds while an earlier
    // segment's output is still to be written, so that memory does not grow with a long line.
    std::size_t segment = segment_size;
    // Workers that clean segments, the calling thread among them.
    unsigned workers = 1;
};

// One worker per processor the program may run on and per two segments of the input, up to
// max_workers: a file of less than two segments is cleaned on the calling thread alone.
SegmentSettings segment_settings_for(std::uint64_t input_size);

// Writes to `destination`, in the input's order, what one BlankLineFilter fed the whole input
// would write. Segments start after an LF, where every line starts afresh, so each is cleaned by a
// filter of its own; a line longer than a segment makes its segment longer. A worker that cannot
// be started leaves its share to the others. The first failure in the input's order is rethrown
// (an InvalidUtf8 with its place in the whole input). After a failure of the input (ill-formed
// UTF-8, a read), the lines before it are written, as one filter would have; after a failed write,
// nothing more is. `report_progress` is called on the calling thread only, with the bytes of the
// input cleaned so far and `input_size`, what the input held when it was opened; returning false
// cancels the copy, which throws CopyCancelled.
void copy_in_segments(const ReadAt& read_at, std::uint64_t input_size, ByteSink& destination,
                      std::string_view line_end, const ProgressReport& report_progress,
                      SegmentSettings settings);

}  // namespace limpa::detail
