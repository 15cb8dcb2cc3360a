// The copy engine for a source that can be read at any offset: workers that each read and clean
// whole segments of their own, take their output's place in the destination in the input's order
// and write it there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "copy/copy_progress.hpp"
#include "copy/copy_settings.hpp"
#include "text/blank_line_filter.hpp"

namespace limpa::detail {

// Where the pipeline's output goes: a file that takes writes at any offset, or one written in
// order (a device, a pipe).
class PipelineOutput {
public:
    [[nodiscard]] virtual bool takes_writes_at_offsets() const noexcept = 0;
    // Reserves room for `size` bytes, the output's size at most; false where it is not done.
    virtual bool preallocate(std::uint64_t size) noexcept = 0;
    // Called from several threads at once, each at offsets of its own. `written` counts the bytes
    // that reached the output, also when it throws.
    virtual void write_at(std::uint64_t offset, std::string_view bytes, std::size_t& written) = 0;
    // In order, from one thread at a time; only where writes at offsets are not taken.
    virtual void write(std::string_view bytes) = 0;
    // Only where writes at offsets are taken: the output becomes `size` bytes long.
    virtual void cut_to(std::uint64_t size) = 0;

protected:
    PipelineOutput() = default;
    PipelineOutput(const PipelineOutput&) = default;
    PipelineOutput& operator=(const PipelineOutput&) = default;
    ~PipelineOutput() = default;
};

struct PipelineSettings {
    // Input a worker reads at once. A line longer than a segment makes its segment longer.
    std::size_t segment = copy_settings::segment_size;
    // Workers that clean segments, the calling thread among them.
    unsigned workers = 1;
};

// One worker per processor the program may run on and per segments_per_worker segments of the
// input, up to max_workers.
PipelineSettings pipeline_settings_for(std::uint64_t input_size);

// Writes to `output` what one BlankLineFilter fed the whole input would write. Segments start
// after an LF, where every line starts afresh, so each is cleaned by a filter of its own, and its
// output's place is known once every earlier segment's size is. The destination is preallocated
// to `input_size` where it allows, and cut to the output's size at the end.
//
// Any failure (a read, a write, ill-formed UTF-8, memory, the source read again) stops the copy
// and leaves in `output` exactly the whole lines that one filter would have written before it,
// where writes at offsets are taken; the first failure in the input's order is rethrown (an
// InvalidUtf8 with its place in the whole input). `check_progress` is called on the calling
// thread only; its returning false throws CopyCancelled, the output then left as it is.
void copy_through_pipeline(const ReadAt& read_at, std::uint64_t input_size, PipelineOutput& output,
                           std::string_view line_end, const ProgressCheck& check_progress,
                           PipelineSettings settings);

}  // namespace limpa::detail
