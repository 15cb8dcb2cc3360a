// libFuzzer target: the streaming filter, on every scanning kernel the processor has, and the
// copy of a large file in segments on several threads, against the in-memory model on arbitrary
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "copy/pipeline.hpp"
#include "support/blank_line_model.hpp"
#include "text/blank_line_filter.hpp"
#include "text/kernels/scan_kernel.hpp"

namespace {

// The pipeline's destination: written at offsets by whichever worker has its place, and cut to the
// output's size at the end or back to the last whole line after a failure.
class StringOutput final : public limpa::detail::PipelineOutput {
public:
    [[nodiscard]] bool takes_writes_at_offsets() const noexcept override { return true; }
    bool preallocate(std::uint64_t size) noexcept override {
        const std::lock_guard lock(mutex_);
        text.assign(size, '\0');
        return true;
    }
    void write_at(std::uint64_t offset, std::string_view bytes, std::size_t& written) override {
        written = bytes.size();
        const std::lock_guard lock(mutex_);
        if (text.size() < offset + bytes.size()) text.resize(offset + bytes.size());
        text.replace(offset, bytes.size(), bytes);
    }
    void write(std::string_view bytes) override { text.append(bytes); }
    void cut_to(std::uint64_t size) override { text.resize(size); }
    std::string text;

private:
    std::mutex mutex_;
};

// The filter alone.
class StringSink final : public limpa::ByteSink {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

[[noreturn]] void mismatch(std::string_view kernel, const char* what) {
    std::fprintf(stderr, "filter (%.*s kernel) and model disagree: %s\n",
                 static_cast<int>(kernel.size()), kernel.data(), what);
    std::abort();
}

void check(std::string_view name, const limpa::testing::ModelResult& model,
           const std::optional<limpa::testing::ModelFailure>& failure, const std::string& output) {
    if (failure.has_value() != model.failure.has_value()) mismatch(name, "verdict");
    if (failure) {
        if (failure->offset != model.failure->offset) mismatch(name, "offset of the bad sequence");
        if (failure->line != model.failure->line) mismatch(name, "line of the bad sequence");
        // Nothing of the bad sequence or after it: a prefix of the model's output.
        if (!model.output.starts_with(output)) mismatch(name, "output before the bad sequence");
    } else if (output != model.output) {
        mismatch(name, "output");
    }
}

}  // namespace

// Says once which kernels are fuzzed, and which are skipped because this processor lacks them or
// runs them slowly.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    for (const auto& kernel : limpa::detail::scan_kernels()) {
        std::fprintf(
            stderr, "%.*s kernel: %s\n", static_cast<int>(kernel.name.size()), kernel.name.data(),
            kernel.runs_here() ? "fuzzed" : "skipped (this processor lacks it, or runs it slowly)");
    }
    return 0;
}

// The first two bytes choose how the input is cut (pieces of 1 to 32768 bytes) and the line end
// (top bit: CR LF); the rest is the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + (data[0] | (std::size_t{data[1] & 0x7Fu} << 8));
    const std::string_view line_end = (data[1] & 0x80u) != 0 ? "\r\n" : "\n";
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

    const auto model = limpa::testing::clean_in_memory(input, line_end);
    for (const auto& kernel : limpa::detail::scan_kernels()) {
        if (!kernel.runs_here()) continue;
        limpa::detail::force_scan_kernel(&kernel);
        StringSink sink;
        std::optional<limpa::testing::ModelFailure> failure;
        try {
            limpa::BlankLineFilter filter(sink, line_end);
            for (std::size_t at = 0; at < input.size(); at += piece) {
                filter.feed(input.substr(at, piece));
            }
            filter.finish();
        } catch (const limpa::InvalidUtf8& error) {
            failure = limpa::testing::ModelFailure{error.offset(), error.line()};
        }
        check(kernel.name, model, failure, sink.text);
    }
    limpa::detail::force_scan_kernel(nullptr);

    // The pipeline, segments of 1 to 64 bytes whatever the input's size, on each worker count:
    // lines, pairs and characters fall across segments, and lines run over several. After a
    // failure it keeps exactly the whole lines before it.
    StringOutput sink;
    std::optional<limpa::testing::ModelFailure> failure;
    try {
        limpa::detail::copy_through_pipeline(
            [input](std::uint64_t offset, std::span<char> buffer) -> std::size_t {
                if (offset >= input.size()) return 0;
                const std::string_view read = input.substr(offset, buffer.size());
                std::memcpy(buffer.data(), read.data(), read.size());
                return read.size();
            },
            input.size(), sink, line_end, {},
            {.segment = 1 + piece % 64,
             .workers =
                 static_cast<unsigned>(1 + piece % limpa::detail::copy_settings::max_workers)});
    } catch (const limpa::InvalidUtf8& error) {
        failure = limpa::testing::ModelFailure{error.offset(), error.line()};
    }
    check("pipeline, fastest", model, failure, sink.text);
    if (failure && sink.text != model.output.substr(0, model.output.rfind('\n') + 1)) {
        mismatch("pipeline, fastest", "lines kept before the bad sequence");
    }
    return 0;
}
