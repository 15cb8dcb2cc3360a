// The filter of one source tree behind a few plain calls, for the benchmarks: compiled once for
// this tree, and once, with its namespace renamed, for the tree that filter_against measures it
// beside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace limpa::bench {

inline constexpr std::size_t chunk_size = std::size_t{256} << 10;  // as the program reads

// Each filter makes its output buffer anew. Kept in the heap (with glibc) instead of mapped and
// unmapped every time, its page faults are not measured in place of the filter.
void keep_output_buffers_in_heap();

// Feeds `text` to a new filter in chunks, with the kernel in force and those line ends out, and
// returns how many bytes it writes, counted and not kept, so that a pass measures the filter and
// not a copy.
std::size_t filter_counting(std::string_view text, std::string_view line_end);

// How long the filter takes over `text`, fed in chunks as the program reads, with that kernel and
// those line ends out; below zero when this tree has no such kernel or the processor lacks it.
double seconds_to_filter(std::string_view kernel, std::string_view text, std::string_view line_end);

// The names of this tree's kernels, from the plainest to the fastest.
std::vector<std::string> kernel_names();

// What the filter writes for `text`, the same way.
std::string filtered(std::string_view kernel, std::string_view text, std::string_view line_end);

}  // namespace limpa::bench
