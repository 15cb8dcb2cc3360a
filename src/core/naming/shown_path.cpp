// Control characters and bytes that are not UTF-8 in paths written out for messages.
#include "limpa/shown_path.hpp"

namespace limpa {

namespace {

// The length of the well-formed UTF-8 character that starts `text`, or 0 when its first byte
// starts none (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_character_length(std::string_view text) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the second byte's range, narrowed for the lead bytes that need it
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t at = 2; at < length; ++at) {
        if (byte(at) < 0x80 || byte(at) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string shown_path(std::string_view path) {
    constexpr char hex_digits[] = "0123456789abcdef";
    const auto write_out = [&](std::string& shown, const char* prefix, unsigned char value) {
        shown += prefix;
        shown += hex_digits[value >> 4];
        shown += hex_digits[value & 0xF];
    };
    std::string shown;
    shown.reserve(path.size());
    for (std::size_t index = 0; index < path.size();) {
        const auto byte = static_cast<unsigned char>(path[index]);
        const std::size_t length = utf8_character_length(path.substr(index));
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F || length == 0) {
            write_out(shown, "\\x", byte);
        } else if (byte == 0xC2 && static_cast<unsigned char>(path[index + 1]) <= 0x9F) {
            write_out(shown, "\\u00", static_cast<unsigned char>(path[index + 1]));
        } else {
            shown.append(path, index, length);
        }
        index += length == 0 ? 1 : length;
    }
    return shown;
}

}  // namespace limpa
