// The line-by-line scan's vector steps, written once over a vector of `width` bytes. Included by
// each kernel's file (portable/lines.cpp, x86/sse2.cpp, x86/avx2.cpp, x86/avx512.cpp) inside its
// namespace `lines`, after it has defined there, compiled for its instructions:
//   width                                   bytes in a vector
//   Vector, Mask                            a vector; an unsigned integer for its byte masks
//   bits_per_byte                           byte i's bit in a mask is i * bits_per_byte +
//                                           bits_per_byte - 1
//   every_byte                              the mask of all of them
//   vectors_per_step                        1 or 2: how many the scan for a kept line's end
//                                           takes at once
//   Vector load(const Byte*)                `width` bytes from any address
//   Mask equal(const Vector&, unsigned)     bit i when byte i is that value
//   Mask non_ascii(const Vector&)           bit i when byte i is 0x80 or above
//   Mask line_ends(const Vector&)           LF and CR: at least the first one, and no byte
//                                           below it that is neither
//   Mask two_byte_leads(const Vector&)      C2 to DF
//   Mask three_byte_leads(const Vector&)    E1 to EF but ED
//   Mask continuations(const Vector&)       80 to BF
//   int count_ones(Mask)
// Not a header: it has no guard, and each inclusion is a separate kernel.

using Byte = unsigned char;

namespace {
constexpr int top_bit = bits_per_byte - 1;
constexpr int byte_of(Mask bit) noexcept { return std::countr_zero(bit) / bits_per_byte; }
constexpr Mask bit_of(int byte) noexcept {
    return static_cast<Mask>(Mask{1} << (byte * bits_per_byte + top_bit));
}

// The bytes of a vector at which the scan must stop, or at least the first of them.
inline Mask stops_in(const Vector& bytes, bool beyond_ascii) noexcept {
    Mask stops = line_ends(bytes);
    if (beyond_ascii) {
        stops |= unusual_bytes<Mask, bits_per_byte>(non_ascii(bytes), two_byte_leads(bytes),
                                                    three_byte_leads(bytes), continuations(bytes));
    }
    return stops;
}

// Where the scan stops at `at`, a byte among `stops`: a line end or a byte it must look at, or
// instead past a plain character that the vector's edge cut, which needs no other look.
[[gnu::always_inline]] inline const Byte* stop_or_go_on(const Byte* at, const Byte* end,
                                                        bool& go_on) noexcept {
    const std::size_t length = *at >= 0x80 ? plain_sequence_length(at, end) : 0;
    go_on = length != 0;
    return at + length;
}

// Where the scan must stop among the vector or two at `at`, and whether there is such a byte.
// The classes of bytes beyond ASCII are worked out only where there is one: on ASCII text, a long
// line's body above all, that saves most of the work. Over two SIMD vectors that branch goes the
// same way most of the time in accented text too.
[[gnu::always_inline]] inline bool find_stop(const Byte* at, const Byte*& stop) noexcept {
    const Vector first = load(at);
    if constexpr (vectors_per_step == 1) {
        const Mask stops = stops_in(first, non_ascii(first) != 0);
        stop = at + byte_of(stops);
        return stops != 0;
    } else {
        const Vector second = load(at + width);
        const bool beyond_ascii = (non_ascii(first) | non_ascii(second)) != 0;
        const Mask stops_in_first = stops_in(first, beyond_ascii);
        const Mask stops_in_second = stops_in(second, beyond_ascii);
        stop = stops_in_first != 0 ? at + byte_of(stops_in_first)
                                   : at + width + byte_of(stops_in_second);
        return (stops_in_first | stops_in_second) != 0;
    }
}

inline const Byte* find_line_end_or_unusual(const Byte* next, const Byte* end) noexcept {
    constexpr std::ptrdiff_t step = vectors_per_step * width;
    while (end - next >= step) {
        const Byte* stop = nullptr;
        if (!find_stop(next, stop)) {
            next += step;
            continue;
        }
        bool go_on = false;
        next = stop_or_go_on(stop, end, go_on);
        if (!go_on) return next;
    }
    if (end - next >= width) {
        const Vector bytes = load(next);
        if (const Mask stops = stops_in(bytes, non_ascii(bytes) != 0); stops != 0) {
            return next + byte_of(stops);
        }
        next += width;
    }
    while (next < end && *next != '\n' && *next != '\r' && *next < 0x80) ++next;
    return next;
}

inline BlankRun pass_blank_run(const Byte* next, const Byte* end, bool after_cr) noexcept {
    BlankRun run{next, nullptr, 0, after_cr};
    while (end - run.end >= width) {
        const Vector bytes = load(run.end);
        const Mask lf = equal(bytes, '\n');
        const Mask cr = equal(bytes, '\r');
        const auto not_blank =
            static_cast<Mask>(every_byte & ~(lf | cr | equal(bytes, ' ') | equal(bytes, '\t')));
        const int span = not_blank == 0 ? width : byte_of(not_blank);
        if (span == 0) break;
        // The bits below the first byte that is not blank.
        const auto in_span =
            not_blank == 0 ? every_byte : static_cast<Mask>((not_blank & (0 - not_blank)) - 1);
        const auto lf_in_span = static_cast<Mask>(lf & in_span);
        const auto cr_in_span = static_cast<Mask>(cr & in_span);
        // An LF right after a CR completes that CR's line end instead of ending another line.
        const auto paired_lf = static_cast<Mask>(
            lf_in_span & ((cr_in_span << bits_per_byte) | (Mask{run.after_cr} << top_bit)));
        run.lines_ended += static_cast<unsigned>(
            count_ones(static_cast<Mask>(lf_in_span & ~paired_lf)) + count_ones(cr_in_span));
        if (const auto breaks = static_cast<Mask>(lf_in_span | cr_in_span); breaks != 0) {
            run.after_last_break = run.end + std::bit_width(breaks) / bits_per_byte;
        }
        run.after_cr = (cr_in_span & bit_of(span - 1)) != 0;
        run.end += span;
        if (span < width) break;
    }
    return run;
}

}  // namespace
