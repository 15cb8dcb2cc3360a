// This tree's filter beside another tree's, in one process, pass by pass in turn: on a machine
// whose speed drifts from one second to the next, both move alike, and the ratio of each pair of
// passes shows a change of a few percent that separate runs would bury. Run by
// bench/compare-filter.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "filter_entry.hpp"
#include "text_generator.hpp"

// The same entry, built from the other tree with its namespace renamed.
namespace limpa_baseline::bench {
double seconds_to_filter(std::string_view kernel, std::string_view text, std::string_view line_end);
std::string filtered(std::string_view kernel, std::string_view text, std::string_view line_end);
}  // namespace limpa_baseline::bench

namespace {

struct Options {
    int passes = 200;
    std::size_t megabytes = 1;  // in the processor's cache, where the filter's own work shows
    std::vector<std::string> kernels = limpa::bench::kernel_names();
};

int count_from(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 1) {
        std::fprintf(stderr, "not a count: %.*s\n", static_cast<int>(text.size()), text.data());
        std::exit(2);
    }
    return value;
}

Options options_from(int argc, char** argv) {
    Options options;
    std::vector<std::string> kernels;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (i + 1 < argc && argument == "--passes") {
            options.passes = count_from(argv[++i]);
        } else if (i + 1 < argc && argument == "--size") {
            options.megabytes = static_cast<std::size_t>(count_from(argv[++i]));
        } else if (i + 1 < argc && argument == "--kernel") {
            kernels.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--passes N] [--size MiB] [--kernel NAME]...\n",
                         argv[0]);
            std::exit(2);
        }
    }
    if (!kernels.empty()) options.kernels = kernels;
    return options;
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = options_from(argc, argv);
    limpa::bench::keep_output_buffers_in_heap();
    std::printf(
        "| kernel | text | line ends out | this tree, GB/s | the other, GB/s | this / the other |\n"
        "|---|---|---|---|---|---|\n");
    bool outputs_agree = true;
    for (const std::string& kernel : options.kernels) {
        for (const auto& kind : limpa::bench::sample_kinds) {
            const std::string text = kind.make(options.megabytes << 20);
            for (const std::string_view line_end : {"\n", "\r\n"}) {
                const char* const ends = line_end == "\n" ? "LF" : "CR LF";
                if (limpa::bench::seconds_to_filter(kernel, text, line_end) < 0 ||
                    limpa_baseline::bench::seconds_to_filter(kernel, text, line_end) < 0) {
                    std::printf(
                        "| %s | %s | %s | skipped: not in both trees, or not on this "
                        "processor | | |\n",
                        kernel.c_str(), kind.name, ends);
                    continue;
                }
                if (limpa::bench::filtered(kernel, text, line_end) !=
                    limpa_baseline::bench::filtered(kernel, text, line_end)) {
                    std::printf("| %s | %s | %s | the outputs differ | | |\n", kernel.c_str(),
                                kind.name, ends);
                    outputs_agree = false;
                    continue;
                }
                std::vector<double> these;
                std::vector<double> others;
                std::vector<double> ratios;
                for (int pass = 0; pass < options.passes; ++pass) {
                    // Each goes first in every other pair, so that neither always finds the
                    // caches as the other left them.
                    if (pass % 2 == 0) {
                        these.push_back(limpa::bench::seconds_to_filter(kernel, text, line_end));
                    }
                    others.push_back(
                        limpa_baseline::bench::seconds_to_filter(kernel, text, line_end));
                    if (pass % 2 != 0) {
                        these.push_back(limpa::bench::seconds_to_filter(kernel, text, line_end));
                    }
                    ratios.push_back(others.back() / these.back());
                }
                const auto rate = [&](const std::vector<double>& seconds) {
                    return static_cast<double>(text.size()) / median(seconds) / 1e9;
                };
                std::printf("| %s | %s | %s | %.2f | %.2f | %.3f |\n", kernel.c_str(), kind.name,
                            ends, rate(these), rate(others), median(ratios));
                std::fflush(stdout);
            }
        }
    }
    return outputs_agree ? 0 : 1;
}
