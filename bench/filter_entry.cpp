// The filter of the tree this file is compiled against, run over text in memory with a chosen
// kernel: see filter_entry.hpp.
#include "filter_entry.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <cstddef>
#include <utility>

#include "text/blank_line_filter.hpp"
#include "text/kernels/scan_kernel.hpp"

namespace limpa::bench {

namespace {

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

// On true the kernel stays forced for the whole process, and the caller has to release it with
// force_scan_kernel(nullptr). On false nothing has changed, so there is nothing to release.
bool choose(std::string_view kernel) {
    const detail::ScanKernel* const found = detail::find_scan_kernel(kernel);
    if (found == nullptr || !found->runs_here()) return false;
    detail::force_scan_kernel(found);
    return true;
}

// One filter takes the whole text, so its state carries over from chunk to chunk. A text of 600
// KiB goes in as 256, 256 and 88 KiB, substr shortening the last; an empty text goes straight to
// finish.
void feed_all(ByteSink& sink, std::string_view text, std::string_view line_end) {
    BlankLineFilter filter(sink, line_end);
    for (std::size_t at = 0; at < text.size(); at += chunk_size) {
        filter.feed(text.substr(at, chunk_size));
    }
    filter.finish();
}

}  // namespace

void keep_output_buffers_in_heap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // Freed memory at the top of the heap goes back to the system only past 256 MiB, so the next
    // pass can use pages already touched.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::size_t filter_counting(std::string_view text, std::string_view line_end) {
    CountingSink sink;
    feed_all(sink, text, line_end);
    return sink.written;
}

double seconds_to_filter(std::string_view kernel, std::string_view text,
                         std::string_view line_end) {
    // Chosen before the clock starts, so the kernel lookup is not timed; making the filter and its
    // buffer is.
    if (!choose(kernel)) return -1;
    const auto start = std::chrono::steady_clock::now();
    filter_counting(text, line_end);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    // After the time is taken, so that later filters get the default choice again.
    detail::force_scan_kernel(nullptr);
    return taken.count();
}

std::vector<std::string> kernel_names() {
    std::vector<std::string> names;
    for (const detail::ScanKernel& kernel : detail::scan_kernels()) names.emplace_back(kernel.name);
    return names;
}

std::string filtered(std::string_view kernel, std::string_view text, std::string_view line_end) {
    // An empty result can also mean that the kernel cannot be used; filter_against therefore asks
    // seconds_to_filter first.
    if (!choose(kernel)) return {};
    CollectingSink sink;
    feed_all(sink, text, line_end);
    detail::force_scan_kernel(nullptr);
    // The move is needed: a member of a local object is not moved on return by itself, and the
    // whole output would be copied.
    return std::move(sink.collected);
}

}  // namespace limpa::bench
