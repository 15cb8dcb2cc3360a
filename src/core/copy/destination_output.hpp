// The destination file as the pipeline writes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "copy/pipeline.hpp"
#include "files/file_io.hpp"

namespace limpa::detail {

// Hands the copy engine's calls straight to a DestinationFile, with no buffer or lock between, so
// write_at calls from several workers reach the file concurrently.
class DestinationOutput final : public PipelineOutput {
public:
    explicit DestinationOutput(DestinationFile& file) noexcept : file_(file) {}

    [[nodiscard]] bool takes_writes_at_offsets() const noexcept override {
        return file_.takes_writes_at_offsets();
    }
    bool preallocate(std::uint64_t size) noexcept override { return file_.preallocate(size); }
    // `written` goes through by reference, so its count survives a throw and SegmentOutput::put
    // can still find the last whole line.
    void write_at(std::uint64_t offset, std::string_view bytes, std::size_t& written) override {
        file_.write_at(offset, bytes, written);
    }
    void write(std::string_view bytes) override { file_.write(bytes); }
    void cut_to(std::uint64_t size) override { file_.cut_to(size); }

private:
    // Not owned: the file must outlive this object.
    DestinationFile& file_;
};

}  // namespace limpa::detail
