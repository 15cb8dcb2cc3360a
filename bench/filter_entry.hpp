// The filter of one source tree behind two plain calls: compiled once for this tree, and once,
// with its namespace renamed, for the tree that filter_against measures it beside.
#pragma once

#include <string>
#include <string_view>

namespace limpa::bench {

// How long the filter takes over `text`, fed in chunks as the program reads, with that kernel and
// those line ends out; below zero when this tree has no such kernel or the processor lacks it.
double seconds_to_filter(std::string_view kernel, std::string_view text, std::string_view line_end);

// What the filter writes for `text`, the same way.
std::string filtered(std::string_view kernel, std::string_view text, std::string_view line_end);

}  // namespace limpa::bench
