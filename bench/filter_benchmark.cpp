// The filter's inner loop on in-memory text, without the disk: bytes per second by scanning
// kernel and kind of text, beside memcpy of the same text in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter_entry.hpp"
#include "text/blank_line_filter.hpp"
#include "text/kernels/scan_kernel.hpp"
#include "text_generator.hpp"

namespace {

constexpr std::size_t sample_size = std::size_t{16} << 20;
using limpa::bench::chunk_size;

// One kind of text, made once when first measured.
struct Sample {
    const limpa::bench::SampleKind& kind;
    const char* name() const { return kind.name; }
    const std::string& text() const {
        if (made.empty()) made = kind.make(sample_size);
        return made;
    }
    mutable std::string made{};
};

const std::vector<Sample> samples = [] {
    std::vector<Sample> all;
    for (const auto& kind : limpa::bench::sample_kinds) all.push_back({kind});
    return all;
}();

void filter(benchmark::State& state, const limpa::detail::ScanKernel* kernel, const Sample& sample,
            std::string_view line_end) {
    const std::string& text = sample.text();
    limpa::detail::force_scan_kernel(kernel);
    for (auto _ : state) {
        benchmark::DoNotOptimize(limpa::bench::filter_counting(text, line_end));
    }
    limpa::detail::force_scan_kernel(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The bound the filter is held against: the same text copied chunk by chunk into a buffer of the
// filter's output size, as a kept run of lines is.
void copy_with_memcpy(benchmark::State& state, const Sample& sample) {
    const std::string& text = sample.text();
    const auto buffer = std::make_unique<char[]>(limpa::BlankLineFilter::output_capacity);
    for (auto _ : state) {
        for (std::size_t at = 0; at < text.size(); at += chunk_size) {
            const std::size_t size = std::min(chunk_size, text.size() - at);
            std::memcpy(buffer.get(), text.data() + at, size);
            benchmark::DoNotOptimize(buffer.get());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// memcpy/<text> first, then filter/<kernel>/<text> for every kernel this processor has, with LF
// line ends out as on Linux, and filter_to_cr_lf/<kernel>/<text> with CR LF ones as on Windows; the
// kernels this processor lacks are named as skipped.
void register_benchmarks() {
    for (const Sample& sample : samples) {
        benchmark::RegisterBenchmark(
            (std::string("memcpy/") + sample.name()).c_str(),
            [&sample](benchmark::State& state) { copy_with_memcpy(state, sample); });
    }
    for (const auto& table_entry : limpa::detail::scan_kernels()) {
        const auto* const kernel = &table_entry;
        const std::string kernel_name(kernel->name);
        if (!kernel->runs_here()) {
            std::fprintf(stderr,
                         "filter/%s: skipped (this processor lacks it, or runs it slowly)\n",
                         kernel_name.c_str());
            continue;
        }
        for (const std::string_view line_end : {"\n", "\r\n"}) {
            const std::string prefix = line_end == "\n" ? "filter/" : "filter_to_cr_lf/";
            for (const Sample& sample : samples) {
                benchmark::RegisterBenchmark((prefix + kernel_name + "/" + sample.name()).c_str(),
                                             [kernel, &sample, line_end](benchmark::State& state) {
                                                 filter(state, kernel, sample, line_end);
                                             });
            }
        }
    }
}

// The processor's name as the system gives it, where it does.
std::string processor_name() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return "unknown processor";
}

// The console's report, then one table: a row per text, a column per kernel and line end, and
// memcpy's rate with the best kernel's share of it. With repetitions, the medians.
class TableReporter final : public benchmark::ConsoleReporter {
public:
    // Without colour, which would put escapes into a log or a pipe.
    TableReporter() : benchmark::ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        benchmark::ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool wanted = run.repetitions > 1 ? run.run_type == Run::RT_Aggregate &&
                                                          run.aggregate_name == "median"
                                                    : run.run_type == Run::RT_Iteration;
            if (!wanted || run.error_occurred) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            const std::string name = run.run_name.function_name;
            const auto text_at = name.rfind('/');
            const std::string column = name.substr(0, text_at);
            const std::string text = name.substr(text_at + 1);
            if (!rates_.contains(column)) columns_.push_back(column);
            rates_[column][text] = rate->second.value / 1e9;
        }
    }

    void Finalize() override {
        benchmark::ConsoleReporter::Finalize();
        if (columns_.empty()) return;
        // The shares of memcpy are the kernel this processor uses, each line end out.
        const std::string best(limpa::detail::active_scan_kernel().name);
        const std::vector<std::string> shared = {"filter/" + best, "filter_to_cr_lf/" + best};
        std::printf("\nGB/s on %s\n| text |", processor_name().c_str());
        for (const std::string& column : columns_) std::printf(" %s |", column.c_str());
        for (const std::string& column : shared) std::printf(" %s / memcpy |", column.c_str());
        std::printf("\n|---|");
        for (std::size_t i = 0; i < columns_.size() + shared.size(); ++i) std::printf("---|");
        std::printf("\n");
        for (const Sample& sample : samples) {
            std::printf("| %s |", sample.name());
            for (const std::string& column : columns_) print_rate(rate(column, sample.name()));
            const double copy = rate("memcpy", sample.name());
            for (const std::string& column : shared) {
                const double filtered = rate(column, sample.name());
                print_rate(copy > 0 && filtered > 0 ? filtered / copy : 0);
            }
            std::printf("\n");
        }
    }

private:
    // 0 where it was not measured.
    double rate(const std::string& column, const std::string& text) {
        const auto& by_text = rates_[column];
        const auto found = by_text.find(text);
        return found == by_text.end() ? 0 : found->second;
    }
    static void print_rate(double value) {
        if (value > 0) {
            std::printf(" %.2f |", value);
        } else {
            std::printf(" |");
        }
    }

    std::vector<std::string> columns_;
    std::map<std::string, std::map<std::string, double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    limpa::bench::keep_output_buffers_in_heap();
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
