// Deterministic sample texts for the benchmarks: the same seed gives the same bytes everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace limpa::bench {

enum class Script {
    ascii,       // plain English-like words
    portuguese,  // about one word in six carries an accent: 2-byte sequences
    sparse,      // 2% of words carry an accent
    cjk,         // 3-byte ideographs, with the odd ideographic space
};

struct ProseShape {
    Script script = Script::sparse;
    std::string_view line_end = "\n";
    int blank_percent = 20;  // blank lines: empty, or spaces and tabs
    int indent_levels = 0;   // lines indented by up to so many levels of four spaces, as in code
};

// 90% blank lines (empty, or spaces and tabs), the rest plain prose.
inline constexpr ProseShape mostly_blank{.script = Script::ascii, .blank_percent = 90};

// Lines of prose, about 70 bytes each, until `size` bytes; the last line may be cut short.
std::string make_prose(std::size_t size, ProseShape shape, std::uint64_t seed);
// One non-blank line without a line end.
std::string make_long_line(std::size_t size, std::uint64_t seed);

// A kind of text the filter is measured on, by the name the benchmarks print.
struct SampleKind {
    const char* name;
    std::string (*make)(std::size_t size);
};
// Prose in ASCII, in Portuguese and in Chinese, prose with CR LF ends, mostly blank text, one
// long line, and indented lines as in code: the same bytes for the same size in every benchmark.
extern const std::array<SampleKind, 7> sample_kinds;

}  // namespace limpa::bench
