// Blank-line filter and strict UTF-8 decoding, written by hand: validating, finding line ends and
// deciding blankness in one pass over the read buffer, several bytes at a time, is what lets the
// copy run near the speed of the disk.
#include "blank_line_filter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "block_scanner.hpp"
#include "scan_kernel.hpp"
#include "spill_file.hpp"
#include "whitespace.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The line-by-line scan's AVX2 form. The 64-byte block scanners are in x86/, one file per
// instruction set; the build defines LIMPA_X86_KERNELS where they are compiled, and
// scan_kernel.cpp says whether the processor can run them.
#if defined(LIMPA_X86_KERNELS)
#include <immintrin.h>
#endif

namespace limpa {

// Spaces and tabs (`blank`, with line ends), LF and CR among a vector's bytes, bit i for byte i.
struct detail::BlankRunMasks {
    std::uint32_t blank;
    std::uint32_t lf;
    std::uint32_t cr;
};

namespace {

using detail::BlankRunMasks;

struct Decoded {
    enum class Status { complete, incomplete, invalid };
    Status status;
    char32_t code_point = 0;
    std::size_t length = 0;
};

// Decodes one multi-byte sequence starting at `first` (a byte >= 0x80), accepting exactly the
// well-formed sequences of the Unicode standard (its table 3-7): no overlong forms, no
// surrogates, nothing above U+10FFFF. "incomplete" means a valid prefix cut by `last`.
Decoded decode_multibyte(const unsigned char* first, const unsigned char* last) noexcept {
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

using detail::ascii_whitespace;

using detail::starts_kept_line;

// Within one vector of bytes, given by masks (bit i for byte i): the bytes beyond ASCII that are
// not part of a well-formed character of two bytes, or of three bytes led by E1 to EC, EE or EF
// (whose second byte has the full range), wholly inside the vector. One logic for every width.
template <typename Mask>
constexpr Mask unusual_bytes(Mask non_ascii, Mask two_byte_leads, Mask three_byte_leads,
                             Mask continuations) noexcept {
    const Mask expected_continuations =
        (two_byte_leads << 1) | (three_byte_leads << 1) | (three_byte_leads << 2);
    const Mask whole_three_byte = (continuations >> 1) & (continuations >> 2);
    return (non_ascii & ~(two_byte_leads | three_byte_leads | continuations)) |
           (continuations & ~expected_continuations) | (two_byte_leads & ~(continuations >> 1)) |
           (three_byte_leads & ~whole_three_byte);
}
static_assert(unusual_bytes<unsigned>(0b011, 0b001, 0, 0b010) == 0);           // C3 A7
static_assert(unusual_bytes<unsigned>(0b111, 0, 0b001, 0b110) == 0);           // E6 96 87
static_assert(unusual_bytes<unsigned>(0b011, 0, 0b001, 0b010) == 0b001);       // cut E6 96
static_assert(unusual_bytes<unsigned>(0b110, 0, 0, 0b110) == 0b110);           // strays
static_assert(unusual_bytes<unsigned>(1u << 31, 1u << 31, 0, 0) == 1u << 31);  // lead at the end

// The first byte at or after `next` that is a line end or not ASCII and not part of a character
// the scan may pass over (see unusual_bytes), or `end`: inside a kept line nothing else needs a
// look. Eight bytes at a time in a 64-bit word, which any processor can do.
const unsigned char* find_line_end_or_non_ascii_portably(const unsigned char* next,
                                                         const unsigned char* end) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    // A byte of a word is zero where this sets its top bit. Its false hits lie only above a true
    // one, and a false hit below a line end only stops the scan early, which is always safe.
    const auto zero_bytes = [](std::uint64_t word) { return (word - ones) & ~word & high_bits; };
    // Where the low bits picked by `mask` are not all zero.
    const auto any_of = [](std::uint64_t word, std::uint64_t mask) {
        return ((word & mask) + ones * 0x7F) & high_bits;
    };
    // The top bit of each byte, gathered into one bit per byte.
    const auto gathered = [](std::uint64_t top_bits) {
        return static_cast<std::uint8_t>(((top_bits >> 7) * 0x0102040810204080u) >> 56);
    };
    while (end - next >= 8) {
        std::uint64_t word;
        std::memcpy(&word, next, 8);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        const std::uint64_t line_ends =
            zero_bytes(word ^ (ones * '\n')) | zero_bytes(word ^ (ones * '\r'));
        const std::uint64_t non_ascii = word & high_bits;
        if (non_ascii == 0) {
            if (line_ends != 0) return next + std::countr_zero(line_ends) / 8;
        } else {
            // Bits 6, 5 and 4 of each byte, moved to its top bit.
            const std::uint64_t bit6 = (word << 1) & high_bits;
            const std::uint64_t bit5 = (word << 2) & high_bits;
            const std::uint64_t bit4 = (word << 3) & high_bits;
            const std::uint64_t continuations = non_ascii & ~bit6;
            // 110xxxxx but C0 and C1; 1110xxxx but E0 and ED.
            const std::uint64_t two_byte_leads =
                non_ascii & bit6 & ~bit5 & any_of(word, ones * 0x1E);
            const std::uint64_t three_byte_leads = non_ascii & bit6 & bit5 & ~bit4 &
                                                   any_of(word, ones * 0x0F) &
                                                   ~zero_bytes(word ^ (ones * 0xED));
            const std::uint8_t stops =
                gathered(line_ends) | unusual_bytes(gathered(non_ascii), gathered(two_byte_leads),
                                                    gathered(three_byte_leads),
                                                    gathered(continuations));
            if (stops != 0) return next + std::countr_zero(stops);
        }
        next += 8;
    }
    while (next < end && *next != '\n' && *next != '\r' && *next < 0x80) ++next;
    return next;
}

// The same, 32 and 16 bytes at a time where SSE2 may be used, and going on over well-formed
// characters of two bytes (accented Latin letters, Greek, Cyrillic…) and of three (most of CJK):
// in a kept line they need no other look, and Portuguese text has one every few words.
const unsigned char* find_line_end_or_non_ascii(const unsigned char* next, const unsigned char* end,
                                                bool use_sse2) noexcept {
#if defined(__SSE2__)
    if (!use_sse2) return find_line_end_or_non_ascii_portably(next, end);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Signed bytes: leads C2 to DF are -62 to -33, E1 to EF are -31 to -17 (ED, -19, left out),
    // continuation bytes 80 to BF are -128 to -65.
    const __m128i below_lead = _mm_set1_epi8(-63);
    const __m128i above_lead = _mm_set1_epi8(-32);
    const __m128i below_three_byte_lead = _mm_set1_epi8(-32);
    const __m128i above_three_byte_lead = _mm_set1_epi8(-16);
    const __m128i surrogate_lead = _mm_set1_epi8(-19);
    const __m128i above_continuation = _mm_set1_epi8(-64);
    // The bytes at which the scan must stop: a line end, or a byte not ASCII that is not part of
    // a well-formed character that the scan may pass over.
    const auto stops = [&](const unsigned char* at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i line_ends =
            _mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, cr));
        const auto line_end_mask = static_cast<unsigned>(_mm_movemask_epi8(line_ends));
        // No branch on whether there is any: in accented text that would be a coin toss.
        const auto non_ascii = static_cast<unsigned>(_mm_movemask_epi8(block));
        const auto leads = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpgt_epi8(block, below_lead), _mm_cmpgt_epi8(above_lead, block))));
        const auto three_byte_leads = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_andnot_si128(_mm_cmpeq_epi8(block, surrogate_lead),
                             _mm_and_si128(_mm_cmpgt_epi8(block, below_three_byte_lead),
                                           _mm_cmpgt_epi8(above_three_byte_lead, block)))));
        const auto continuations =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(above_continuation, block)));
        // Only 16 bits: a lead near the top must not see the next vector's bits as its own.
        return line_end_mask |
               unusual_bytes<std::uint16_t>(static_cast<std::uint16_t>(non_ascii),
                                            static_cast<std::uint16_t>(leads),
                                            static_cast<std::uint16_t>(three_byte_leads),
                                            static_cast<std::uint16_t>(continuations));
    };
    while (end - next >= 32) {
        const unsigned first = stops(next);
        if (first != 0) return next + std::countr_zero(first);
        const unsigned second = stops(next + 16);
        if (second != 0) return next + 16 + std::countr_zero(second);
        next += 32;
    }
    if (end - next >= 16) {
        if (const unsigned found = stops(next); found != 0) return next + std::countr_zero(found);
        next += 16;
    }
#else
    static_cast<void>(use_sse2);
#endif
    return find_line_end_or_non_ascii_portably(next, end);
}

#if defined(LIMPA_X86_KERNELS)
// A byte of the 32 at `at` that is a line end or not ASCII has its top bit set here.
__attribute__((target("avx2"))) inline __m256i line_ends_or_non_ascii_avx2(
    const unsigned char* at) noexcept {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_or_si256(block,
                           _mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n')),
                                           _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\r'))));
}

// The same with AVX2, 32 bytes at a time; what is left at the end goes to the SSE2 form.
__attribute__((target("avx2"))) const unsigned char* find_line_end_or_non_ascii_avx2(
    const unsigned char* next, const unsigned char* end) noexcept {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i below_lead = _mm256_set1_epi8(-63);
    const __m256i above_lead = _mm256_set1_epi8(-32);
    const __m256i below_three_byte_lead = _mm256_set1_epi8(-32);
    const __m256i above_three_byte_lead = _mm256_set1_epi8(-16);
    const __m256i surrogate_lead = _mm256_set1_epi8(-19);
    const __m256i above_continuation = _mm256_set1_epi8(-64);
    while (end - next >= 32) {
        // The body of a long line is mostly plain ASCII, passed over 64 bytes at a time with a
        // third of the work per byte: a long line's filter 3.7 -> 4.5 GB/s (Intel Xeon).
        while (end - next >= 64 &&
               _mm256_movemask_epi8(_mm256_or_si256(line_ends_or_non_ascii_avx2(next),
                                                    line_ends_or_non_ascii_avx2(next + 32))) == 0) {
            next += 64;
        }
        if (end - next < 32) break;
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next));
        const auto line_ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(block, lf), _mm256_cmpeq_epi8(block, cr))));
        const auto non_ascii = static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
        const auto leads = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
            _mm256_cmpgt_epi8(block, below_lead), _mm256_cmpgt_epi8(above_lead, block))));
        const auto three_byte_leads =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(
                _mm256_cmpeq_epi8(block, surrogate_lead),
                _mm256_and_si256(_mm256_cmpgt_epi8(block, below_three_byte_lead),
                                 _mm256_cmpgt_epi8(above_three_byte_lead, block)))));
        const auto continuations = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpgt_epi8(above_continuation, block)));
        const std::uint32_t stops =
            line_ends | unusual_bytes(non_ascii, leads, three_byte_leads, continuations);
        if (stops != 0) return next + std::countr_zero(stops);
        next += 32;
    }
    return find_line_end_or_non_ascii(next, end, true);
}
#endif

#if defined(__SSE2__)
// Spaces, tabs and line ends among 16 bytes, for pass_blank_run.
inline BlankRunMasks blank_run_masks_sse2(const unsigned char* at) noexcept {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i lfs = _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'));
    const __m128i crs = _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'));
    const __m128i blank = _mm_or_si128(_mm_or_si128(lfs, crs),
                                       _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(' ')),
                                                    _mm_cmpeq_epi8(block, _mm_set1_epi8('\t'))));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(blank)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(lfs)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(crs))};
}
#endif

#if defined(LIMPA_X86_KERNELS)
// The same among 32 bytes, with AVX2.
__attribute__((target("avx2"))) BlankRunMasks blank_run_masks_avx2(
    const unsigned char* at) noexcept {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i lfs = _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\n'));
    const __m256i crs = _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\r'));
    const __m256i blank =
        _mm256_or_si256(_mm256_or_si256(lfs, crs),
                        _mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(' ')),
                                        _mm256_cmpeq_epi8(block, _mm256_set1_epi8('\t'))));
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(blank)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(lfs)),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(crs))};
}
#endif

// std::popcount is a library call unless the build may assume POPCNT; 16 bits need only this.
constexpr unsigned count_bits(unsigned sixteen_bits) noexcept {
    unsigned x = sixteen_bits - ((sixteen_bits >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}
static_assert(count_bits(0xFFFFu) == 16 && count_bits(0x8001u) == 2 && count_bits(0) == 0);

constexpr bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

// The length of a well-formed 2-byte sequence, or of a 3-byte one whose lead is neither E0 nor
// ED; 0 for anything else, which then needs decode_multibyte.
inline std::size_t plain_sequence_length(const unsigned char* first,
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

std::string describe_invalid_utf8(std::uint64_t offset, std::uint64_t line) {
    std::string where = offset == 0 ? "logo no início do arquivo"
                        : offset == 1
                            ? "a 1 byte do início do arquivo"
                            : "a " + std::to_string(offset) + " bytes do início do arquivo";
    return "sequência UTF-8 inválida na linha " + std::to_string(line) + ", " + where;
}

}  // namespace

InvalidUtf8::InvalidUtf8(std::uint64_t offset, std::uint64_t line, std::string_view bytes_before,
                         std::string_view bytes_from)
    : std::runtime_error(describe_invalid_utf8(offset, line)),
      offset_(offset),
      line_(line),
      nearby_(
          bytes_before.substr(bytes_before.size() - std::min(bytes_before.size(), nearby_size))),
      before_size_(nearby_.size()) {
    nearby_ += bytes_from.substr(0, nearby_size);
}

bool is_whitespace(char32_t code_point) noexcept {
    return detail::is_whitespace_code_point(code_point);
}

BlankLineFilter::BlankLineFilter(ByteSink& out, std::string_view line_end)
    : out_(out),
      line_end_(line_end),
      lf_is_native_(line_end == "\n"),
      cr_lf_is_native_(line_end == "\r\n"),
      cr_is_native_(line_end == "\r") {
    const detail::ScanKernel kernel = detail::active_scan_kernel();
    use_sse2_ = kernel >= detail::ScanKernel::sse2;
    use_avx2_ = kernel >= detail::ScanKernel::avx2;
#if defined(LIMPA_X86_KERNELS)
    // The block scanners write LF or CR LF line ends.
    if (kernel == detail::ScanKernel::avx512 && (lf_is_native_ || cr_lf_is_native_)) {
        block_scanner_ =
            lf_is_native_ ? detail::avx512_blocks::scan : detail::avx512_blocks::scan_to_cr_lf;
    } else if (kernel == detail::ScanKernel::avx2 && (lf_is_native_ || cr_lf_is_native_)) {
        block_scanner_ =
            lf_is_native_ ? detail::avx2_blocks::scan : detail::avx2_blocks::scan_to_cr_lf;
    }
#endif
}

BlankLineFilter::~BlankLineFilter() = default;

void BlankLineFilter::feed(std::string_view chunk) {
    const auto* const begin = reinterpret_cast<const Byte*>(chunk.data());
    const auto* const end = begin + chunk.size();
    chunk_begin_ = begin;
    chunk_end_ = end;
    run_begin_ = run_end_ = nullptr;
    const Byte* next = begin;
    if (carried_size_ > 0) next = complete_carried_sequence(next, end);
    line_begin_ = next;
    if (line_kept_) run_begin_ = run_end_ = next;  // a line kept in an earlier chunk goes on
    while (next < end) {
#if defined(LIMPA_X86_KERNELS)
        if (block_scanner_ != nullptr && carried_size_ == 0 && !after_cr_ &&
            held_whitespace_.empty() && end - next >= detail::block_lookahead + 64) {
            next = block_scanner_(*this, next, end);
            if (next == end) break;
        }
#endif
        next = line_kept_ ? scan_kept_line(next, end) : scan_undecided_line(next, end);
    }
    flush_run();
    chunk_offset_ += chunk.size();
}

void BlankLineFilter::finish() {
    if (carried_size_ > 0) {
        throw InvalidUtf8(carried_offset_, line_number_, {},
                          {reinterpret_cast<const char*>(carried_), carried_size_});
    }
    // A kept last line without a line end has been written already; held whitespace is dropped.
    drop_held();
    flush_output();
}

void BlankLineFilter::flush() {
    flush_run();
    flush_output();
}

void BlankLineFilter::restart() noexcept {
    line_kept_ = false;
    after_cr_ = false;
    carried_size_ = 0;
    chunk_offset_ = 0;
    line_number_ = 1;
}

const BlankLineFilter::Byte* BlankLineFilter::complete_carried_sequence(const Byte* next,
                                                                        const Byte* end) {
    while (next < end) {
        carried_[carried_size_++] = *next++;
        const Decoded decoded = decode_multibyte(carried_, carried_ + carried_size_);
        if (decoded.status == Decoded::Status::invalid) throw_invalid_carried(next);
        if (decoded.status == Decoded::Status::complete) {
            carried_size_ = 0;
            const std::string_view character(reinterpret_cast<const char*>(carried_),
                                             decoded.length);
            after_cr_ = false;
            if (!line_kept_ && is_whitespace(decoded.code_point)) {
                hold(carried_, carried_ + decoded.length);
            } else {
                if (!line_kept_) {
                    write_held();
                    line_kept_ = true;
                }
                // These bytes live in carried_, not in the chunk, so they go out now.
                write_out(character);
            }
            return next;
        }
    }
    return next;
}

// Passes the run of spaces, tabs and line ends at the start of the `width` bytes at `next`, given
// as masks; true when all of them are, so the run may go on in the next ones. One logic for every
// vector width.
template <int width>
bool BlankLineFilter::pass_blank_run(const Byte*& next, detail::BlankRunMasks masks) {
    const int span = std::countr_zero(~std::uint64_t{masks.blank});  // `width` when all are blank
    if (span == 0) return false;
    const std::uint64_t in_span = (std::uint64_t{1} << span) - 1;
    const std::uint64_t lf_mask = masks.lf & in_span;
    const std::uint64_t cr_mask = masks.cr & in_span;
    // An LF right after a CR completes that CR's line end instead of ending another line.
    const std::uint64_t paired_lf = lf_mask & ((cr_mask << 1) | (after_cr_ ? 1u : 0u));
    const std::uint64_t line_ends = (lf_mask & ~paired_lf) | cr_mask;
    line_number_ += count_bits(static_cast<unsigned>(line_ends & 0xFFFF)) +
                    count_bits(static_cast<unsigned>(line_ends >> 16));
    if (const std::uint64_t breaks = lf_mask | cr_mask; breaks != 0) {
        drop_held();
        line_begin_ = next + (64 - std::countl_zero(breaks));  // just after the last one
    }
    after_cr_ = ((cr_mask >> (span - 1)) & 1u) != 0;
    next += span;
    return span == width;
}

// From the start of a line, or within its leading whitespace: blank lines pass here without
// writing anything, until a character that is not whitespace makes the line kept.
const BlankLineFilter::Byte* BlankLineFilter::scan_undecided_line(const Byte* next,
                                                                  const Byte* end) {
    // Runs of blank lines made of spaces, tabs and line ends, 32 or 16 bytes at a time, up to
    // the first other byte, where the byte-by-byte loop below takes over.
#if defined(LIMPA_X86_KERNELS)
    while (use_avx2_ && end - next >= 32 && pass_blank_run<32>(next, blank_run_masks_avx2(next))) {
    }
#endif
#if defined(__SSE2__)
    while (use_sse2_ && end - next >= 16 && pass_blank_run<16>(next, blank_run_masks_sse2(next))) {
    }
#endif
    while (next < end) {
        const Byte byte = *next;
        if (byte == '\n' || byte == '\r') {
            if (byte == '\n' && after_cr_) {
                after_cr_ = false;  // second half of CR LF: the line already ended
            } else {
                drop_held();
                ++line_number_;
                after_cr_ = byte == '\r';
            }
            line_begin_ = ++next;
            continue;
        }
        after_cr_ = false;
        if (byte < 0x80) {
            if (!ascii_whitespace[byte]) break;
            ++next;
            continue;
        }
        const Decoded decoded = decode_multibyte(next, end);
        if (decoded.status == Decoded::Status::invalid) throw_invalid(next);
        if (decoded.status == Decoded::Status::incomplete) {
            hold(line_begin_, next);
            return carry_cut_sequence(next, end);
        }
        if (!is_whitespace(decoded.code_point)) break;
        next += decoded.length;
    }
    if (next == end) {
        hold(line_begin_, end);
        return end;
    }
    keep_line();
    return next;
}

// Inside a kept line: only line ends and the validity of non-ASCII bytes matter. The lines that
// follow are handled here too for as long as each is kept at its first byte, the common case.
const BlankLineFilter::Byte* BlankLineFilter::scan_kept_line(const Byte* next, const Byte* end) {
    for (;;) {
#if defined(LIMPA_X86_KERNELS)
        next = use_avx2_ ? find_line_end_or_non_ascii_avx2(next, end)
                         : find_line_end_or_non_ascii(next, end, use_sse2_);
#else
        next = find_line_end_or_non_ascii(next, end, use_sse2_);
#endif
        if (next == end) {
            run_end_ = end;
            return end;
        }
        if (*next >= 0x80) {
            // Inside a kept line a character only needs to be well formed. The common ones,
            // two bytes (Latin letters) and three bytes without a special second-byte range
            // (most of the BMP), are checked here; decode_multibyte handles every other case.
            if (std::size_t length = plain_sequence_length(next, end)) {
                // Text in such a script runs on in characters of the same kind.
                do {
                    next += length;
                } while (next < end && *next >= 0x80 &&
                         (length = plain_sequence_length(next, end)) != 0);
                continue;
            }
            const Decoded decoded = decode_multibyte(next, end);
            if (decoded.status == Decoded::Status::invalid) throw_invalid(next);
            if (decoded.status == Decoded::Status::incomplete) {
                run_end_ = next;
                return carry_cut_sequence(next, end);
            }
            next += decoded.length;
            continue;
        }
        // A line end: CR LF, a lone CR, or LF. A CR at the chunk's end counts as lone until
        // the next chunk shows whether an LF follows.
        std::size_t length = 1;
        bool native = lf_is_native_;
        if (*next == '\r') {
            if (next + 1 < end && next[1] == '\n') {
                length = 2;
                native = cr_lf_is_native_;
            } else {
                native = cr_is_native_;
                after_cr_ = next + 1 == end;
            }
        }
        if (native) {
            run_end_ = next + length;  // the run goes on through the native line end
        } else {
            run_end_ = next;
            flush_run();
            write_line_end();
        }
        ++line_number_;
        next += length;
        line_begin_ = next;
        if (next == end || !starts_kept_line[*next]) {
            line_kept_ = false;
            return next;
        }
        if (run_begin_ == nullptr) run_begin_ = next;
    }
}

const BlankLineFilter::Byte* BlankLineFilter::carry_cut_sequence(const Byte* sequence,
                                                                 const Byte* end) {
    carried_size_ = static_cast<std::size_t>(end - sequence);
    std::copy(sequence, end, carried_);
    carried_offset_ = chunk_offset_ + static_cast<std::uint64_t>(sequence - chunk_begin_);
    return end;
}

void BlankLineFilter::throw_invalid(const Byte* sequence) const {
    const auto before = std::min<std::size_t>(sequence - chunk_begin_, InvalidUtf8::nearby_size);
    const auto from = std::min<std::size_t>(chunk_end_ - sequence, InvalidUtf8::nearby_size);
    throw InvalidUtf8(chunk_offset_ + static_cast<std::uint64_t>(sequence - chunk_begin_),
                      line_number_, {reinterpret_cast<const char*>(sequence - before), before},
                      {reinterpret_cast<const char*>(sequence), from});
}

// The sequence began in the previous chunk and `next` is where this one goes on after it.
void BlankLineFilter::throw_invalid_carried(const Byte* next) const {
    std::string from(reinterpret_cast<const char*>(carried_), carried_size_);
    from.append(reinterpret_cast<const char*>(next),
                std::min<std::size_t>(chunk_end_ - next, InvalidUtf8::nearby_size));
    throw InvalidUtf8(carried_offset_, line_number_, {}, from);
}

// The line holds a character that is not whitespace: it goes out whole, from its leading
// whitespace on, as part of the current run when it follows straight after it.
void BlankLineFilter::keep_line() {
    if (!held_whitespace_.empty()) {
        flush_run();
        write_held();
    }
    if (run_begin_ == nullptr || run_end_ != line_begin_) {
        flush_run();
        run_begin_ = line_begin_;
    }
    run_end_ = line_begin_;
    line_kept_ = true;
}

// Whitespace that may still begin a kept line, across chunks. Past the memory bound it goes to
// the spill file: a line of gigabytes of spaces, or an endless run of them from a pipe, then
// costs disk, not memory.
void BlankLineFilter::hold(const Byte* begin, const Byte* end) {
    std::string_view bytes(reinterpret_cast<const char*>(begin),
                           static_cast<std::size_t>(end - begin));
    if (!held_spilled_) {
        const std::size_t room = held_in_memory - held_whitespace_.size();
        const std::size_t kept_here = std::min(room, bytes.size());
        held_whitespace_.append(bytes.substr(0, kept_here));
        bytes.remove_prefix(kept_here);
        if (bytes.empty()) return;
        if (!spill_) spill_ = std::make_unique<detail::SpillFile>();
        held_spilled_ = true;
    }
    spill_->append(bytes);
}

void BlankLineFilter::clear_spill() {
    spill_->clear();
    held_spilled_ = false;
}

// The held whitespace turned out to begin a kept line: out it goes, in order.
void BlankLineFilter::write_held() {
    write_out(held_whitespace_);
    held_whitespace_.clear();
    if (held_spilled_) {
        spill_->read_back([this](std::string_view piece) { write_out(piece); });
        clear_spill();
    }
}

void BlankLineFilter::flush_run() {
    if (run_begin_ != nullptr && run_begin_ < run_end_) {
        write_out({reinterpret_cast<const char*>(run_begin_),
                   static_cast<std::size_t>(run_end_ - run_begin_)});
    }
    run_begin_ = run_end_ = nullptr;
}

// Short pieces gather in the output buffer, so the sink sees few, large writes; a piece as
// large as the buffer goes straight from the read buffer instead.
void BlankLineFilter::write_out(std::string_view bytes) {
    if (bytes.empty()) return;  // the buffer may not exist yet, and memcpy wants a real one
    if (output_size_ + bytes.size() > output_buffer_capacity() && !make_room(bytes.size())) {
        out_.write(bytes);
        return;
    }
    std::memcpy(output_.get() + output_size_, bytes.data(), bytes.size());
    output_size_ += bytes.size();
}

// A line end is one or two bytes, for each line when the input's ends are not native: cheaper
// stored one by one than through memcpy.
void BlankLineFilter::write_line_end() {
    if (output_size_ + line_end_.size() > output_buffer_capacity() &&
        !make_room(line_end_.size())) {
        out_.write(line_end_);
        return;
    }
    for (const char byte : line_end_) output_[output_size_++] = byte;
}

// The output buffer is made whole when it is first needed: the system backs it with memory only
// where it is written, so a small input still costs little, and nothing is copied as it would be
// in a buffer that grows. Past its capacity it is written out. False when `size` bytes are as
// many as the whole buffer holds: they then go out directly.
bool BlankLineFilter::make_room(std::size_t size) {
    if (output_size_ + size > output_capacity) {
        flush_output();
        if (size >= output_capacity) return false;
    }
    if (!output_) output_ = std::make_unique_for_overwrite<char[]>(output_capacity);
    return true;
}

void BlankLineFilter::flush_output() {
    if (output_size_ == 0) return;
    output_ = out_.write_gathered(std::move(output_), output_size_, output_capacity);
    output_size_ = 0;
}

}  // namespace limpa
