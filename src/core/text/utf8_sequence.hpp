// Strict decoding of one multi-byte UTF-8 sequence, shared by the filter and its kernels.
#pragma once

#include <cstddef>

namespace limpa::detail {

struct Decoded {
    enum class Status { complete, incomplete, invalid };
    Status status;
    char32_t code_point = 0;
    std::size_t length = 0;
};

// Decodes one multi-byte sequence starting at `first` (a byte >= 0x80), accepting exactly the
// well-formed sequences of the Unicode standard (its table 3-7): no overlong forms, no
// surrogates, nothing above U+10FFFF. "incomplete" means a valid prefix cut by `last`.
constexpr Decoded decode_multibyte(const unsigned char* first, const unsigned char* last) noexcept {
    const unsigned char lead = *first;
    std::size_t length = 0;
    char32_t code_point = 0;
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0) lowest = 0xA0;   // overlong below U+0800
        if (lead == 0xED) highest = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        if (lead == 0xF0) lowest = 0x90;   // overlong below U+10000
        if (lead == 0xF4) highest = 0x8F;  // above U+10FFFF
    } else {
        return {Decoded::Status::invalid};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (first + i == last) return {Decoded::Status::incomplete};
        const unsigned char byte = first[i];
        if (byte < lowest || byte > highest) return {Decoded::Status::invalid};
        lowest = 0x80;
        highest = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3Fu);
    }
    return {Decoded::Status::complete, code_point, length};
}

}  // namespace limpa::detail
