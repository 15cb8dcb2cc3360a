// Two guesses cover what Windows editors commonly save besides UTF-8: UTF-16 ("Unicode") and the
// ANSI code page, Windows-1252 for Portuguese.
#include "text/encoding_hint.hpp"

#include <array>
#include <cstddef>

#include "limpa/user_texts.hpp"

namespace limpa::detail {

namespace {

using Byte = unsigned char;

Byte byte_at(std::string_view bytes, std::size_t index) { return static_cast<Byte>(bytes[index]); }

bool starts_with_utf16_byte_order_mark(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// Text in UTF-16 that is mostly Latin has a zero in every other byte: the high half of each unit.
bool zero_in_every_other_byte(const InvalidUtf8& error) {
    std::string nearby(error.bytes_before());
    nearby += error.bytes_from();
    // Counted by the parity of the distance to the error, so that both byte orders show.
    std::array<std::size_t, 2> zeros{};
    std::array<std::size_t, 2> counted{};
    const std::size_t error_index = error.bytes_before().size();
    for (std::size_t index = 0; index < nearby.size(); ++index) {
        const std::size_t parity = (index + error_index) % 2;
        ++counted[parity];
        if (nearby[index] == '\0') ++zeros[parity];
    }
    for (const std::size_t parity : {0, 1}) {
        const std::size_t other = 1 - parity;
        if (counted[parity] >= 3 && zeros[parity] * 4 >= counted[parity] * 3 &&
            zeros[other] * 4 <= counted[other]) {
            return true;
        }
    }
    return false;
}

// The letters of Windows-1252 above ASCII that Western European words use: those of Latin-1
// from À on (Portuguese needs á à â ã ç é ê í ó ô õ ú and their capitals), Š Œ Ž š œ ž Ÿ, and
// the ordinals ª º. Not × ÷, nor Ð Þ ð þ ÿ, which are rare in words and common in other bytes.
bool is_windows_1252_letter(Byte byte) {
    constexpr std::string_view other_letters = "\x8A\x8C\x8E\x9A\x9C\x9E\x9F\xAA\xBA";
    constexpr std::string_view not_letters = "\xD0\xD7\xDE\xF0\xF7\xFE\xFF";
    const auto as_char = static_cast<char>(byte);
    if (byte >= 0xC0) return not_letters.find(as_char) == std::string_view::npos;
    return other_letters.find(as_char) != std::string_view::npos;
}

bool is_ascii_letter(Byte byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }

// Read as Windows-1252, the bytes from the error on are words: every byte above ASCII is such a
// letter, in runs no longer than accents make them ("ção"), never one that would continue a UTF-8
// sequence after another, and the letters at the error touch an ASCII letter, as in "ação".
// Control characters other than tabs and line ends rule it out.
bool reads_as_windows_1252_words(const InvalidUtf8& error) {
    const std::string_view from = error.bytes_from();
    std::size_t run = 0;
    for (std::size_t index = 0; index < from.size(); ++index) {
        const Byte byte = byte_at(from, index);
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
            run = 0;
        } else if (!is_windows_1252_letter(byte) || (run > 0 && byte < 0xC0) || ++run > 3) {
            return false;
        }
    }
    const std::string_view before = error.bytes_before();
    std::size_t run_end = 0;
    while (run_end < from.size() && byte_at(from, run_end) >= 0x80) ++run_end;
    return (!before.empty() && is_ascii_letter(byte_at(before, before.size() - 1))) ||
           (run_end < from.size() && is_ascii_letter(byte_at(from, run_end)));
}

}  // namespace

std::string encoding_hint(const InvalidUtf8& error) {
    const bool at_start = error.offset() == 0;
    if ((at_start && starts_with_utf16_byte_order_mark(error.bytes_from())) ||
        zero_in_every_other_byte(error)) {
        // Notepad, which calls it "Unicode", is where such files come from on Windows.
#ifdef _WIN32
        return texts::utf16_from_notepad_hint;
#else
        return texts::utf16_hint;
#endif
    }
    if (reads_as_windows_1252_words(error)) {
        return texts::windows_1252_hint;
    }
    return {};
}

}  // namespace limpa::detail
