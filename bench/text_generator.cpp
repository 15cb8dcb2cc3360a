// Sample texts built from a small vocabulary with a fixed random sequence.
#include "text_generator.hpp"

#include <array>
#include <random>

namespace limpa::bench {

namespace {

// The words, their order and their number all decide the output, since a word is picked by a
// remainder. Any change here gives different bytes for the same seed.
constexpr std::array<std::string_view, 24> plain_words = {
    "the",     "file",  "line",   "text",   "data",  "copy",   "with",   "from",
    "report",  "value", "system", "record", "order", "number", "client", "entry",
    "process", "time",  "and",    "of",     "to",    "in",     "export", "log"};
constexpr std::array<std::string_view, 12> accented_words = {
    "relatório", "número", "ação",   "sessão", "código",  "está",
    "você",      "três",   "início", "além",   "conexão", "último"};
constexpr std::array<std::string_view, 12> cjk_words = {"文件", "数据", "处理",   "系统",
                                                        "记录", "时间", "日本語", "テキスト",
                                                        "行",   "空白", "출력",   "입력"};
// Each form is equally likely, so about a quarter of the blank lines are empty and the others hold
// spaces or tabs.
constexpr std::array<std::string_view, 4> blank_lines = {"", " ", "\t", "   \t  "};

// Raw mt19937_64 output is fixed by the standard; the library's distributions are not.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Gives 0 to bound - 1, so bound must not be zero. Each call uses up one number of the
    // sequence; an added, dropped or reordered call changes all the text after it.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }
    // A chance of 20 holds for the draws 0 to 19 of 0 to 99; 0 never holds and 100 always does.
    bool percent(int chance) { return below(100) < static_cast<std::size_t>(chance); }

private:
    std::mt19937_64 engine_;
};

void append_word(std::string& text, Script script, Random& random) {
    switch (script) {
        case Script::ascii:
            text += plain_words[random.below(plain_words.size())];
            return;
        case Script::portuguese:
        case Script::sparse:
            // Two draws for each word here, one for the kind and one for the word, against a
            // single one for ascii and cjk.
            if (random.percent(script == Script::portuguese ? 17 : 2)) {
                text += accented_words[random.below(accented_words.size())];
            } else {
                text += plain_words[random.below(plain_words.size())];
            }
            return;
        case Script::cjk:
            text += cjk_words[random.below(cjk_words.size())];
            return;
    }
}

void append_prose_line(std::string& text, Script script, Random& random) {
    // The text already holds earlier lines and any indent, so the line's length is counted from
    // here.
    const std::size_t start = text.size();
    // A target of 40 to 99 bytes, not characters. The last word may run past it, as words are
    // added whole, and a line of 3-byte characters holds fewer of them.
    const std::size_t length = 40 + random.below(60);
    while (text.size() - start < length) {
        if (text.size() > start)
            text += script == Script::cjk && random.percent(10) ? "\u3000" : " ";
        append_word(text, script, random);
    }
}

// Cuts to `size` bytes, then drops a multi-byte character the cut went through, which would make
// the sample invalid UTF-8.
void cut_to(std::string& text, std::size_t size) {
    // Callers pass at least `size` bytes, so this only shortens. The loop after it removes all
    // trailing non-ASCII bytes, complete characters included: a text cut inside the second
    // character of "a 数据" ends as "a ". The result can thus be a few bytes under `size`.
    text.resize(size);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
}

}  // namespace

std::string make_prose(std::size_t size, ProseShape shape, std::uint64_t seed) {
    Random random(seed);
    std::string text;
    // Room for the line that passes `size` before the cut, so that the text is not reallocated
    // while it grows. With the shapes used here that line adds well under 256 bytes.
    text.reserve(size + 256);
    while (text.size() < size) {
        if (random.percent(shape.blank_percent)) {
            text += blank_lines[random.below(blank_lines.size())];
        } else {
            if (shape.indent_levels > 0) {
                // Four levels give 0, 4, 8, 12 or 16 spaces. Shapes without indent skip the draw
                // as well, so their sequence does not depend on it.
                text.append(4 * random.below(static_cast<std::size_t>(shape.indent_levels) + 1),
                            ' ');
            }
            append_prose_line(text, shape.script, random);
        }
        text += shape.line_end;
    }
    cut_to(text, size);
    return text;
}

std::string make_long_line(std::size_t size, std::uint64_t seed) {
    Random random(seed);
    std::string text;
    text.reserve(size + 256);
    while (text.size() < size) {
        // Separators go only between words, so the line does not start with a space.
        if (!text.empty()) text += ' ';
        append_word(text, Script::sparse, random);
    }
    cut_to(text, size);
    return text;
}

// External linkage comes from the extern declaration in the header, as a const at namespace scope
// would otherwise be local to this file. The lambdas capture nothing, which lets them convert to
// the plain function pointer in SampleKind, so each seed has to be written out inside its lambda.
const std::array<SampleKind, 7> sample_kinds = {{
    {"ascii_prose",
     [](std::size_t size) { return make_prose(size, {.script = Script::ascii}, 1); }},
    {"portuguese_prose",
     [](std::size_t size) { return make_prose(size, {.script = Script::portuguese}, 1); }},
    {"cjk_prose", [](std::size_t size) { return make_prose(size, {.script = Script::cjk}, 1); }},
    {"crlf_prose", [](std::size_t size) { return make_prose(size, {.line_end = "\r\n"}, 1); }},
    {"mostly_blank", [](std::size_t size) { return make_prose(size, mostly_blank, 3); }},
    {"long_line", [](std::size_t size) { return make_long_line(size, 2); }},
    {"indented",
     [](std::size_t size) {
         return make_prose(size, {.script = Script::ascii, .indent_levels = 4}, 4);
     }},
}};

}  // namespace limpa::bench
