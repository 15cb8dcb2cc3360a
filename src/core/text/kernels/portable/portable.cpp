// The portable kernel, for any processor: the line-by-line scan eight bytes at a time in a 64-bit
// word.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/kernels/block_scanner.hpp"
#include "text/kernels/line_scan.hpp"
#include "text/kernels/scan_kernel.hpp"
#include "text/scan_state.hpp"
#include "text/utf8_sequence.hpp"
#include "text/whitespace.hpp"

namespace limpa::detail::portable_kernel {

namespace lines {

namespace {

constexpr std::ptrdiff_t width = 8;
using Vector = std::uint64_t;
// The top bit of each byte: gathering them into eight bits would cost a multiply per mask.
using Mask = std::uint64_t;
// One word at a time in a kept line: its branch on bytes beyond ASCII costs less than working out
// a second word's classes.
constexpr int vectors_per_step = 1;
constexpr int bits_per_byte = 8;

constexpr std::uint64_t ones = 0x0101010101010101U;
constexpr std::uint64_t high_bits = 0x8080808080808080U;
constexpr Mask every_byte = high_bits;

inline Vector load(const unsigned char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}
// The top bit set in each byte that is zero, exactly: no carry runs from one byte to the next.
constexpr Mask zero_bytes(std::uint64_t word) noexcept {
    return ~(((word & ~high_bits) + ~high_bits) | word) & high_bits;
}
// The top bit set in each byte that has one of the low bits in `low_bits` set; no carry either.
constexpr Mask any_of(std::uint64_t word, std::uint64_t low_bits) noexcept {
    return ((word & low_bits) + ones * 0x7F) & high_bits;
}
constexpr Mask equal(Vector word, unsigned value) noexcept {
    return zero_bytes(word ^ (ones * value));
}
constexpr Mask non_ascii(Vector word) noexcept { return word & high_bits; }
// The top bit set in each byte that is zero, and maybe in some above one: a borrow runs up from
// a zero byte. Cheaper, and enough where only the first one counts.
constexpr Mask zero_bytes_from_first(std::uint64_t word) noexcept {
    return (word - ones) & ~word & high_bits;
}
constexpr Mask line_ends(Vector word) noexcept {
    return zero_bytes_from_first(word ^ (ones * '\n')) |
           zero_bytes_from_first(word ^ (ones * '\r'));
}
// Bits 6, 5 and 4 of each byte, moved to its top bit.
constexpr Mask bit6(Vector word) noexcept { return (word << 1) & high_bits; }
constexpr Mask bit5(Vector word) noexcept { return (word << 2) & high_bits; }
constexpr Mask bit4(Vector word) noexcept { return (word << 3) & high_bits; }
constexpr Mask continuations(Vector word) noexcept { return non_ascii(word) & ~bit6(word); }
// 110xxxxx but C0 and C1.
constexpr Mask two_byte_leads(Vector word) noexcept {
    return non_ascii(word) & bit6(word) & ~bit5(word) & any_of(word, ones * 0x1E);
}
// 1110xxxx but E0 and ED.
constexpr Mask three_byte_leads(Vector word) noexcept {
    return non_ascii(word) & bit6(word) & bit5(word) & ~bit4(word) & any_of(word, ones * 0x0F) &
           ~equal(word, 0xED);
}
// std::popcount is a library call unless the build may assume POPCNT; one bit per byte needs only
// a multiply that sums them in the top byte.
constexpr int count_ones(Mask top_bits) noexcept {
    return static_cast<int>(((top_bits >> 7) * ones) >> 56);
}

// Byte i of a word is its i-th byte in memory; a mask's bit for it is bit 8 i + 7.
constexpr Mask bytes(unsigned picked) noexcept {
    Mask mask = 0;
    for (int i = 0; i < 8; ++i) mask |= Mask{(picked >> i) & 1U} << (8 * i + 7);
    return mask;
}
static_assert(equal(0x0A'21'0A'20'0A'0A'00'0A, '\n') == bytes(0b1010'1101));
static_assert(equal(0x21'20'00'00'00'00'00'00, ' ') == bytes(0b0100'0000));  // no borrow
static_assert(continuations(0xBF'80'C3'41'00'00'00'00) == bytes(0b1100'0000));
static_assert(two_byte_leads(0xDF'C2'C1'C0'00'00'00'00) == bytes(0b1100'0000));
static_assert(three_byte_leads(0xF0'EF'EE'ED'E1'E0'00'00) == bytes(0b0110'1000));
static_assert(count_ones(high_bits) == 8 && count_ones(bytes(0b1000'0001)) == 2 &&
              count_ones(0) == 0);

}  // namespace

#include "text/kernels/generic/line_scan.inl"

}  // namespace lines

namespace {
constexpr bool has_block_scanner = false;
}  // namespace

// Named by the chunk's scan only where a kernel has a block scanner: never called here.
namespace blocks {
template <bool cr_lf>
const unsigned char* scan_blocks(ScanState&, const unsigned char* next, const unsigned char*) {
    return next;
}
}  // namespace blocks

#include "text/kernels/generic/chunk_scan.inl"

}  // namespace limpa::detail::portable_kernel
