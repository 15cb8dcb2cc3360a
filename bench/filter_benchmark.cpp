// The filter's inner loop on in-memory text, without the disk: bytes per second by scanning
// kernel and kind of text.
#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "text/blank_line_filter.hpp"
#include "text/kernels/scan_kernel.hpp"
#include "text_generator.hpp"

namespace {

using limpa::bench::make_long_line;
using limpa::bench::make_prose;
using limpa::bench::Script;

// Counts what it is given, so the benchmark measures the filter and not a copy.
class CountingSink final : public limpa::ByteSink {
public:
    void write(std::string_view bytes) override { written += bytes.size(); }
    std::size_t written = 0;
};

constexpr std::size_t sample_size = std::size_t{16} << 20;
constexpr std::size_t chunk_size = std::size_t{256} << 10;  // as the program reads

// One kind of text, made once when first measured.
struct Sample {
    const char* name;
    std::string (*make)();
    const std::string& text() const {
        if (made.empty()) made = make();
        return made;
    }
    mutable std::string made{};
};

Sample samples[] = {
    {"ascii_prose", [] { return make_prose(sample_size, {.script = Script::ascii}, 1); }},
    {"portuguese_prose", [] { return make_prose(sample_size, {.script = Script::portuguese}, 1); }},
    {"cjk_prose", [] { return make_prose(sample_size, {.script = Script::cjk}, 1); }},
    {"crlf_prose", [] { return make_prose(sample_size, {.line_end = "\r\n"}, 1); }},
    {"mostly_blank", [] { return make_prose(sample_size, limpa::bench::mostly_blank, 3); }},
    {"long_line", [] { return make_long_line(sample_size, 2); }},
};

void filter(benchmark::State& state, const limpa::detail::ScanKernel* kernel, const Sample& sample,
            std::string_view line_end) {
    const std::string& text = sample.text();
    limpa::detail::force_scan_kernel(kernel);
    for (auto _ : state) {
        CountingSink sink;
        limpa::BlankLineFilter filter(sink, line_end);
        for (std::size_t at = 0; at < text.size(); at += chunk_size) {
            filter.feed(std::string_view(text).substr(at, chunk_size));
        }
        filter.finish();
        benchmark::DoNotOptimize(sink.written);
    }
    limpa::detail::force_scan_kernel(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// filter/<kernel>/<text> for every kernel this processor has, with LF line ends out as on Linux,
// and filter_to_cr_lf/<kernel>/<text> with CR LF ones as on Windows; the kernels this processor
// lacks are named as skipped.
void register_benchmarks() {
    for (const auto& table_entry : limpa::detail::scan_kernels()) {
        const auto* const kernel = &table_entry;
        const std::string kernel_name(kernel->name);
        if (!kernel->runs_here()) {
            std::fprintf(stderr, "filter/%s: skipped (this processor lacks it)\n",
                         kernel_name.c_str());
            continue;
        }
        for (const std::string_view line_end : {"\n", "\r\n"}) {
            const std::string prefix = line_end == "\n" ? "filter/" : "filter_to_cr_lf/";
            for (const Sample& sample : samples) {
                benchmark::RegisterBenchmark((prefix + kernel_name + "/" + sample.name).c_str(),
                                             [kernel, &sample, line_end](benchmark::State& state) {
                                                 filter(state, kernel, sample, line_end);
                                             });
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Each run's filter makes its output buffer anew. Kept in the heap instead of mapped and
    // unmapped every time, its page faults are not measured in place of the filter.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
