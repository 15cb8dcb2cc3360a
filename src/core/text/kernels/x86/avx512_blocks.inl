// The AVX-512 block scanner's byte work (BW, VBMI, VBMI2), included by x86/avx512.cpp inside its
// namespace `blocks`: byte masks straight from compares, the ASCII whitespace by a 64-byte table
// lookup, and the kept bytes gathered by one compress instruction.
// Not a header: it has no guard.

namespace {

using Block = __m512i;

[[gnu::always_inline]] inline __m512i repeated(unsigned value) {
    return _mm512_set1_epi8(static_cast<char>(value));
}
[[gnu::always_inline]] inline Block load(const unsigned char* at) { return _mm512_loadu_si512(at); }
[[gnu::always_inline]] inline std::uint64_t equal(const Block& bytes, unsigned value) {
    return _mm512_cmpeq_epi8_mask(bytes, repeated(value));
}
// A range from 0x80 (continuation bytes) is one signed compare, since its bytes are the lowest
// negative ones.
[[gnu::always_inline]] inline std::uint64_t in_range(const Block& bytes, unsigned low,
                                                     unsigned high) {
    if (low == 0x80) return _mm512_cmple_epi8_mask(bytes, repeated(high));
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
// One compress gathers a block's kept bytes, hardly dearer than storing the block whole.
inline constexpr bool compaction_is_one_step = true;
[[gnu::always_inline]] inline std::size_t store_kept(char* out, const Block& bytes,
                                                     std::uint64_t keep, std::uint64_t lone_cr,
                                                     std::uint64_t cr_before) {
    const __m512i with_lf = _mm512_mask_blend_epi8(lone_cr, bytes, repeated('\n'));
    // A block holds a line end or two in most text: a compress for each piece between them.
    char* next = out;
    while (cr_before != 0) {
        const std::uint64_t before = (cr_before & -cr_before) - 1;
        _mm512_storeu_si512(next, _mm512_maskz_compress_epi8(keep & before, with_lf));
        next += std::popcount(keep & before);
        *next++ = '\r';
        keep &= ~before;
        cr_before &= cr_before - 1;
    }
    _mm512_storeu_si512(next, _mm512_maskz_compress_epi8(keep, with_lf));
    return static_cast<std::size_t>(next - out + std::popcount(keep));
}
// The block's bytes in order with a CR at each place in `crs`, the first 64 of them: one expand.
[[gnu::always_inline]] inline void store_with_crs_at(char* out, const Block& bytes,
                                                     std::uint64_t crs) {
    _mm512_storeu_si512(out, _mm512_mask_expand_epi8(repeated('\r'), ~crs, bytes));
}
// Every processor with AVX-512 VBMI2 has fast PEXT and PDEP.
inline constexpr bool bit_deposit_is_fast = true;
// A 16-entry table once in each 128-bit lane, as the byte shuffle looks it up.
template <const std::array<unsigned char, 16>& table>
inline constexpr std::array<unsigned char, 64> in_every_lane = [] {
    std::array<unsigned char, 64> lanes{};
    for (std::size_t i = 0; i < lanes.size(); ++i) lanes[i] = table[i % 16];
    return lanes;
}();
template <const std::array<unsigned char, 16>& table>
[[gnu::always_inline]] inline __m512i lookup_table() {
    return _mm512_loadu_si512(in_every_lane<table>.data());
}
// No pair of bytes ending in at[0..63] is wrong.
[[gnu::always_inline]] inline bool well_formed(const unsigned char* at) {
    const __m512i input = _mm512_loadu_si512(at);
    const __m512i before = _mm512_loadu_si512(at - 1);
    const __m512i nibble = repeated(0x0F);
    const __m512i pairs = _mm512_and_si512(
        _mm512_and_si512(
            _mm512_shuffle_epi8(lookup_table<utf8_lookup::by_first_high>(),
                                _mm512_and_si512(_mm512_srli_epi16(before, 4), nibble)),
            _mm512_shuffle_epi8(lookup_table<utf8_lookup::by_first_low>(),
                                _mm512_and_si512(before, nibble))),
        _mm512_shuffle_epi8(lookup_table<utf8_lookup::by_second_high>(),
                            _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble)));
    // A lead of three or four bytes two or three bytes back asks for a continuation here: its
    // top bit, set by subtracting with saturation.
    const __m512i asked = _mm512_and_si512(
        _mm512_or_si512(_mm512_subs_epu8(_mm512_loadu_si512(at - 2), repeated(0xE0 - 0x80)),
                        _mm512_subs_epu8(_mm512_loadu_si512(at - 3), repeated(0xF0 - 0x80))),
        repeated(0x80));
    const __m512i errors = _mm512_xor_si512(asked, pairs);
    return _mm512_test_epi8_mask(errors, errors) == 0;
}
// The whitespace characters of two and three bytes starting in the block; each compare gives its
// mask at once.
[[gnu::always_inline]] inline std::uint64_t multibyte_whitespace(const unsigned char* at) {
    const Block first = load(at);
    const Block second = load(at + 1);
    const Block third = load(at + 2);
    const std::uint64_t latin1_whitespace = equal(first, 0xC2) &  // U+0085, U+00A0
                                            (equal(second, 0x85) | equal(second, 0xA0));
    const std::uint64_t ogham_space =
        equal(first, 0xE1) & equal(second, 0x9A) & equal(third, 0x80);  // U+1680
    const std::uint64_t general_punctuation =
        equal(first, 0xE2) & ((equal(second, 0x80) &  // U+2000..U+200A, U+2028, U+2029, U+202F
                               (in_range(third, 0x80, 0x8A) | equal(third, 0xA8) |
                                equal(third, 0xA9) | equal(third, 0xAF))) |
                              (equal(second, 0x81) & equal(third, 0x9F)));  // U+205F
    const std::uint64_t ideographic_space =
        equal(first, 0xE3) & equal(second, 0x80) & equal(third, 0x80);  // U+3000
    return latin1_whitespace | ogham_space | general_punctuation | ideographic_space;
}
// A masked load reads only the bytes asked for.
[[gnu::always_inline]] inline void copy_short(char* out, const unsigned char* from,
                                              std::size_t size) {
    _mm512_storeu_si512(out, _mm512_maskz_loadu_epi8(_bzhi_u64(~std::uint64_t{0}, size), from));
}

}  // namespace

#include "text/kernels/generic/block_scanner.inl"
