// What the 64-byte block scanners (generic/block_scanner.inl) share across instruction sets.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/scan_state.hpp"
#include "text/whitespace.hpp"

namespace limpa::detail {

// Bytes past a 64-byte block that a scanner may read: the rest of a character that starts in its
// last byte, and the byte after a CR.
inline constexpr std::ptrdiff_t block_lookahead = 4;

// The first byte of `c` in UTF-8, for a code point above ASCII.
constexpr unsigned utf8_lead(char32_t c) noexcept {
    return c < 0x800 ? 0xC0 | (c >> 6) : c < 0x10000 ? 0xE0 | (c >> 12) : 0xF0 | (c >> 18);
}

// A first byte that makes a line kept: an ASCII byte that is neither whitespace nor a line end,
// or the lead of a character that cannot be whitespace, as no listed code point has that lead. A
// lead whose sequence turns out wrong fails the copy anyway, once the scan reaches it.
inline constexpr std::array<bool, 256> starts_kept_line = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 128; ++c) table[c] = !ascii_whitespace[c] && c != '\n' && c != '\r';
    for (unsigned lead = 0xC2; lead <= 0xF4; ++lead) {
        table[lead] = std::ranges::none_of(whitespace_code_points, [lead](char32_t c) {
            return c >= 0x80 && utf8_lead(c) == lead;
        });
    }
    return table;
}();

// The scanners look for multi-byte whitespace only behind the leads C2 and E1 to E3; the bytes
// they then compare are checked against the list by a test of every code point.
static_assert(std::ranges::all_of(whitespace_code_points, [](char32_t c) {
    return c < 0x80 || utf8_lead(c) == 0xC2 || (utf8_lead(c) >= 0xE1 && utf8_lead(c) <= 0xE3);
}));

// The blank lines that end in a 64-byte block, from two masks of its bytes: `marks`, the bytes that
// decide (line ends, and the first byte of each character that is not whitespace), and among them
// `line_ends`, the last byte of each line end. `open_line_blank` says that the line the block
// starts in has had only whitespace before it. Plain integer arithmetic, no PEXT or PDEP, which
// are slow on some processors (AMD before Zen 3).
struct BlankLines {
    std::uint64_t ends;   // the line ends of blank lines
    std::uint64_t bytes;  // every byte of those lines, their line ends included
};

constexpr BlankLines blank_lines(std::uint64_t marks, std::uint64_t line_ends,
                                 bool open_line_blank) noexcept {
    const std::uint64_t between_marks = ~marks;
    // A carry started just after each line end runs through the whitespace after it and stops on
    // the next mark: a line end it stops on ends a blank line.
    const std::uint64_t reached =
        between_marks + ((line_ends << 1) | static_cast<std::uint64_t>(open_line_blank));
    const std::uint64_t ends = reached & line_ends;
    // Each of those lines reaches down from its end through the whitespace to the mark before.
    // Written out step by step: a loop over the shifts stays a loop, which costs a tenth of a
    // CJK text's scan.
    std::uint64_t bytes = ends;
    std::uint64_t passable = between_marks;
    bytes |= passable & (bytes >> 1);
    passable &= passable >> 1;
    bytes |= passable & (bytes >> 2);
    passable &= passable >> 2;
    bytes |= passable & (bytes >> 4);
    passable &= passable >> 4;
    bytes |= passable & (bytes >> 8);
    passable &= passable >> 8;
    bytes |= passable & (bytes >> 16);
    passable &= passable >> 16;
    bytes |= passable & (bytes >> 32);
    return {ends, bytes};
}
// From bit 0: "\n  x\n \n": the first and the last line are blank, the middle one is kept.
static_assert(blank_lines(0b0101'1001, 0b0101'0001, true).ends == 0b0100'0001);
static_assert(blank_lines(0b0101'1001, 0b0101'0001, true).bytes == 0b0110'0001);
static_assert(blank_lines(0b0001'0000, 0b0001'0000, false).bytes == 0);  // a kept line ends
static_assert(blank_lines(0b0001'0000, 0b0001'0000, true).bytes == 0b0001'1111);

// UTF-8 checked by three table lookups per byte, after Keiser and Lemire ("Validating UTF-8 in
// less than one instruction per byte", 2021): each byte with the one before it, looked up by that
// byte's high nibble and low nibble and by its own high nibble, shares a bit in all three results
// exactly when the pair is wrong in one of these ways. A continuation after a continuation is
// wrong unless a lead two or three bytes back asked for it, which is checked apart.
namespace utf8_lookup {
inline constexpr unsigned char too_short = 1 << 0;   // a lead, then ASCII or another lead
inline constexpr unsigned char too_long = 1 << 1;    // ASCII, then a continuation
inline constexpr unsigned char overlong_3 = 1 << 2;  // E0, then 80 to 9F
inline constexpr unsigned char too_large = 1 << 3;   // F4, then 90 to BF; F5 to FF, then 90 to BF
inline constexpr unsigned char surrogate = 1 << 4;   // ED, then A0 to BF
inline constexpr unsigned char overlong_2 = 1 << 5;  // C0 or C1, then a continuation
inline constexpr unsigned char overlong_4_or_too_large = 1 << 6;  // F0 or F5 to FF, then 80 to 8F
inline constexpr unsigned char two_continuations = 1 << 7;
inline constexpr unsigned char any_first_low_nibble = too_short | too_long | two_continuations;

// By the first byte's high nibble.
inline constexpr std::array<unsigned char, 16> by_first_high = [] {
    std::array<unsigned char, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        unsigned bits = nibble < 8 ? too_long : nibble < 0xC ? two_continuations : too_short;
        if (nibble == 0xC) bits |= overlong_2;                           // C0-CF
        if (nibble == 0xE) bits |= overlong_3 | surrogate;               // E0-EF
        if (nibble == 0xF) bits |= too_large | overlong_4_or_too_large;  // F0-FF
        table[nibble] = static_cast<unsigned char>(bits);
    }
    return table;
}();
// By the first byte's low nibble.
inline constexpr std::array<unsigned char, 16> by_first_low = [] {
    std::array<unsigned char, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        unsigned bits = any_first_low_nibble;
        if (nibble == 0) bits |= overlong_3 | overlong_2 | overlong_4_or_too_large;  // C0 E0 F0
        if (nibble == 1) bits |= overlong_2;                                         // C1
        if (nibble >= 4) bits |= too_large;                                          // F4 and up
        if (nibble >= 5) bits |= overlong_4_or_too_large;                            // F5 and up
        if (nibble == 0xD) bits |= surrogate;                                        // ED
        table[nibble] = static_cast<unsigned char>(bits);
    }
    return table;
}();
// By the second byte's high nibble.
inline constexpr std::array<unsigned char, 16> by_second_high = [] {
    constexpr unsigned any_continuation = too_long | overlong_2 | two_continuations;
    std::array<unsigned char, 16> table{};
    for (unsigned nibble = 0; nibble < 16; ++nibble) {
        unsigned bits = too_short;  // ASCII or a lead
        if (nibble == 8) bits = any_continuation | overlong_3 | overlong_4_or_too_large;
        if (nibble == 9) bits = any_continuation | overlong_3 | too_large;
        if (nibble == 0xA || nibble == 0xB) bits = any_continuation | surrogate | too_large;
        table[nibble] = static_cast<unsigned char>(bits);
    }
    return table;
}();

// For a lead in a block's last byte, whose second byte is past it: that byte fits the lead.
constexpr bool second_byte_fits(unsigned char lead, unsigned char second) noexcept {
    if (lead < 0xC2 || lead > 0xF4) return false;
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    return second >= low && second <= high;
}

// The tables and that rule agree on every byte after every lead.
static_assert([] {
    for (unsigned lead = 0xC0; lead <= 0xFF; ++lead) {
        for (unsigned second = 0x40; second <= 0xFF; ++second) {
            const unsigned pair_error =
                by_first_high[lead >> 4] & by_first_low[lead & 0xF] & by_second_high[second >> 4];
            if ((pair_error == 0) != second_byte_fits(static_cast<unsigned char>(lead),
                                                      static_cast<unsigned char>(second))) {
                return false;
            }
        }
    }
    return true;
}());
}  // namespace utf8_lookup

}  // namespace limpa::detail
