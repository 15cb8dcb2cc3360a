// The whitespace set, written once: the scanners' tables derive from this list, and the fast
// code-point test is checked against it when the program is compiled.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

namespace limpa::detail {

// General category Zs with the bidirectional classes WS, B and S: 29 code points.
inline constexpr char32_t whitespace_code_points[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};
static_assert(std::size(whitespace_code_points) == 29);

// The list as ranges, which the scan tests faster than a search.
constexpr bool is_whitespace_code_point(char32_t c) noexcept {
    return (c >= 0x0009 && c <= 0x000D) || (c >= 0x001C && c <= 0x0020) || c == 0x0085 ||
           c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Every listed code point is in the ranges, and the ranges hold no other up to just past the last
// listed one (counted, which keeps the compiler's work within its limits), nor the largest.
constexpr bool ranges_match_the_list() noexcept {
    for (const char32_t c : whitespace_code_points) {
        if (!is_whitespace_code_point(c)) return false;
    }
    std::size_t in_ranges = 0;
    for (char32_t c = 0; c <= 0x3001; ++c) in_ranges += is_whitespace_code_point(c) ? 1 : 0;
    return in_ranges == std::size(whitespace_code_points) && !is_whitespace_code_point(0xFEFF) &&
           !is_whitespace_code_point(0x10FFFF);
}
static_assert(ranges_match_the_list());

// The ASCII whitespace that does not end a line: TAB, VT, FF, the four separators, SPACE.
inline constexpr std::array<bool, 128> ascii_whitespace = [] {
    std::array<bool, 128> table{};
    for (const char32_t c : whitespace_code_points) {
        if (c < 0x80 && c != '\n' && c != '\r') table[c] = true;
    }
    return table;
}();

// Bytes 0 to 0x3F that are whitespace or end a line, for a 64-entry byte lookup.
alignas(64) inline constexpr std::array<char, 64> ascii_whitespace_or_line_end = [] {
    std::array<char, 64> table{};
    for (const char32_t c : whitespace_code_points) {
        if (c < table.size()) table[c] = 1;
    }
    return table;
}();

}  // namespace limpa::detail
