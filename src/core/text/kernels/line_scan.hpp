// What the line-by-line scan's vector steps (generic/line_scan.inl) share across instruction sets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace limpa::detail {

// A run of spaces, tabs and line ends passed by pass_blank_run.
struct BlankRun {
    const unsigned char* end;               // the first byte after the run
    const unsigned char* after_last_break;  // just after its last LF or CR; null when it has none
    std::uint64_t lines_ended;              // line ends in it, a CR LF pair counting once
    bool after_cr;                          // it ends in a CR, which an LF next would pair with
};

// Within one vector of bytes, given by masks: the bytes beyond ASCII that are not part of a
// well-formed character of two bytes, or of three bytes led by E1 to EC, EE or EF (whose second
// byte has the full range), wholly inside the vector. Byte i has bit i * `step` + `step` - 1: a
// vector's compare gives one bit per byte, a 64-bit word's arithmetic the top bit of each byte.
// `Mask` has exactly the vector's bits, so that a lead near the top does not see the next
// vector's bytes.
template <typename Mask, int step = 1>
constexpr Mask unusual_bytes(Mask non_ascii, Mask two_byte_leads, Mask three_byte_leads,
                             Mask continuations) noexcept {
    const Mask expected_continuations = static_cast<Mask>(
        (two_byte_leads << step) | (three_byte_leads << step) | (three_byte_leads << 2 * step));
    const Mask whole_three_byte =
        static_cast<Mask>((continuations >> step) & (continuations >> 2 * step));
    return static_cast<Mask>((non_ascii & ~(two_byte_leads | three_byte_leads | continuations)) |
                             (continuations & ~expected_continuations) |
                             (two_byte_leads & ~(continuations >> step)) |
                             (three_byte_leads & ~whole_three_byte));
}
static_assert(unusual_bytes<unsigned>(0b011, 0b001, 0, 0b010) == 0);           // C3 A7
static_assert(unusual_bytes<unsigned>(0b111, 0, 0b001, 0b110) == 0);           // E6 96 87
static_assert(unusual_bytes<unsigned>(0b011, 0, 0b001, 0b010) == 0b001);       // cut E6 96
static_assert(unusual_bytes<unsigned>(0b110, 0, 0, 0b110) == 0b110);           // strays
static_assert(unusual_bytes<unsigned>(1u << 31, 1u << 31, 0, 0) == 1u << 31);  // lead at the end

constexpr bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The length of a well-formed 2-byte sequence, or of a 3-byte one whose lead is neither E0 nor
// ED; 0 for anything else, which then needs decode_multibyte.
constexpr std::size_t plain_sequence_length(const unsigned char* first,
                                            const unsigned char* end) noexcept {
    const unsigned char lead = first[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        return end - first >= 2 && is_continuation(first[1]) ? 2 : 0;
    }
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
        return end - first >= 3 && is_continuation(first[1]) && is_continuation(first[2]) ? 3 : 0;
    }
    return 0;
}

// Each kernel's two line-by-line steps (generic/line_scan.inl), over whole vectors only; the
// byte-by-byte scan does the rest.
//   find_line_end_or_unusual: the first byte at or after `next` that is a line end, or a byte
//     beyond ASCII that is not part of a character the scan may pass over (a plain one, see
//     plain_sequence_length); or `end`. Inside a kept line nothing else needs a look.
//   pass_blank_run: the spaces, tabs and line ends from `next` on; `after_cr` says that the byte
//     before `next` is a CR.

}  // namespace limpa::detail
