// The block scanner for AVX-512 (BW, VBMI, VBMI2): byte masks straight from compares, the ASCII
// whitespace by a 64-byte table lookup, and the kept bytes gathered by one compress instruction.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "block_scanner.hpp"

#if defined(__clang__)
#pragma clang attribute push(                                                           \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")
#endif

namespace limpa::detail::avx512_blocks {

namespace {

using Block = __m512i;

[[gnu::always_inline]] inline __m512i repeated(unsigned value) {
    return _mm512_set1_epi8(static_cast<char>(value));
}
[[gnu::always_inline]] inline Block load(const unsigned char* at) { return _mm512_loadu_si512(at); }
[[gnu::always_inline]] inline std::uint64_t equal(const Block& bytes, unsigned value) {
    return _mm512_cmpeq_epi8_mask(bytes, repeated(value));
}
[[gnu::always_inline]] inline std::uint64_t in_range(const Block& bytes, unsigned low,
                                                     unsigned high) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, repeated(low)), repeated(high - low));
}
[[gnu::always_inline]] inline std::uint64_t non_ascii(const Block& bytes) {
    return _mm512_movepi8_mask(bytes);
}
// A lookup of each byte below 0x40 in a 64-entry table.
[[gnu::always_inline]] inline std::uint64_t whitespace_or_line_end(const Block& bytes) {
    const __m512i table = _mm512_load_si512(ascii_whitespace_or_line_end.data());
    const __m512i classes =
        _mm512_maskz_permutexvar_epi8(_mm512_cmplt_epu8_mask(bytes, repeated(0x40)), bytes, table);
    return _mm512_test_epi8_mask(classes, classes);
}
[[gnu::always_inline]] inline void store(char* out, const Block& bytes) {
    _mm512_storeu_si512(out, bytes);
}
[[gnu::always_inline]] inline std::size_t store_kept(char* out, const Block& bytes,
                                                     std::uint64_t keep, std::uint64_t lone_cr) {
    const __m512i with_lf = _mm512_mask_blend_epi8(lone_cr, bytes, repeated('\n'));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, with_lf));
    return static_cast<std::size_t>(std::popcount(keep));
}
// A masked load reads only the bytes asked for.
[[gnu::always_inline]] inline void copy_short(char* out, const unsigned char* from,
                                              std::size_t size) {
    _mm512_storeu_si512(out, _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, size), from));
}

}  // namespace

#include "generic/block_scanner.inl"

}  // namespace limpa::detail::avx512_blocks

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
