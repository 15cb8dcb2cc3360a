// Decodes the whole input first, then splits and filters lines: slow and obvious on purpose.
#include "blank_line_model.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace limpa::testing {

namespace {

// Works out which lines of a UTF-8 text remain once the blank ones are dropped. decode_at turns
// the bytes at one offset into a Character that remembers its byte range, and clean_in_memory
// gathers these until the input ends or a sequence is invalid. A second pass cuts them into lines,
// tests each line against this table and copies the kept ones, with line_end in place of their own
// line ends. An invalid sequence sets the failure, yet the characters before it still go through
// that second pass.
constexpr std::array<char32_t, 29> whitespace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
    0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// The byte range points back into the input, so kept text is copied as it stood and never encoded
// again.
struct Character {
    char32_t code_point;
    std::size_t offset;
    std::size_t length;
};

// Decodes by the bit patterns, then rejects overlong forms, surrogates and values past U+10FFFF.
std::optional<Character> decode_at(std::string_view input, std::size_t offset) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
    // The offset must lie inside the input, since the lead byte is read without a check.
    const unsigned char lead = byte(offset);
    std::size_t length = 0;
    char32_t code_point = 0;
    if (lead < 0x80) return Character{lead, offset, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code_point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code_point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut short by the end of the input fails here, before the loop could read past it.
    if (offset + length > input.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(offset + i) & 0xC0) != 0x80) return std::nullopt;
        code_point = (code_point << 6) | (byte(offset + i) & 0x3F);
    }
    // Indexed by sequence length: the lowest code point that needs that many bytes. C0 80 decodes
    // to 0 with length 2, which is below 0x80, so it is rejected as overlong.
    constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < smallest[length]) return std::nullopt;
    if (code_point >= 0xD800 && code_point <= 0xDFFF) return std::nullopt;
    if (code_point > 0x10FFFF) return std::nullopt;
    return Character{code_point, offset, length};
}

}  // namespace

ModelResult clean_in_memory(std::string_view input, std::string_view line_end) {
    ModelResult result;
    std::vector<Character> characters;
    std::uint64_t line = 1;
    for (std::size_t offset = 0; offset < input.size();) {
        const auto character = decode_at(input, offset);
        if (!character) {
            result.failure = ModelFailure{offset, line};
            break;
        }
        const bool completes_cr_lf = character->code_point == '\n' && !characters.empty() &&
                                     characters.back().code_point == '\r';
        if ((character->code_point == '\n' && !completes_cr_lf) || character->code_point == '\r') {
            ++line;
        }
        characters.push_back(*character);
        offset += character->length;
    }

    std::vector<Character> current;
    const auto close_line = [&](bool with_line_end) {
        // all_of holds for an empty range, so a line with no characters is blank too.
        const bool blank = std::all_of(current.begin(), current.end(), [](const Character& c) {
            return std::find(whitespace.begin(), whitespace.end(), c.code_point) !=
                   whitespace.end();
        });
        if (!blank) {
            for (const auto& c : current) result.output += input.substr(c.offset, c.length);
            if (with_line_end) result.output += line_end;
        }
        current.clear();
    };
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i].code_point;
        if (c == '\r' || c == '\n') {
            close_line(true);
            // The LF of a pair belongs to the line end just closed, not to another, empty line.
            if (c == '\r' && i + 1 < characters.size() && characters[i + 1].code_point == '\n') ++i;
        } else {
            current.push_back(characters[i]);
        }
    }
    // A last line without a line end gets none in the output. After a failure this is the part of
    // the line before the bad sequence.
    if (!current.empty()) close_line(false);
    return result;
}

}  // namespace limpa::testing
