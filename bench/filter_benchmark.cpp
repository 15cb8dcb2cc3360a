// The filter's inner loop on in-memory text, without the disk: bytes per second by kind of text.
#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

// Each kind of text is its own lambda type, so each gets its own sample, made once.
template <typename MakeText>
void filter(benchmark::State& state, MakeText make_text) {
    static const std::string text = make_text();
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

using limpa::bench::make_long_line;
using limpa::bench::make_prose;

BENCHMARK_CAPTURE(filter, ascii_prose,
                  [] { return make_prose(sample_size, {.script = Script::ascii}, 1); });
BENCHMARK_CAPTURE(filter, portuguese_prose,
                  [] { return make_prose(sample_size, {.script = Script::portuguese}, 1); });
BENCHMARK_CAPTURE(filter, cjk_prose,
                  [] { return make_prose(sample_size, {.script = Script::cjk}, 1); });
BENCHMARK_CAPTURE(filter, crlf_prose,
                  [] { return make_prose(sample_size, {.line_end = "\r\n"}, 1); });
BENCHMARK_CAPTURE(filter, mostly_blank,
                  [] { return make_prose(sample_size, limpa::bench::mostly_blank, 3); });
BENCHMARK_CAPTURE(filter, long_line, [] { return make_long_line(sample_size, 2); });

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Each run's filter makes its output buffer anew. Kept in the heap instead of mapped and
    // unmapped every time, its page faults are not measured in place of the filter.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
