// libFuzzer target: the streaming filter against the in-memory model on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "limpa/blank_line_filter.hpp"
#include "support/blank_line_model.hpp"

namespace {

class StringSink final : public limpa::ByteSink {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

[[noreturn]] void mismatch(const char* what) {
    std::fprintf(stderr, "filter and model disagree: %s\n", what);
    std::abort();
}

}  // namespace

// The first two bytes choose how the input is cut (pieces of 1 to 32768 bytes) and the line end
// (top bit: CR LF); the rest is the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t piece = 1 + (data[0] | (std::size_t{data[1] & 0x7Fu} << 8));
    const std::string_view line_end = (data[1] & 0x80u) != 0 ? "\r\n" : "\n";
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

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

    const auto model = limpa::testing::clean_in_memory(input, line_end);
    if (failure.has_value() != model.failure.has_value()) mismatch("verdict");
    if (failure) {
        if (failure->offset != model.failure->offset) mismatch("offset of the bad sequence");
        if (failure->line != model.failure->line) mismatch("line of the bad sequence");
        // Nothing of the bad sequence or after it: a prefix of the model's output.
        if (!model.output.starts_with(sink.text)) mismatch("output before the bad sequence");
    } else if (sink.text != model.output) {
        mismatch("output");
    }
    return 0;
}
