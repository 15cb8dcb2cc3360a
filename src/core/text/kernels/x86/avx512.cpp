// The AVX-512 kernel (BW, VBMI, VBMI2): the line-by-line scan 64 bytes at a time, its masks
// straight from compares, and the 64-byte block scanner, both inlined into the kernel's one entry.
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
#pragma clang attribute push(                                                           \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")
#endif

namespace limpa::detail::avx512_kernel {

namespace lines {

namespace {

constexpr std::ptrdiff_t width = 64;
using Vector = __m512i;
using Mask = std::uint64_t;
// One vector at a time: 64 bytes already hold a short line's end, and a long line's body costs
// a compare and a branch per vector either way.
constexpr int vectors_per_step = 1;
constexpr int bits_per_byte = 1;
constexpr Mask every_byte = ~Mask{0};

inline Vector load(const unsigned char* at) noexcept { return _mm512_loadu_si512(at); }
inline Vector repeated(unsigned value) noexcept {
    return _mm512_set1_epi8(static_cast<char>(value));
}
inline Mask equal(const Vector& bytes, unsigned value) noexcept {
    return _mm512_cmpeq_epi8_mask(bytes, repeated(value));
}
inline Mask non_ascii(const Vector& bytes) noexcept { return _mm512_movepi8_mask(bytes); }
inline Mask line_ends(const Vector& bytes) noexcept {
    return equal(bytes, '\n') | equal(bytes, '\r');
}
// Unsigned ranges: byte - low <= high - low.
inline Mask in_range(const Vector& bytes, unsigned low, unsigned high) noexcept {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, repeated(low)), repeated(high - low));
}
inline Mask two_byte_leads(const Vector& bytes) noexcept { return in_range(bytes, 0xC2, 0xDF); }
inline Mask three_byte_leads(const Vector& bytes) noexcept {
    return in_range(bytes, 0xE1, 0xEF) & ~equal(bytes, 0xED);
}
inline Mask continuations(const Vector& bytes) noexcept { return in_range(bytes, 0x80, 0xBF); }
inline int count_ones(Mask bits) noexcept { return std::popcount(bits); }

}  // namespace

#include "text/kernels/generic/line_scan.inl"

}  // namespace lines

namespace blocks {
#include "text/kernels/x86/avx512_blocks.inl"
}  // namespace blocks

namespace {
constexpr bool has_block_scanner = true;
}  // namespace

#include "text/kernels/generic/chunk_scan.inl"

}  // namespace limpa::detail::avx512_kernel

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
