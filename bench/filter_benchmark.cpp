// The filter's inner loop on in-memory text, without the disk: bytes per second by kind of text.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "limpa/blank_line_filter.hpp"
#include "text_generator.hpp"

namespace {

using limpa::bench::ProseShape;
using limpa::bench::Script;

// Counts what it is given, so the benchmark measures the filter and not a copy.
class CountingSink final : public limpa::ByteSink {
public:
    void write(std::string_view bytes) override { written += bytes.size(); }
    std::size_t written = 0;
};

constexpr std::size_t sample_size = std::size_t{16} << 20;
constexpr std::size_t chunk_size = std::size_t{256} << 10;  // as the program reads

void run_filter(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        CountingSink sink;
        limpa::BlankLineFilter filter(sink, "\n");
        for (std::size_t at = 0; at < text.size(); at += chunk_size) {
            filter.feed(std::string_view(text).substr(at, chunk_size));
        }
        filter.finish();
        benchmark::DoNotOptimize(sink.written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ascii_prose(benchmark::State& state) {
    static const auto text =
        limpa::bench::make_prose(sample_size, ProseShape{.script = Script::ascii}, 1);
    run_filter(state, text);
}
void portuguese_prose(benchmark::State& state) {
    static const auto text =
        limpa::bench::make_prose(sample_size, ProseShape{.script = Script::portuguese}, 1);
    run_filter(state, text);
}
void cjk_prose(benchmark::State& state) {
    static const auto text =
        limpa::bench::make_prose(sample_size, ProseShape{.script = Script::cjk}, 1);
    run_filter(state, text);
}
void crlf_prose(benchmark::State& state) {
    static const auto text =
        limpa::bench::make_prose(sample_size, ProseShape{.line_end = "\r\n"}, 1);
    run_filter(state, text);
}
void mostly_blank(benchmark::State& state) {
    static const auto text = limpa::bench::make_mostly_blank(sample_size, 3);
    run_filter(state, text);
}
void long_line(benchmark::State& state) {
    static const auto text = limpa::bench::make_long_line(sample_size, 2);
    run_filter(state, text);
}

BENCHMARK(ascii_prose);
BENCHMARK(portuguese_prose);
BENCHMARK(cjk_prose);
BENCHMARK(crlf_prose);
BENCHMARK(mostly_blank);
BENCHMARK(long_line);

}  // namespace

BENCHMARK_MAIN();
