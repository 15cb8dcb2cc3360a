// The AVX2 kernels: the line-by-line scan 32 bytes at a time, and the 64-byte block scanner in two
// 32-byte halves, both inlined into each kernel's one entry; `avx2_pext` finds blank lines with
// PEXT and PDEP, for processors where those are fast.
#include <immintrin.h>

#include <algorithm>
#include <array>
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

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif

namespace limpa::detail::avx2_kernel {

namespace lines {

namespace {

constexpr std::ptrdiff_t width = 32;
using Vector = __m256i;
using Mask = std::uint32_t;
// Two vectors at a time in a kept line, as for SSE2.
constexpr int vectors_per_step = 2;
constexpr int bits_per_byte = 1;
constexpr Mask every_byte = static_cast<Mask>(~Mask{0});

inline Vector load(const unsigned char* at) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
inline Vector repeated(int value) noexcept { return _mm256_set1_epi8(static_cast<char>(value)); }
inline Mask mask_of(Vector top_bits) noexcept {
    return static_cast<Mask>(_mm256_movemask_epi8(top_bits));
}
inline Mask equal(const Vector& bytes, unsigned value) noexcept {
    return mask_of(_mm256_cmpeq_epi8(bytes, repeated(static_cast<int>(value))));
}
inline Mask non_ascii(const Vector& bytes) noexcept { return mask_of(bytes); }
inline Mask line_ends(const Vector& bytes) noexcept {
    return static_cast<Mask>(equal(bytes, '\n') | equal(bytes, '\r'));
}
// Signed bytes: leads C2 to DF are -62 to -33, E1 to EF are -31 to -17 (ED is -19), continuation
// bytes 80 to BF are -128 to -65.
inline Vector between(const Vector& bytes, int above, int below) noexcept {
    return _mm256_and_si256(_mm256_cmpgt_epi8(bytes, repeated(above)),
                            _mm256_cmpgt_epi8(repeated(below), bytes));
}
inline Mask two_byte_leads(const Vector& bytes) noexcept {
    return mask_of(between(bytes, -63, -32));
}
inline Mask three_byte_leads(const Vector& bytes) noexcept {
    return mask_of(
        _mm256_andnot_si256(_mm256_cmpeq_epi8(bytes, repeated(-19)), between(bytes, -32, -16)));
}
inline Mask continuations(const Vector& bytes) noexcept {
    return mask_of(_mm256_cmpgt_epi8(repeated(-64), bytes));
}
inline int count_ones(Mask bits) noexcept { return std::popcount(bits); }

}  // namespace

#include "text/kernels/generic/line_scan.inl"

}  // namespace lines

namespace blocks {
// PEXT and PDEP are slow on AMD processors before Zen 3, which have AVX2.
inline constexpr bool bit_deposit_is_fast = false;
#include "text/kernels/x86/avx2_blocks.inl"
}  // namespace blocks

namespace {
constexpr bool has_block_scanner = true;
}  // namespace

#include "text/kernels/generic/chunk_scan.inl"

}  // namespace limpa::detail::avx2_kernel

// The same kernel but for its block scanner, which finds blank lines by PEXT and PDEP.
namespace limpa::detail::avx2_pext_kernel {

namespace lines = avx2_kernel::lines;

namespace blocks {
inline constexpr bool bit_deposit_is_fast = true;
#include "text/kernels/x86/avx2_blocks.inl"
}  // namespace blocks

namespace {
constexpr bool has_block_scanner = true;
}  // namespace

#include "text/kernels/generic/chunk_scan.inl"

}  // namespace limpa::detail::avx2_pext_kernel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
