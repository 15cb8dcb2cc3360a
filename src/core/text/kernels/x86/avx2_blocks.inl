// The AVX2 block scanner's byte work, included by x86/avx2.cpp inside its namespace `blocks`: a
// block is two 32-byte halves whose compares give the byte masks, the ASCII whitespace is found by
// two nibble lookups, and the kept bytes are gathered eight at a time through a table of byte
// shuffles.
// Not a header: it has no guard.

namespace {

// For each 8-bit mask, the positions of its set bits in order, one per byte: the shuffle that
// gathers the bytes it keeps to the front.
constexpr std::array<std::uint64_t, 256> gather_kept = [] {
    std::array<std::uint64_t, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned kept = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((mask >> bit) & 1) table[mask] |= std::uint64_t{bit} << (8 * kept++);
        }
    }
    return table;
}();

// The ASCII whitespace and line ends by high and low nibble: a byte is one when the two lookups
// share a bit. Bit 1: 0x09 to 0x0D; bit 2: 0x1C to 0x1F; bit 4: 0x20.
struct NibbleTables {
    std::array<char, 16> by_low;
    std::array<char, 16> by_high;
};
constexpr NibbleTables nibble_tables = [] {
    NibbleTables tables{};
    for (unsigned byte = 0; byte < 0x30; ++byte) {
        if (ascii_whitespace_or_line_end[byte] == 0) continue;
        const auto row = static_cast<char>(1U << (byte >> 4));
        tables.by_high[byte >> 4] = row;
        tables.by_low[byte & 0xF] = static_cast<char>(tables.by_low[byte & 0xF] | row);
    }
    return tables;
}();
// The nibble form says exactly what the list says, for every byte.
static_assert([] {
    for (unsigned byte = 0; byte < 256; ++byte) {
        const bool by_nibbles =
            (nibble_tables.by_low[byte & 0xF] & nibble_tables.by_high[byte >> 4]) != 0;
        const bool listed = byte < 0x40 && ascii_whitespace_or_line_end[byte] != 0;
        if (by_nibbles != listed) return false;
    }
    return true;
}());

}  // namespace

namespace {

struct Block {
    __m256i low;   // bytes 0 to 31
    __m256i high;  // bytes 32 to 63
};

[[gnu::always_inline]] inline __m256i repeated(unsigned value) {
    return _mm256_set1_epi8(static_cast<char>(value));
}
[[gnu::always_inline]] inline std::uint64_t mask_of(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
}
[[gnu::always_inline]] inline Block load(const unsigned char* at) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32))};
}
[[gnu::always_inline]] inline std::uint64_t equal(const Block& bytes, unsigned value) {
    const __m256i wanted = repeated(value);
    return mask_of(_mm256_cmpeq_epi8(bytes.low, wanted), _mm256_cmpeq_epi8(bytes.high, wanted));
}
// byte - low <= high - low, unsigned: the smaller of the two is the difference itself. A range
// from 0x80 (continuation bytes) is one signed compare, since its bytes are the lowest negative
// ones.
[[gnu::always_inline]] inline __m256i half_in_range(__m256i bytes, unsigned low, unsigned high) {
    if (low == 0x80 && high < 0xFF) return _mm256_cmpgt_epi8(repeated(high + 1), bytes);
    const __m256i above_low = _mm256_sub_epi8(bytes, repeated(low));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(above_low, repeated(high - low)), above_low);
}
[[gnu::always_inline]] inline std::uint64_t in_range(const Block& bytes, unsigned low,
                                                     unsigned high) {
    return mask_of(half_in_range(bytes.low, low, high), half_in_range(bytes.high, low, high));
}
[[gnu::always_inline]] inline std::uint64_t non_ascii(const Block& bytes) {
    return mask_of(bytes.low, bytes.high);
}
[[gnu::always_inline]] inline __m256i half_whitespace(__m256i bytes) {
    const __m256i by_low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibble_tables.by_low.data())));
    const __m256i by_high = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(nibble_tables.by_high.data())));
    const __m256i nibble = repeated(0x0F);
    const __m256i low_nibbles = _mm256_and_si256(bytes, nibble);
    const __m256i high_nibbles = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
    const __m256i rows = _mm256_and_si256(_mm256_shuffle_epi8(by_low, low_nibbles),
                                          _mm256_shuffle_epi8(by_high, high_nibbles));
    return _mm256_cmpeq_epi8(rows, _mm256_setzero_si256());
}
[[gnu::always_inline]] inline std::uint64_t whitespace_or_line_end(const Block& bytes) {
    return ~mask_of(half_whitespace(bytes.low), half_whitespace(bytes.high));
}
[[gnu::always_inline]] inline void store(char* out, const Block& bytes) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes.low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), bytes.high);
}
// Sixteen bytes, eight at a time: each group's kept bytes to the front, written one after the
// other. Every store writes eight bytes, the next one overwriting what lies past the kept ones.
[[gnu::always_inline]] inline char* store_kept_16(char* out, __m128i bytes, unsigned keep) {
    const unsigned first = keep & 0xFF;
    const unsigned second = keep >> 8;
    const __m128i shuffle =
        _mm_set_epi64x(static_cast<long long>(gather_kept[second] + 0x0808080808080808),
                       static_cast<long long>(gather_kept[first]));
    const __m128i gathered = _mm_shuffle_epi8(bytes, shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), gathered);
    out += std::popcount(first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(gathered, gathered));
    return out + std::popcount(second);
}
// 32 bits of a mask as 32 bytes, each all ones where its bit is set.
[[gnu::always_inline]] inline __m256i bytes_of(std::uint32_t bits) {
    const __m256i bit_of_byte = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201));
    const __m256i byte_of_mask = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2,
                                                  2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i copies =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), byte_of_mask);
    return _mm256_cmpeq_epi8(_mm256_and_si256(copies, bit_of_byte), bit_of_byte);
}
// Gathering a block's kept bytes takes four shuffles and eight stores, much dearer than
// storing the block whole.
inline constexpr bool compaction_is_one_step = false;
[[gnu::always_inline]] inline std::size_t store_kept(char* out, const Block& bytes,
                                                     std::uint64_t keep, std::uint64_t lone_cr,
                                                     std::uint64_t cr_before) {
    if (keep == ~std::uint64_t{0} && lone_cr == 0 && cr_before == 0) {
        store(out, bytes);
        return 64;
    }
    Block with_lf = bytes;
    if (lone_cr != 0) {
        // A lone CR becomes LF.
        with_lf.low = _mm256_blendv_epi8(bytes.low, repeated('\n'),
                                         bytes_of(static_cast<std::uint32_t>(lone_cr)));
        with_lf.high = _mm256_blendv_epi8(bytes.high, repeated('\n'),
                                          bytes_of(static_cast<std::uint32_t>(lone_cr >> 32)));
    }
    const auto store_piece = [&with_lf](char* next, std::uint64_t piece) {
        next = store_kept_16(next, _mm256_castsi256_si128(with_lf.low),
                             static_cast<unsigned>(piece & 0xFFFF));
        next = store_kept_16(next, _mm256_extracti128_si256(with_lf.low, 1),
                             static_cast<unsigned>((piece >> 16) & 0xFFFF));
        next = store_kept_16(next, _mm256_castsi256_si128(with_lf.high),
                             static_cast<unsigned>((piece >> 32) & 0xFFFF));
        return store_kept_16(next, _mm256_extracti128_si256(with_lf.high, 1),
                             static_cast<unsigned>(piece >> 48));
    };
    // A block holds a line end or two in most text: the pieces between them, one after the other.
    char* next = out;
    while (cr_before != 0) {
        const std::uint64_t before = (cr_before & -cr_before) - 1;
        next = store_piece(next, keep & before);
        *next++ = '\r';
        keep &= ~before;
        cr_before &= cr_before - 1;
    }
    next = store_piece(next, keep);
    return static_cast<std::size_t>(next - out);
}
[[gnu::always_inline]] inline __m256i lookup_table(const std::array<unsigned char, 16>& table) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}
[[gnu::always_inline]] inline __m256i load_32(const unsigned char* from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}
// Nonzero bytes where a pair ending in at[0..31] is wrong.
[[gnu::always_inline]] inline __m256i half_utf8_errors(const unsigned char* at) {
    const __m256i input = load_32(at);
    const __m256i before = load_32(at - 1);
    const __m256i nibble = repeated(0x0F);
    const __m256i pairs = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(lookup_table(utf8_lookup::by_first_high),
                                _mm256_and_si256(_mm256_srli_epi16(before, 4), nibble)),
            _mm256_shuffle_epi8(lookup_table(utf8_lookup::by_first_low),
                                _mm256_and_si256(before, nibble))),
        _mm256_shuffle_epi8(lookup_table(utf8_lookup::by_second_high),
                            _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
    // A lead of three or four bytes two or three bytes back asks for a continuation here: its
    // top bit, set by subtracting with saturation.
    const __m256i asked =
        _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(load_32(at - 2), repeated(0xE0 - 0x80)),
                                         _mm256_subs_epu8(load_32(at - 3), repeated(0xF0 - 0x80))),
                         repeated(0x80));
    return _mm256_xor_si256(asked, pairs);
}
[[gnu::always_inline]] inline bool well_formed(const unsigned char* at) {
    const __m256i errors = _mm256_or_si256(half_utf8_errors(at), half_utf8_errors(at + 32));
    return _mm256_testz_si256(errors, errors) != 0;
}
[[gnu::always_inline]] inline __m256i is(__m256i bytes, unsigned value) {
    return _mm256_cmpeq_epi8(bytes, repeated(value));
}
[[gnu::always_inline]] inline __m256i both(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
[[gnu::always_inline]] inline __m256i either(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
// The whitespace characters of two and three bytes starting among the 32 at `at`, worked out on
// whole vectors with one mask at the end: half the instructions of a mask per compare.
[[gnu::always_inline]] inline __m256i half_multibyte_whitespace(const unsigned char* at) {
    const __m256i first = load_32(at);
    const __m256i second = load_32(at + 1);
    const __m256i third = load_32(at + 2);
    const __m256i latin1 =  // U+0085, U+00A0
        both(is(first, 0xC2), either(is(second, 0x85), is(second, 0xA0)));
    const __m256i ogham_space = both(is(first, 0xE1), both(is(second, 0x9A), is(third, 0x80)));
    const __m256i spaces_2000 =  // U+2000..U+200A, U+2028, U+2029, U+202F
        both(is(second, 0x80), either(either(half_in_range(third, 0x80, 0x8A), is(third, 0xAF)),
                                      either(is(third, 0xA8), is(third, 0xA9))));
    const __m256i space_205f = both(is(second, 0x81), is(third, 0x9F));
    const __m256i general_punctuation = both(is(first, 0xE2), either(spaces_2000, space_205f));
    const __m256i ideographic_space =  // U+3000
        both(is(first, 0xE3), both(is(second, 0x80), is(third, 0x80)));
    return either(either(latin1, ogham_space), either(general_punctuation, ideographic_space));
}
[[gnu::always_inline]] inline std::uint64_t multibyte_whitespace(const unsigned char* at) {
    return mask_of(half_multibyte_whitespace(at), half_multibyte_whitespace(at + 32));
}
// Reads 64 bytes, which the caller has in its chunk, and writes 64, which it has room for.
[[gnu::always_inline]] inline void copy_short(char* out, const unsigned char* from, std::size_t) {
    store(out, load(from));
}

}  // namespace

#include "text/kernels/generic/block_scanner.inl"
