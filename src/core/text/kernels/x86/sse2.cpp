// The SSE2 kernel, for every x86-64 processor: the line-by-line scan 16 bytes at a time.
#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "text/kernels/block_scanner.hpp"
#include "text/kernels/line_scan.hpp"
#include "text/kernels/scan_kernel.hpp"
#include "text/scan_state.hpp"
#include "text/utf8_sequence.hpp"
#include "text/whitespace.hpp"

namespace limpa::detail::sse2_kernel {

namespace lines {

namespace {

constexpr std::ptrdiff_t width = 16;
using Vector = __m128i;
using Mask = std::uint16_t;
// Two vectors at a time in a kept line: one branch on bytes beyond ASCII for both, which in
// accented text goes the same way more often than one per vector does.
constexpr int vectors_per_step = 2;
constexpr int bits_per_byte = 1;
constexpr Mask every_byte = static_cast<Mask>(~Mask{0});

inline Vector load(const unsigned char* at) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline Vector repeated(int value) noexcept { return _mm_set1_epi8(static_cast<char>(value)); }
inline Mask mask_of(Vector top_bits) noexcept {
    return static_cast<Mask>(_mm_movemask_epi8(top_bits));
}
inline Mask equal(const Vector& bytes, unsigned value) noexcept {
    return mask_of(_mm_cmpeq_epi8(bytes, repeated(static_cast<int>(value))));
}
inline Mask non_ascii(const Vector& bytes) noexcept { return mask_of(bytes); }
inline Mask line_ends(const Vector& bytes) noexcept {
    return static_cast<Mask>(equal(bytes, '\n') | equal(bytes, '\r'));
}
// Signed bytes: leads C2 to DF are -62 to -33, E1 to EF are -31 to -17 (ED is -19), continuation
// bytes 80 to BF are -128 to -65.
inline Vector between(const Vector& bytes, int above, int below) noexcept {
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, repeated(above)),
                         _mm_cmpgt_epi8(repeated(below), bytes));
}
inline Mask two_byte_leads(const Vector& bytes) noexcept {
    return mask_of(between(bytes, -63, -32));
}
inline Mask three_byte_leads(const Vector& bytes) noexcept {
    return mask_of(
        _mm_andnot_si128(_mm_cmpeq_epi8(bytes, repeated(-19)), between(bytes, -32, -16)));
}
inline Mask continuations(const Vector& bytes) noexcept {
    return mask_of(_mm_cmpgt_epi8(repeated(-64), bytes));
}
// std::popcount is a library call unless the build may assume POPCNT; 16 bits need only this.
constexpr int count_ones(Mask bits) noexcept {
    unsigned x = bits - ((bits >> 1) & 0x5555U);
    x = (x & 0x3333U) + ((x >> 2) & 0x3333U);
    x = (x + (x >> 4)) & 0x0F0FU;
    return static_cast<int>((x + (x >> 8)) & 0x1FU);
}
static_assert(count_ones(0xFFFF) == 16 && count_ones(0x8001) == 2 && count_ones(0) == 0);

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

}  // namespace limpa::detail::sse2_kernel
