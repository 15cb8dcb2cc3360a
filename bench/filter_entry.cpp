// The filter of the tree this file is compiled against, run over text in memory with a chosen
// kernel: see filter_entry.hpp.
#include "filter_entry.hpp"

#include <chrono>
#include <cstddef>
#include <utility>

#include "text/blank_line_filter.hpp"
#include "text/kernels/scan_kernel.hpp"

namespace limpa::bench {

namespace {

constexpr std::size_t chunk_size = std::size_t{256} << 10;  // as the program reads

// Counts what it is given, so that a pass measures the filter and not a copy.
class CountingSink final : public ByteSink {
public:
    void write(std::string_view bytes) override { written += bytes.size(); }
    std::size_t written = 0;
};

class CollectingSink final : public ByteSink {
public:
    void write(std::string_view bytes) override { collected.append(bytes); }
    std::string collected;
};

bool choose(std::string_view kernel) {
    const detail::ScanKernel* const found = detail::find_scan_kernel(kernel);
    if (found == nullptr || !found->runs_here()) return false;
    detail::force_scan_kernel(found);
    return true;
}

void feed_all(ByteSink& sink, std::string_view text, std::string_view line_end) {
    BlankLineFilter filter(sink, line_end);
    for (std::size_t at = 0; at < text.size(); at += chunk_size) {
        filter.feed(text.substr(at, chunk_size));
    }
    filter.finish();
}

}  // namespace

double seconds_to_filter(std::string_view kernel, std::string_view text,
                         std::string_view line_end) {
    if (!choose(kernel)) return -1;
    CountingSink sink;
    const auto start = std::chrono::steady_clock::now();
    feed_all(sink, text, line_end);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    detail::force_scan_kernel(nullptr);
    return taken.count();
}

std::string filtered(std::string_view kernel, std::string_view text, std::string_view line_end) {
    if (!choose(kernel)) return {};
    CollectingSink sink;
    feed_all(sink, text, line_end);
    detail::force_scan_kernel(nullptr);
    return std::move(sink.collected);
}

}  // namespace limpa::bench
