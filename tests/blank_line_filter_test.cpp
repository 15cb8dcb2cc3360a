// The streaming filter on in-memory input, cut into pieces of every small size.
#include "text/blank_line_filter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/blank_line_model.hpp"
#include "text/kernels/scan_kernel.hpp"

namespace limpa {

namespace detail {
// Test output names the kernel.
void PrintTo(const ScanKernel* kernel, std::ostream* out) { *out << kernel->name; }
}  // namespace detail

namespace {

using namespace std::string_literals;
using testing::clean_in_memory;
using testing::ModelFailure;

std::vector<const detail::ScanKernel*> every_kernel() {
    std::vector<const detail::ScanKernel*> kernels;
    for (const detail::ScanKernel& kernel : detail::scan_kernels()) kernels.push_back(&kernel);
    return kernels;
}

// Every test below runs once per kernel in the table, each forced in turn; a kernel that this
// processor cannot run is skipped, by name.
class FilterOnEachKernel : public ::testing::TestWithParam<const detail::ScanKernel*> {
protected:
    void SetUp() override {
        if (!GetParam()->runs_here()) {
            GTEST_SKIP() << "the " << GetParam()->name
                         << " kernel: this processor lacks its instructions, or runs them slowly";
        }
        detail::force_scan_kernel(GetParam());
    }
    void TearDown() override { detail::force_scan_kernel(nullptr); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, FilterOnEachKernel, ::testing::ValuesIn(every_kernel()),
                         [](const auto& info) { return std::string(info.param->name); });

// The choice made at start: the fastest kernel that this processor runs, the table going from
// the plainest to the fastest. CI also runs it on emulated processors (without AVX-512, with
// PEXT and PDEP slow or fast; without AVX), naming in LIMPA_EXPECTED_KERNEL the kernel each must
// get.
TEST(ScanKernelChoice, IsTheFastestThisProcessorRuns) {
    const detail::ScanKernel& chosen = detail::active_scan_kernel();
    std::cout << "the " << chosen.name << " kernel is chosen here; this build has";
    for (const detail::ScanKernel& kernel : detail::scan_kernels()) std::cout << ' ' << kernel.name;
    std::cout << '\n';
    EXPECT_TRUE(chosen.runs_here());
    const auto kernels = detail::scan_kernels();
    for (auto faster = kernels.begin() + (&chosen - kernels.data()) + 1; faster != kernels.end();
         ++faster) {
        EXPECT_FALSE(faster->runs_here()) << faster->name;
    }
    EXPECT_EQ(detail::find_scan_kernel(chosen.name), &chosen);
    EXPECT_EQ(detail::find_scan_kernel("none such"), nullptr);
    if (const char* expected = std::getenv("LIMPA_EXPECTED_KERNEL")) {
        EXPECT_EQ(chosen.name, std::string_view(expected));
    }
}

struct StringSink final : ByteSink {
    std::string bytes;
    void write(std::string_view piece) override { bytes += piece; }
};

struct FilterOutcome {
    std::string output;
    std::optional<ModelFailure> failure;
};

FilterOutcome run_filter(std::string_view input, std::size_t chunk_size,
                         std::string_view line_end = "\n") {
    StringSink sink;
    BlankLineFilter filter(sink, line_end);
    try {
        for (std::size_t at = 0; at < input.size(); at += chunk_size) {
            // A copy per chunk, so that the filter cannot lean on bytes outside the current one.
            const std::string chunk{input.substr(at, chunk_size)};
            filter.feed(chunk);
        }
        filter.finish();
    } catch (const InvalidUtf8& error) {
        // The bytes it keeps around the error are the input's own, from the bad sequence on.
        EXPECT_TRUE(input.substr(0, error.offset()).ends_with(error.bytes_before()));
        EXPECT_TRUE(input.substr(error.offset()).starts_with(error.bytes_from()));
        EXPECT_FALSE(error.bytes_from().empty());
        return {sink.bytes, ModelFailure{error.offset(), error.line()}};
    }
    return {sink.bytes, std::nullopt};
}

// Small sizes put every boundary (inside CR LF, inside a character) at a cut.
const std::vector<std::size_t> chunk_sizes = {1, 2, 3, 7, 1 << 16};

// What a failed comparison names; made only on failure, as printing the input costs.
std::string case_name(std::string_view input, std::size_t chunk_size, std::string_view line_end) {
    return ::testing::PrintToString(std::string(input)) + ", pieces of " +
           std::to_string(chunk_size) + ", line end " +
           ::testing::PrintToString(std::string(line_end));
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

struct CleaningCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST_P(FilterOnEachKernel, CleansByTheRules) {
    const std::vector<CleaningCase> cases = {
        {"empty input", "", ""},
        {"only blank lines of every kind", "\n\r\n\r  \t\n\f\v\x1c\x1f\r\n \t", ""},
        {"last line keeps its missing line end", "a\n\n  \t\nb", "a\nb"},
        {"every line end becomes native", "a\r\nb\rc\nd\r", "a\nb\nc\nd\n"},
        {"two CRs enclose an empty line", "a\r\rb", "a\nb"},
        {"CR then CR LF", "a\r\r\nb", "a\nb"},
        {"LF then CR is two line ends", "a\n\rb", "a\nb"},
        {"copied line keeps its spaces and tabs", " \t a b \t\n", " \t a b \t\n"},
        {"no-break spaces are blank", "\xC2\xA0\xC2\xA0\nx", "x"},
        {"ideographic spaces are blank", "\xE3\x80\x80\xE3\x80\x80\r\n", ""},
        {"zero width space is not blank", "\xE2\x80\x8B\n", "\xE2\x80\x8B\n"},
        {"byte-order mark is copied, even before blanks", "\xEF\xBB\xBF  \n\n", "\xEF\xBB\xBF  \n"},
        {"NUL is an ordinary character", "\0\n"s, "\0\n"s},
        {"next line does not end a line", "a\u0085b\n", "a\u0085b\n"},
        {"line and paragraph separators stay inside a line", "a\u2028b\u2029c", "a\u2028b\u2029c"},
        {"line made of separators and next line is blank", "\xE2\x80\xA8\xE2\x80\xA9\xC2\x85\n",
         ""},
        {"whitespace before text on a long line", "   \xE3\x80\x80 ok  \nz",
         "   \xE3\x80\x80 ok  \nz"},
        {"accents and emoji", "ação\n\n😀\n", "ação\n😀\n"},
    };
    for (const auto& c : cases) {
        for (const std::size_t size : chunk_sizes) {
            const FilterOutcome outcome = run_filter(c.input, size);
            EXPECT_EQ(outcome.output, c.expected) << c.name << ", pieces of " << size;
            EXPECT_FALSE(outcome.failure) << c.name << ", pieces of " << size;
        }
    }
}

TEST_P(FilterOnEachKernel, WritesTheLineEndItIsGiven) {
    for (const std::size_t size : chunk_sizes) {
        EXPECT_EQ(run_filter("a\nb\r\n\r\nc\rd", size, "\r\n").output, "a\r\nb\r\nc\r\nd");
    }
}

TEST_P(FilterOnEachKernel, WritesThePlatformsLineEndUnlessToldOtherwise) {
#ifdef _WIN32
    const std::string expected = "a\r\nb\r\nc";
#else
    const std::string expected = "a\nb\nc";
#endif
    StringSink sink;
    BlankLineFilter filter(sink);
    filter.feed("a\r\n\nb\rc");
    filter.finish();
    EXPECT_EQ(sink.bytes, expected);
}

TEST_P(FilterOnEachKernel, WhitespaceIsExactlyTheTwentyNineCharacters) {
    const std::vector<char32_t> whitespace = {
        0x09,   0x0B,   0x0C,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,   0x85,
        0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
    };  // with LF and CR, which end lines, the 29
    const std::vector<char32_t> neighbours = {
        0x00,   0x08,   0x0E,   0x1B,   0x21,   0x7F,   0x84,   0x86,   0x9F,
        0xA1,   0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x200C, 0x2027, 0x202A,
        0x202E, 0x2030, 0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFF, 0x10FFFF,
    };
    for (const char32_t c : whitespace) {
        EXPECT_TRUE(is_whitespace(c)) << std::hex << static_cast<std::uint32_t>(c);
        // Appended rather than " " + ...: GCC 12 misreads that as an overlapping copy (-Wrestrict).
        std::string line = " ";
        line += utf8(c) + utf8(c) + "\nx";
        EXPECT_EQ(run_filter(line, 1).output, "x") << std::hex << static_cast<std::uint32_t>(c);
    }
    for (const char32_t c : neighbours) {
        EXPECT_FALSE(is_whitespace(c)) << std::hex << static_cast<std::uint32_t>(c);
        std::string line = " ";
        line += utf8(c) + "\n";
        EXPECT_EQ(run_filter(line + "\n", 1).output, line)
            << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Every Unicode scalar value alone on a line, between kept lines, as the scanners meet them in a
// long text: dropped exactly when the model counts it as whitespace. This checks every kernel's
// byte patterns against the list.
TEST_P(FilterOnEachKernel, EveryCodePointAloneOnALineIsDroppedExactlyWhenWhitespace) {
    std::string text;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c == '\n' || c == '\r' || (c >= 0xD800 && c <= 0xDFFF)) continue;
        text += utf8(c);
        text += c % 3 == 0 ? "\nx\n" : "\n";  // kept lines now and then, blank runs between
    }
    const auto expected = clean_in_memory(text);
    ASSERT_FALSE(expected.failure.has_value());
    EXPECT_TRUE(run_filter(text, std::size_t{256} << 10).output == expected.output);
}

struct Utf8Case {
    const char* name;
    std::string input;
    std::optional<ModelFailure> failure;  // offset of the bad sequence's first byte, and its line
};

TEST_P(FilterOnEachKernel, AcceptsExactlyWellFormedUtf8) {
    const std::vector<Utf8Case> cases = {
        {"last one-byte", "\x7F", std::nullopt},
        {"first two-byte", "\xC2\x80", std::nullopt},
        {"last two-byte", "\xDF\xBF", std::nullopt},
        {"first three-byte", "\xE0\xA0\x80", std::nullopt},
        {"last before surrogates", "\xED\x9F\xBF", std::nullopt},
        {"first after surrogates", "\xEE\x80\x80", std::nullopt},
        {"last three-byte", "\xEF\xBF\xBF", std::nullopt},
        {"first four-byte", "\xF0\x90\x80\x80", std::nullopt},
        {"last code point", "\xF4\x8F\xBF\xBF", std::nullopt},
        {"stray continuation byte", "\x80", ModelFailure{0, 1}},
        {"stray continuation after text", "ab\xBF", ModelFailure{2, 1}},
        {"overlong two-byte C0", "\xC0\x80", ModelFailure{0, 1}},
        {"overlong two-byte C1", "\xC1\xBF", ModelFailure{0, 1}},
        {"overlong three-byte", "\xE0\x9F\xBF", ModelFailure{0, 1}},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", ModelFailure{0, 1}},
        {"first surrogate", "\xED\xA0\x80", ModelFailure{0, 1}},
        {"last surrogate", "\xED\xBF\xBF", ModelFailure{0, 1}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", ModelFailure{0, 1}},
        {"lead byte F5", "\xF5\x80\x80\x80", ModelFailure{0, 1}},
        {"byte FE", "x\xFE", ModelFailure{1, 1}},
        {"byte FF", "\xFF", ModelFailure{0, 1}},
        {"two-byte cut at the end", "ok\xC3", ModelFailure{2, 1}},
        {"three-byte cut at the end", "\xE2\x82", ModelFailure{0, 1}},
        {"four-byte cut at the end", "\xF0\x9F\x98", ModelFailure{0, 1}},
        {"sequence cut by ASCII", "\xC3\x41", ModelFailure{0, 1}},
        {"sequence cut by a line end", "\xE2\x82\n", ModelFailure{0, 1}},
        {"sequence cut by another lead byte", "\xE2\x82\xE2\x82\xAC", ModelFailure{0, 1}},
        {"on the second line", "um\ndois \xC3\x28", ModelFailure{8, 2}},
        {"after a lone CR", "a\r\xFF", ModelFailure{2, 2}},
        {"after CR LF", "a\r\n\xFF", ModelFailure{3, 2}},
        {"after blank lines", "\n\n\r\n\r\xFF", ModelFailure{5, 5}},
    };
    for (const auto& c : cases) {
        for (const std::size_t size : chunk_sizes) {
            const FilterOutcome outcome = run_filter(c.input, size);
            EXPECT_EQ(outcome.failure, c.failure) << c.name << ", pieces of " << size;
        }
    }
}

TEST_P(FilterOnEachKernel, WritesNothingOfABadSequenceOrWhatFollowsIt) {
    const std::string input = "primeira\n  segunda \xE2\x82 resto\nterceira\n";
    for (const std::size_t size : chunk_sizes) {
        const FilterOutcome outcome = run_filter(input, size);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ("primeira\n  segunda "s.substr(0, outcome.output.size()), outcome.output)
            << "pieces of " << size;
    }
}

enum class InputKind {
    mixed,        // every subtle piece, equally likely
    raw_bytes,    // anything at all
    mostly_blank  // long runs of spaces, tabs and line ends, which the filter skips in blocks
};

// Random inputs built from the pieces where the rules are subtle, and from raw bytes.
std::string random_input(std::mt19937& random, InputKind kind) {
    // clang-format off
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "\t", "\n", "\r", "\r\n", "\v", "\f", "\x1c", "\x1f", "\0"s, "\x01", "é",
        "😀", "\xC2\xA0", "\xC2\x85", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x8A",
        "\xE2\x80\x8B", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80", "\xEF\xBB\xBF"
    };
    // clang-format on
    static const std::vector<std::string> bad_pieces = {
        "\x80",         "\xC3",     "\xE2\x82",         "\xF0\x9F\x98",
        "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF",
    };
    static const std::vector<std::string> blank_pieces = {" ", "\t", "\n", "\r", "\r\n"};
    std::string input;
    if (kind == InputKind::mostly_blank) {
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 300)(random);
        for (std::size_t i = 0; i < length; ++i) {
            input += random() % 12 == 0 ? pieces[random() % pieces.size()]
                                        : blank_pieces[random() % blank_pieces.size()];
        }
        if (random() % 5 == 0) {
            input.insert(random() % (input.size() + 1), bad_pieces[random() % bad_pieces.size()]);
        }
        return input;
    }
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, 60)(random);
    if (kind == InputKind::raw_bytes) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (std::size_t i = 0; i < length; ++i) input += static_cast<char>(byte(random));
        return input;
    }
    const bool with_bad_piece = std::uniform_int_distribution<int>(0, 4)(random) == 0;
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (std::size_t i = 0; i < length; ++i) input += pieces[pick(random)];
    if (with_bad_piece) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, input.size())(random);
        input.insert(at, bad_pieces[random() % bad_pieces.size()]);
    }
    return input;
}

// Wide scanners work on fixed blocks; every tricky sequence at every offset across the first
// few block boundaries, inside kept lines, blank lines and long runs of whitespace, must give
// what the model gives.
TEST_P(FilterOnEachKernel, AgreesWithTheModelAtEveryOffset) {
    const std::vector<std::string> fillers = {
        "texto, mais texto\n",
        " \t\n",
        "    ",
        "\r\n",
        "ab\r",
        "\t\t  \r\n",
        "x",
        // Lines that start with a character beyond ASCII: a letter, and a kana led by the same
        // byte as the ideographic space.
        "ação\n",
        "\xE3\x81\x82\xE3\x80\x80\n",
    };
    const std::vector<std::string> pieces = {
        "\n",
        "\r",
        "\r\n",
        "\n\n",
        "\r\r\n",
        "\xC3\xA9",
        "\xC2\xA0",
        "\xC2\x85",
        "\xE3\x80\x80",
        "\xE2\x80\xA8",
        "\xE1\x9A\x80",
        "\xE2\x80\x9C",
        "\xF0\x9F\x98\x80",
        "\xEF\xBB\xBF",
        "y",
        "\x80",
        "\xC3",
        "\xE2\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        // The edges of well-formed UTF-8, and what lies just past them.
        "\xC2\x80",
        "\xDF\xBF",
        "\xE0\xA0\x80",
        "\xED\x9F\xBF",
        "\xEE\x80\x80",
        "\xF0\x90\x80\x80",
        "\xF4\x8F\xBF\xBF",
        "\xC1\xBF",
        "\xE0\x9F\xBF",
        "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xF5\x80\x80\x80",
        "\xF0\x9F\x98",
        "\xE2\x82\xE2\x82\xAC",
        // Whitespace beyond ASCII, and the characters next to it, which are not.
        "\xC2\x85",
        "\xC2\x84",
        "\xE1\x9A\x81",
        "\xE2\x80\x80",
        "\xE2\x80\x8A",
        "\xE2\x80\x8B",
        "\xE2\x80\xA9",
        "\xE2\x80\xAA",
        "\xE2\x80\xAF",
        "\xE2\x81\x9E",
        "\xE2\x81\x9F",
        "\xE3\x80\x81",
    };
    for (const auto& filler : fillers) {
        std::string background;
        while (background.size() < 300) background += filler;
        for (const auto& piece : pieces) {
            for (std::size_t at = 0; at <= 200; ++at) {
                // Then again with a bad byte at the end, whose reported line checks the count.
                const std::string text = background.substr(0, at) + piece + background.substr(at);
                for (const std::string& input : {text, text + "\xFF"}) {
                    for (const std::string_view line_end : {"\n", "\r\n"}) {
                        const auto expected = clean_in_memory(input, line_end);
                        for (const std::size_t size : {std::size_t{100}, input.size()}) {
                            const FilterOutcome outcome = run_filter(input, size, line_end);
                            ASSERT_EQ(outcome.failure, expected.failure)
                                << case_name(input, size, line_end);
                            ASSERT_EQ(outcome.output,
                                      expected.failure
                                          ? expected.output.substr(0, outcome.output.size())
                                          : expected.output)
                                << case_name(input, size, line_end);
                        }
                    }
                }
            }
        }
    }
}

// A block of prose holds a line end or two, which with CR LF out each gain a CR there: every
// line length, in ASCII and with a letter beyond it, with its ends at every place in the blocks
// (the last bytes, whose output the CRs push past the block, included).
TEST_P(FilterOnEachKernel, LinesOfEveryLengthEndAtEveryPlaceInABlock) {
    for (const std::string_view first_letter : {"x", "\xC3\xA7"}) {
        for (std::size_t length = 3; length <= 70; ++length) {
            std::string line(first_letter);
            line.append(length - 1 - line.size(), 'x');
            line += '\n';
            for (std::size_t shift = 0; shift < 64; ++shift) {
                std::string input = std::string(shift, 'y') + "\n";
                while (input.size() < 700) input += line;
                for (const std::string_view line_end : {"\n", "\r\n"}) {
                    const FilterOutcome outcome = run_filter(input, input.size(), line_end);
                    ASSERT_EQ(outcome.output, clean_in_memory(input, line_end).output)
                        << case_name(input, input.size(), line_end);
                }
            }
        }
    }
}

// Where most blocks are not kept whole (stretches of blank and indented lines), the wide scanners
// go another way than in prose, and prose brings them back: long stretches of both, with LF,
// CR LF and lone CR ends alone and mixed, each line end out, against the model.
TEST_P(FilterOnEachKernel, AgreesWithTheModelOverStretchesOfBlankAndIndentedLines) {
    const std::vector<std::string> parted = {"",   " ",        "\t \t",          "    codigo();",
                                             "ok", "  x = 1;", "        return;"};
    const std::vector<std::string> prose = {
        "a line of plain prose, with nothing at its start and nothing special",
        "uma linha de texto comum, sem espaço no começo",
    };
    const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
    std::mt19937 random(20261220);
    for (int round = 0; round < 24; ++round) {
        // LF alone, CR LF alone, all three at random, LF with a CR LF now and then.
        const int ends_kind = round % 4;
        std::string input;
        while (input.size() < 24 * 1024) {
            const bool in_prose = input.size() / 4096 % 3 == 2;
            input += in_prose ? prose[random() % prose.size()] : parted[random() % parted.size()];
            input += ends_kind < 2    ? ends[ends_kind]
                     : ends_kind == 2 ? ends[random() % ends.size()]
                                      : ends[random() % 8 == 0 ? 1 : 0];
        }
        for (const std::string_view line_end : {"\n", "\r\n"}) {
            const std::string expected = clean_in_memory(input, line_end).output;
            for (const std::size_t size : {input.size(), std::size_t{5000}}) {
                const std::string output = run_filter(input, size, line_end).output;
                const auto differ =
                    std::mismatch(output.begin(), output.end(), expected.begin(), expected.end());
                ASSERT_EQ(output, expected)
                    << "round " << round << ", pieces of " << size << ", line end "
                    << ::testing::PrintToString(std::string(line_end)) << ": first differs at "
                    << differ.first - output.begin();
            }
        }
    }
}

// Keeps each gathered buffer, as a sink that writes on another thread does, and hands back a
// fresh one full of junk; the old one is freed, so the sanitizers catch a filter still using it.
struct TakingOverSink final : ByteSink {
    std::string bytes;
    int taken = 0;
    void write(std::string_view piece) override { bytes += piece; }
    std::unique_ptr<char[]> write_gathered(std::unique_ptr<char[]> buffer, std::size_t size,
                                           std::size_t capacity) override {
        bytes.append(buffer.get(), size);
        ++taken;
        auto fresh = std::make_unique<char[]>(capacity);
        std::fill_n(fresh.get(), capacity, '\xEE');
        return fresh;
    }
};

TEST_P(FilterOnEachKernel, GathersIntoWhicheverBufferTheSinkHandsBack) {
    std::mt19937 random(4);
    const std::vector<std::string> lines = {"texto comum, sem nada de especial\n",
                                            "\n",
                                            " \t \r\n",
                                            "ação é\r",
                                            "   recuo\n",
                                            "\xE2\x80\xA8\n",
                                            std::string(70'000, 'x') + "\n"};
    std::string input;
    while (input.size() < 3 * BlankLineFilter::output_capacity) {
        input += lines[random() % lines.size()];
    }
    for (const std::string_view line_end : {"\n", "\r\n"}) {
        const std::string expected = clean_in_memory(input, line_end).output;
        for (const std::size_t size : {BlankLineFilter::output_capacity, std::size_t{4099}}) {
            TakingOverSink sink;
            BlankLineFilter filter(sink, line_end);
            for (std::size_t at = 0; at < input.size(); at += size) {
                filter.feed(std::string_view(input).substr(at, size));
            }
            filter.finish();
            EXPECT_GE(sink.taken, 2) << "pieces of " << size;
            ASSERT_TRUE(sink.bytes == expected)
                << "pieces of " << size << ", line end " << ::testing::PrintToString(line_end);
        }
    }
}

// Leading whitespace beyond what the filter keeps in memory waits in a temporary file; what
// comes back from there is the same bytes, in order, and a blank line drops them all.
TEST_P(FilterOnEachKernel, LeadingWhitespacePastTheMemoryBoundIsKeptExactly) {
    const std::size_t bound = BlankLineFilter::held_in_memory;
    const std::string ideographic = utf8(0x3000);
    std::string mixed;  // every kind of whitespace byte run, multi-byte characters included
    while (mixed.size() < 2 * bound) mixed += " \t" + ideographic + "\v\f" + utf8(0x00A0);
    const std::string inputs[] = {
        // A character cut by the bound, then more, then a kept line.
        std::string(bound - 1, ' ') + ideographic + mixed + "x\r\n",
        // Long blank lines between kept ones, so the held bytes are dropped and held again.
        "a\n" + mixed + "\n" + mixed + "b\n" + std::string(3 * bound, ' ') + "\r" + mixed + "c",
        // A last line that stays blank, and one cut off by invalid UTF-8.
        "a\n" + mixed,
        "a\n" + mixed + "\xFF",
    };
    for (const std::string& input : inputs) {
        const auto expected = clean_in_memory(input);
        for (const std::size_t size : {std::size_t{7}, std::size_t{1} << 16, bound + 3}) {
            const FilterOutcome outcome = run_filter(input, size);
            EXPECT_EQ(outcome.failure, expected.failure) << "pieces of " << size;
            // A failure stops the output anywhere before the bad byte.
            const std::string& output = outcome.output;
            EXPECT_TRUE(expected.failure ? expected.output.starts_with(output)
                                         : output == expected.output)
                << "pieces of " << size << ": " << output.size() << " bytes against "
                << expected.output.size();
        }
    }
}

TEST_P(FilterOnEachKernel, AgreesWithTheInMemoryModel) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 4500; ++round) {
        const auto kind = round % 3 == 2   ? InputKind::mostly_blank
                          : round % 5 == 4 ? InputKind::raw_bytes
                                           : InputKind::mixed;
        const std::string input = random_input(random, kind);
        const std::string_view line_end = round % 2 == 0 ? "\n" : "\r\n";
        const auto expected = clean_in_memory(input, line_end);
        for (const std::size_t size : chunk_sizes) {
            const FilterOutcome outcome = run_filter(input, size, line_end);
            ASSERT_EQ(outcome.failure, expected.failure) << case_name(input, size, line_end);
            if (expected.failure) {
                ASSERT_EQ(expected.output.substr(0, outcome.output.size()), outcome.output)
                    << case_name(input, size, line_end);
            } else {
                ASSERT_EQ(outcome.output, expected.output) << case_name(input, size, line_end);
            }
        }
    }
}

}  // namespace
}  // namespace limpa
