// Control characters in paths written out for messages.
#include "limpa/shown_path.hpp"

namespace limpa {

std::string shown_path(std::string_view path) {
    constexpr char hex_digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(path.size());
    for (std::size_t index = 0; index < path.size(); ++index) {
        const auto byte = static_cast<unsigned char>(path[index]);
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += hex_digits[byte >> 4];
            shown += hex_digits[byte & 0xF];
        } else if (byte == 0xC2 && index + 1 < path.size() &&
                   static_cast<unsigned char>(path[index + 1]) >= 0x80 &&
                   static_cast<unsigned char>(path[index + 1]) <= 0x9F) {
            const auto control = static_cast<unsigned char>(path[++index]);
            shown += "\\u00";
            shown += hex_digits[control >> 4];
            shown += hex_digits[control & 0xF];
        } else {
            shown += static_cast<char>(byte);
        }
    }
    return shown;
}

}  // namespace limpa
