// The 64-byte block scanner, written once over 64-bit masks. Included by each instruction set's
// blocks (x86/avx512_blocks.inl, x86/avx2_blocks.inl) inside its kernel's namespace `blocks`, after
// they have defined there, compiled for the kernel's instructions:
//   Block load(const Byte*)                 64 bytes from any address
//   Mask equal(const Block&, unsigned)      bit i when byte i is that value
//   Mask in_range(const Block&, lo, hi)     bit i when byte i is within lo..hi, unsigned
//   Mask non_ascii(const Block&)            bit i when byte i is 0x80 or above
//   Mask whitespace_or_line_end(const Block&)  the ASCII whitespace, LF and CR
//   void store(char*, const Block&)         the 64 bytes
//   std::size_t store_kept(char*, const Block&, Mask keep, Mask lone_cr, Mask cr_before)
//                                           the kept bytes in order, a lone CR as LF, a CR
//                                           before each byte in cr_before; how many
//   bool compaction_is_one_step             whether store_kept costs about as little as store
//   void copy_short(char*, const Byte*, std::size_t)  up to 64 bytes; may read and write 64
//   void store_with_crs_at(char*, const Block&, Mask crs)  only where compaction_is_one_step:
//                                           the block's bytes in order with a CR at each place in
//                                           crs, the first 64 of them
//   bool bit_deposit_is_fast                whether PEXT and PDEP are fast here
//   bool well_formed(const Byte* at)        no pair of bytes ending in at[0..63] is wrong UTF-8,
//                                           by the lookups of utf8_lookup; reads from at - 3
//   Mask multibyte_whitespace(const Byte* at)  bit i when a whitespace character of two or
//                                           three bytes starts at at[i]; reads to at[65]
// Not a header: it has no guard, and each inclusion is a separate kernel.

using Byte = unsigned char;
using Mask = std::uint64_t;

namespace {

enum class Step : unsigned char { scanned, needs_lookups, needs_calls, leave, one_way_pays };

// The scanner's state from one block to the next; in registers once inlined.
struct State {
    const Byte* p;
    const Byte* started;          // where this scan began, at a character boundary
    const Byte* pending;          // an undecided line's first byte
    const Byte* validated_until;  // past the last character checked
    char* out;                    // the output position, back in the shared state around calls
    char* out_limit;
    std::uint64_t lines_ended;
    unsigned plain_blocks;  // blocks in a row all inside one kept line
    bool kept;
};

// Output room a block may need: its bytes, one CR before each line end where CR LF is native (a
// kept line has at least two bytes, so 32 of them at most), and what the last store writes past.
template <bool cr_lf>
inline constexpr std::ptrdiff_t block_room = cr_lf ? 64 + 32 + 64 : 64 + 64;

template <bool cr_lf>
[[gnu::always_inline]] inline void reserve(ScanState& state, State& scan) {
    state.output.set_end(scan.out);
    state.output.make_room(block_room<cr_lf>);
    scan.out = state.output.end();
    scan.out_limit = state.output.limit();
}

// The block's characters beyond ASCII, once checked to be well formed.
struct Characters {
    Mask leads;                // their first bytes
    Mask may_lead_whitespace;  // the first bytes of those that may be whitespace
    const Byte* validated_until;
};

// Every multi-byte character is checked on the whole block at once. Without lookups, only the
// common case of Latin text: two-byte characters led by C3 to DF (accented letters, never
// whitespace), each lead followed by exactly one continuation byte and no other byte above ASCII;
// any other block is sent on to the loop with lookups. There every block is checked by table
// lookups of each byte with the ones before it, the text being mostly of other characters.
// Something wrong is left for the line-by-line scan to find and report.
enum class Utf8 : unsigned char { well_formed, ill_formed, needs_lookups };

template <bool with_lookups>
[[gnu::always_inline]] inline Utf8 check_utf8(const State& scan, const Block& block,
                                              Mask above_ascii, Characters& found) {
    const Byte* const p = scan.p;
    const auto carried_over =
        scan.validated_until > p ? static_cast<unsigned>(scan.validated_until - p) : 0U;
    const Mask carried_continuations = (Mask{1} << carried_over) - 1;
    const Mask continuations = in_range(block, 0x80, 0xBF);
    Mask leads = in_range(block, 0xC3, 0xDF);
    Mask beyond = leads >> 63;  // continuation bytes expected past the block
    Mask may_lead_whitespace = 0;
    if (with_lookups || above_ascii != (leads | continuations) ||
        continuations != ((leads << 1) | carried_continuations)) {
        if constexpr (!with_lookups) return Utf8::needs_lookups;
        // The lookups read the three bytes before the block. The scan starts at a character
        // boundary, maybe at the chunk's first byte: there ASCII stands for the bytes before.
        const Byte* checked = p;
        Byte with_ascii_before[3 + 64];
        if (p == scan.started) {
            std::memset(with_ascii_before, 0, 3);
            std::memcpy(with_ascii_before + 3, p, 64);
            checked = with_ascii_before + 3;
        }
        if (!well_formed(checked)) return Utf8::ill_formed;
        // A lead in the last byte has its second byte past the block, which no lookup saw.
        if (p[63] >= 0xC0 && !utf8_lookup::second_byte_fits(p[63], p[64])) return Utf8::ill_formed;
        leads = above_ascii & ~continuations;
        // Whitespace characters are all led by C2 or E1 to E3.
        may_lead_whitespace = leads & (equal(block, 0xC2) | in_range(block, 0xE1, 0xE3));
        beyond = Mask{p[63] >= 0xC0 || p[62] >= 0xE0 || p[61] >= 0xF0} |
                 (Mask{p[63] >= 0xE0 || p[62] >= 0xF0} << 1) | (Mask{p[63] >= 0xF0} << 2);
    }
    for (unsigned i = 0; beyond >> i != 0; ++i) {
        if (((beyond >> i) & 1) != 0 && (p[64 + i] & 0xC0) != 0x80) return Utf8::ill_formed;
    }
    // One character at most reaches past the block, so the bits of `beyond` are contiguous.
    found = {leads, may_lead_whitespace, p + 64 + std::popcount(beyond)};
    return Utf8::well_formed;
}

// The blank lines of a block, as blank_lines() in block_scanner.hpp. Where PEXT and PDEP are fast
// they take the line ends in order among the bytes that matter: a line end right after another
// one (or after the start of a line still blank) ends a blank line.
[[gnu::always_inline]] inline BlankLines find_blank_lines(Mask marks, Mask line_ends,
                                                          bool open_line_blank) {
    if constexpr (bit_deposit_is_fast) {
        const Mask ends_in_order = _pext_u64(line_ends, marks);
        const Mask blank_in_order = ends_in_order & ((ends_in_order << 1) | Mask{open_line_blank});
        const Mask ends = _pdep_u64(blank_in_order, marks);
        const Mask starts = (_pdep_u64(blank_in_order >> 1, marks) << 1) | (blank_in_order & 1);
        // Each line's bytes, 2^(end+1) - 2^start, summed; modulo 2^64 when one ends in the last
        // byte.
        return {ends, (ends << 1) - starts};
    } else {
        return blank_lines(marks, line_ends, open_line_blank);
    }
}

// What of a block goes out, from its line ends and the first bytes of its characters that are
// not whitespace.
struct Lines {
    Mask line_ends;  // the last byte of each line end: an LF, or a CR that no LF follows
    Mask lone_cr;
    Mask keep;             // the bytes that go out
    bool first_line_kept;  // the line the block starts in
    bool tail_kept;        // the line the block ends in, as far as it goes
};

template <bool cr_lf>
[[gnu::always_inline]] inline Lines classify_lines(const Byte* p, Mask lf, Mask cr,
                                                   Mask not_whitespace, bool kept) {
    const Mask cr_of_pair = cr & ((lf >> 1) | (Mask{p[64] == '\n'} << 63));
    const Mask lone_cr = cr & ~cr_of_pair;
    const Mask line_ends = lf | lone_cr;
    // The CRs of pairs left out of the output: all of them where LF is native. Where CR LF is,
    // only one in the last byte, whose LF then gets a CR of its own in the next block, or in the
    // line-by-line scan if that takes over there; an LF in the first byte always gets one.
    const Mask dropped_cr = cr_lf ? cr_of_pair & (Mask{1} << 63) : cr_of_pair;

    const Mask marks = not_whitespace | line_ends;
    const BlankLines blank = find_blank_lines(marks, line_ends, !kept);

    // Up to the last line end the block is decided; after it, the line is kept as soon as it has
    // a byte that is not whitespace, or was kept already if it began before.
    const bool first_line_kept = kept || (marks != 0 && (blank.ends & marks & -marks) == 0);
    const Mask decided = (std::bit_floor(line_ends) << 1) - Mask{line_ends != 0};
    bool tail_kept = (not_whitespace & ~decided) != 0 || (line_ends == 0 && kept);
    // A line that starts right after the block is kept by its first byte: so the next block goes
    // the ways of a kept line, which with lines of 64 bytes every block would otherwise miss. With
    // AVX2 the lookup, made for every block, costs more on prose than it saves.
    if constexpr (compaction_is_one_step) {
        tail_kept = tail_kept || ((line_ends >> 63) != 0 && starts_kept_line[p[64]]);
    }
    const Mask keep = ~(blank.bytes | dropped_cr) & (decided | (Mask{0} - tail_kept));
    return {line_ends, lone_cr, keep, first_line_kept, tail_kept};
}

// Where CR LF is native, the kept line ends that go out with a CR put before them: a lone CR,
// which becomes LF, and an LF without a CR before it in the block.
template <bool cr_lf>
[[gnu::always_inline]] inline Mask crs_to_put_in(const Lines& lines, Mask lf, Mask cr) {
    return cr_lf ? lines.keep & ((lf & ~(cr << 1)) | lines.lone_cr) : 0;
}

// A block's kept bytes, a CR before each byte in cr_before, from stores of the input: the block as
// it is, then at each place where the output parts from it (a run of bytes left out, a CR put
// in) the input from there once more, at its new place. Reads the 64 bytes after the block.
[[gnu::always_inline]] inline std::size_t store_in_pieces(char* out, const Block& block,
                                                          const Byte* p, Mask keep,
                                                          Mask cr_before) {
    store(out, block);
    const Mask dropped = ~keep;
    Mask parts = (dropped & ~(dropped << 1)) | cr_before;
    std::ptrdiff_t shift = 0;  // how far the output has moved from the input
    while (parts != 0) {
        const int at = std::countr_zero(parts);
        if (((cr_before >> at) & 1) != 0) {
            out[at + shift] = '\r';
            ++shift;
            store(out + at + shift, load(p + at));
        } else {
            const int length = std::countr_one(dropped >> at);
            shift -= length;
            store(out + at + length + shift, load(p + at + length));
        }
        parts &= parts - 1;
    }
    return static_cast<std::size_t>(64 + shift);
}

// A block's kept bytes where LF is native, a lone CR as LF. Where gathering takes many steps, a
// block that leaves out one run of bytes (a blank line, or the start of an undecided one, as most
// such blocks of prose do) goes out whole and once more from the run's start with the bytes after
// it, loaded again from the input, which holds the 64 bytes after the block: store_in_pieces for
// a single run, written out without its loop, which costs more than it saves here.
[[gnu::always_inline]] inline std::size_t store_kept_lf(char* out, const Block& block,
                                                        const Byte* p, const Byte* end, Mask keep,
                                                        Mask lone_cr) {
    const Mask dropped = ~keep;
    if (!compaction_is_one_step && lone_cr == 0 &&
        ((dropped + (dropped & -dropped)) & dropped) == 0 && end - p >= 128) {
        store(out, block);
        const int from = std::countr_zero(dropped);
        const int length = std::popcount(dropped);
        store(out + from, load(p + from + length));
        return static_cast<std::size_t>(64 - length);
    }
    return store_kept(out, block, keep, lone_cr, 0);
}

// A block's kept bytes where CR LF is native, a lone CR as LF, a CR before each byte in
// cr_before. Where gathering takes many steps, a block with a few places where the output parts
// from the input goes out in pieces.
[[gnu::always_inline]] inline std::size_t store_kept_cr_lf(char* out, const Block& block,
                                                           const Byte* p, const Byte* end,
                                                           Mask keep, Mask lone_cr,
                                                           Mask cr_before) {
    const Mask dropped = ~keep;
    if (!compaction_is_one_step && lone_cr == 0 && end - p >= 128 &&
        std::popcount((dropped & ~(dropped << 1)) | cr_before) <= 4) {
        return store_in_pieces(out, block, p, keep, cr_before);
    }
    return store_kept(out, block, keep, lone_cr, cr_before);
}

// A block kept whole where CR LF is native, with a CR before each of its LFs: it goes out as it
// is, and from each LF on once more, one byte further, loaded again from the input, which holds
// the 64 bytes after each of them. Cheaper than gathering the pieces between the line ends.
[[gnu::always_inline]] inline std::size_t store_whole_with_crs(char* out, const Block& block,
                                                               const Byte* p, Mask lf) {
    store(out, block);
    char* shifted = out;  // where byte 0 would go, given the CRs written so far
    while (lf != 0) {
        const int at = std::countr_zero(lf);
        shifted[at] = '\r';
        ++shifted;
        store(shifted + at, load(p + at));
        lf &= lf - 1;
    }
    return static_cast<std::size_t>(shifted - out) + 64;
}

// The same, and where one instruction puts the CRs in, a block with one LF or two (most of those
// in prose) in one store, and its last two bytes, which the CRs push past it, on their own: no
// branch on the number of LFs, which comes at random. A template only so that a kernel without
// store_with_crs_at, which never goes that way, still compiles it.
template <class Vector>
[[gnu::always_inline]] inline std::size_t store_whole_block_with_crs(char* out, const Vector& block,
                                                                     const Byte* p, const Byte* end,
                                                                     Mask lf) {
    if constexpr (compaction_is_one_step) {
        if (std::popcount(lf) <= 2) {
            const Mask second = lf & (lf - 1);
            store_with_crs_at(out, block, (lf & -lf) | (second << 1));
            // With two LFs byte 62 goes past the block, unless the second LF is byte 63, whose CR
            // then goes there; with one, byte 63.
            out[64] = second != 0 ? ((second >> 63) != 0 ? '\r' : static_cast<char>(p[62]))
                                  : static_cast<char>(p[63]);
            out[65] = static_cast<char>(p[63]);
            return static_cast<std::size_t>(64 + std::popcount(lf));
        }
    }
    return end - p >= 128 ? store_whole_with_crs(out, block, p, lf)
                          : store_kept(out, block, ~Mask{0}, 0, lf);
}

// Most blocks of text are kept whole: inside a kept line, and every line that starts in them (or
// just after) starts with a visible character, so none is blank. Their CR LF pairs lose the CR
// where LF is native; where CR LF is, an LF alone gains one.
template <bool cr_lf>
[[gnu::always_inline]] inline void store_whole_block(State& scan, const Block& block, Mask lf,
                                                     Mask cr, const Byte* end) {
    const Byte* const p = scan.p;
    if (cr == 0) {
        if constexpr (cr_lf) {
            scan.out += store_whole_block_with_crs(scan.out, block, p, end, lf);
        } else {
            store(scan.out, block);
            scan.out += 64;
        }
    } else if constexpr (cr_lf) {
        // Every CR here is a pair's, and none is in the last byte: only an LF without its CR
        // before it needs one, seldom in text of CR LF ends (the LF in the first byte, its CR
        // left to the block before), which then goes out as it is: gathering the bytes even
        // without one left out costs more than the branch.
        const Mask lf_alone = lf & ~(cr << 1);
        if (lf_alone == 0) {
            store(scan.out, block);
            scan.out += 64;
        } else {
            scan.out += store_kept(scan.out, block, ~Mask{0}, 0, lf_alone);
        }
    } else {
        // Most often one CR LF pair, one byte left out.
        scan.out += store_kept_lf(scan.out, block, p, end, ~cr, 0);
    }
    scan.lines_ended += static_cast<std::uint64_t>(std::popcount(lf));
}

// The ASCII blocks inside a kept line that were not kept whole, counted from a place in the input.
struct PartedBlocks {
    unsigned count;
    const Byte* since;
};

// Where LF is native, ASCII blocks inside a kept line always take one way, without a branch on
// whether they are kept whole. Where CR LF is, that way costs prose more than it saves: only in a
// stretch of text where most such blocks are not kept whole (mostly blank or indented lines) does
// the scan go there, for a while, which the loop that does not go there counts.
template <bool with_lookups, bool cr_lf, bool ascii_one_way>
inline constexpr bool counts_parted_blocks = (compaction_is_one_step && cr_lf && !ascii_one_way &&
                                              !with_lookups);

// One block. Without `may_call`, what needs a call (room in the output, more than a block of an
// undecided line's bytes to write) returns needs_calls before the state changes, and the same
// block is taken again with calls allowed: a loop without calls keeps its constants in registers,
// which makes it faster.
template <bool may_call, bool with_lookups, bool cr_lf, bool ascii_one_way = !cr_lf>
[[gnu::always_inline]] inline Step scan_block(ScanState& state, State& scan, const Byte* end,
                                              PartedBlocks* parted = nullptr) {
    constexpr unsigned long_line_blocks = 16;
    // Room for a block's output, and without calls for an undecided line's start before it.
    if (scan.out_limit - scan.out < block_room<cr_lf> + (may_call ? 0 : 64)) {
        if constexpr (!may_call) return Step::needs_calls;
        reserve<cr_lf>(state, scan);
    }
    const Byte* const p = scan.p;
    const Block block = load(p);
    const Mask lf = equal(block, '\n');
    const Mask cr = equal(block, '\r');
    const Mask above_ascii = non_ascii(block);
    if (compaction_is_one_step && ascii_one_way && scan.kept && above_ascii == 0) {
        // ASCII inside a kept line, the most common block of prose. Whether it holds a blank
        // line comes at random, so one way takes it either way, without a branch on the lines:
        // the blank lines found, and the rest gathered by one compaction, which also drops the
        // CRs of CR LF pairs and turns a lone CR into LF where LF is native, and where CR LF is
        // puts a CR before each line end that lacks one. Where LF is native a block that keeps
        // every byte as it is goes out by one store: the compaction costs more than a branch
        // mispredicted now and then. Where gathering takes many steps, the way below, with its
        // whole stores, stays faster.
        const Lines lines = classify_lines<cr_lf>(p, lf, cr, ~whitespace_or_line_end(block), true);
        const bool plain = lines.line_ends == 0;
        scan.plain_blocks = (scan.plain_blocks + 1) * unsigned{plain};
        // Inside a long kept line the line-by-line scan is faster: it looks only for the
        // line's end and writes the line straight from the chunk.
        if (scan.plain_blocks > long_line_blocks) return Step::leave;
        const Byte* const last_line_begin = p + (64 - std::countl_zero(lines.line_ends));
        scan.pending = lines.tail_kept ? nullptr : last_line_begin;
        scan.kept = lines.tail_kept;
        scan.validated_until = p + 64;
        if (!cr_lf && (lines.keep & ~lines.lone_cr) == ~Mask{0}) {
            store(scan.out, block);
            scan.out += 64;
        } else {
            scan.out += store_kept(scan.out, block, lines.keep, lines.lone_cr,
                                   crs_to_put_in<cr_lf>(lines, lf, cr));
        }
        scan.lines_ended += static_cast<std::uint64_t>(std::popcount(lines.line_ends));
        scan.p += 64;
        return Step::scanned;
    }
    if (scan.kept && (lf | cr | above_ascii) == 0) {
        // Inside a long kept line the line-by-line scan is faster: it looks only for the
        // line's end and writes the line straight from the chunk.
        if (++scan.plain_blocks > long_line_blocks) return Step::leave;
        store(scan.out, block);
        scan.out += 64;
        scan.p += 64;
        return Step::scanned;
    }

    // A block in ASCII has no character to check, nor the end of one begun before it: the block
    // before has checked that its next bytes continue its last character.
    Characters characters{0, 0, p + 64};
    if (above_ascii != 0) {
        const Utf8 checked = check_utf8<with_lookups>(scan, block, above_ascii, characters);
        if (checked == Utf8::needs_lookups) return Step::needs_lookups;
        if (checked == Utf8::ill_formed) return Step::leave;
    }

    // Inside a kept line only the lines that start in the block need a look: one is kept when its
    // first byte past any whitespace (indentation, in code) is not whitespace. A carry from each
    // line start runs through its whitespace and stops there, on a line end if the line may be
    // blank; one that runs out of the block leaves the last line undecided. Latin text counts
    // every byte up to SPACE as whitespace here, the rarer control characters taking the longer
    // way: the exact ASCII whitespace, and the characters that may be whitespace, are left to
    // text of other characters, their registers having slowed Latin prose. On AVX-512 Latin text
    // looks only at each line's first byte: there even the carry cost its prose more than it
    // gained on indented lines, whose blocks in ASCII with LF out go the one way above anyway.
    // Each CR must be the first half of a pair inside the block, whose LF then ends the line.
    if (scan.kept && (cr & ~(lf >> 1)) == 0) {
        bool may_be_blank;
        if constexpr (with_lookups || !compaction_is_one_step) {
            Mask passable;
            if constexpr (with_lookups) {
                passable = ~(~(whitespace_or_line_end(block) | above_ascii) |
                             (characters.leads & ~characters.may_lead_whitespace) | lf | cr);
            } else {
                passable = in_range(block, 0x00, 0x20) & ~(lf | cr);
            }
            const Mask past_whitespace = passable + (lf << 1);
            may_be_blank = (past_whitespace & (lf | cr)) != 0 ||
                           ((passable & ~past_whitespace) >> 63) != 0 ||
                           ((lf >> 63) != 0 && !starts_kept_line[p[64]]);
        } else {
            const Mask next_byte_may_start_blank =
                (in_range(block, 0x00, 0x20) >> 1) | (Mask{!starts_kept_line[p[64]]} << 63);
            may_be_blank = (lf & next_byte_may_start_blank) != 0;
        }
        if (!may_be_blank) {
            store_whole_block<cr_lf>(scan, block, lf, cr, end);
            scan.validated_until = characters.validated_until;
            scan.plain_blocks = 0;
            scan.p += 64;
            return Step::scanned;
        }
    }
    if constexpr (counts_parted_blocks<with_lookups, cr_lf, ascii_one_way>) {
        // Half of a stretch of blocks coming this way sends the scan to the one way.
        constexpr unsigned parted_to_go = 16;
        if (scan.kept && above_ascii == 0 && ++parted->count == parted_to_go) {
            if (p - parted->since < 2 * parted_to_go * 64) return Step::one_way_pays;
            *parted = {0, p};
        }
    }
    // A character's first byte counts as not whitespace unless the character is one of the
    // whitespace ones; continuation bytes count as nothing.
    Mask not_whitespace = ~(whitespace_or_line_end(block) | above_ascii) |
                          (characters.leads & ~characters.may_lead_whitespace);
    if (characters.may_lead_whitespace != 0) {
        // Whether such a character is whitespace matters only while its line is undecided: from a
        // line's start up to its first character that surely is not. A carry started at each
        // line start runs through the rest and clears them. In CJK text its punctuation, led by
        // E3, stands mostly inside kept lines, where the comparisons are not needed.
        const Mask line_ends_or_cr = lf | cr;
        const Mask passable = ~(not_whitespace | line_ends_or_cr);
        const Mask line_starts = (line_ends_or_cr << 1) | Mask{!scan.kept};
        const Mask undecided = passable & ~(passable + line_starts);
        if ((characters.may_lead_whitespace & undecided) != 0) {
            not_whitespace |= characters.may_lead_whitespace & ~multibyte_whitespace(p);
        } else {
            not_whitespace |= characters.may_lead_whitespace;
        }
    }
    const Lines lines = classify_lines<cr_lf>(p, lf, cr, not_whitespace, scan.kept);

    // An undecided line that began before the block turns out kept: its start goes out first.
    if (scan.pending != nullptr && lines.first_line_kept) {
        const auto held = static_cast<std::size_t>(p - scan.pending);
        if constexpr (!may_call) {
            if (held > 64) return Step::needs_calls;
            copy_short(scan.out, scan.pending, held);
            scan.out += held;
        } else {
            state.output.set_end(scan.out);
            state.output.write({reinterpret_cast<const char*>(scan.pending), held});
            scan.out = state.output.end();
            reserve<cr_lf>(state, scan);
        }
    }
    const Byte* const last_line_begin = p + (64 - std::countl_zero(lines.line_ends));
    scan.pending =
        lines.tail_kept ? nullptr : (lines.line_ends != 0 ? last_line_begin : scan.pending);
    scan.kept = lines.tail_kept;
    scan.plain_blocks = 0;
    scan.validated_until = characters.validated_until;

    // A lone CR becomes LF, and where CR LF is native, every line end becomes CR LF.
    if constexpr (cr_lf) {
        scan.out += store_kept_cr_lf(scan.out, block, p, end, lines.keep, lines.lone_cr,
                                     crs_to_put_in<cr_lf>(lines, lf, cr));
    } else {
        // As in the one way above, a block that keeps every byte as it is goes out by a store;
        // in text of other characters, where few do, the branch costs more than it saves.
        if (compaction_is_one_step && !with_lookups && (lines.keep & ~lines.lone_cr) == ~Mask{0}) {
            store(scan.out, block);
            scan.out += 64;
        } else {
            scan.out += store_kept_lf(scan.out, block, p, end, lines.keep, lines.lone_cr);
        }
    }
    scan.lines_ended += static_cast<std::uint64_t>(std::popcount(lines.line_ends));
    scan.p += 64;
    return Step::scanned;
}

// A function of its own, apart from any call, so that the compiler keeps the scan's state and
// constants in registers instead of on the stack. Text in ASCII and accented Latin letters goes
// faster in a loop without the table lookups of the other characters, whose code and registers
// slow every block down even where it never runs; a block that needs them goes on in a loop with
// them, for a while, so that text full of them does not go back and forth at every block. So does,
// with CR LF out, a stretch of blank or indented lines, in the loop where ASCII blocks take the one
// way (`ascii_one_way`).
template <bool with_lookups, bool cr_lf, bool ascii_one_way = !cr_lf>
[[gnu::noinline]] Step scan_call_free_blocks(ScanState& state, State& scan, const Byte* end) {
    constexpr unsigned blocks_with_lookups = 256;
    constexpr unsigned blocks_one_way_with_cr_lf = 2048;
    State local = scan;
    PartedBlocks parted{0, local.p};
    Step step = Step::scanned;
    for (unsigned blocks = 0; step == Step::scanned && end - local.p >= block_lookahead + 64 &&
                              (!with_lookups || blocks < blocks_with_lookups) &&
                              (!(cr_lf && ascii_one_way) || blocks < blocks_one_way_with_cr_lf);
         ++blocks) {
        step = scan_block<false, with_lookups, cr_lf, ascii_one_way>(state, local, end, &parted);
    }
    scan = local;
    return step;
}

// 64 bytes at a time, without a branch per line: byte masks of line ends and of characters that
// are not whitespace give the bytes of every blank line in the block, and the rest goes to the
// output in one store or one compaction, or a few where line ends gain a CR. Anything unusual (a
// bad or cut sequence, the end of the chunk, a long line) goes back to the line-by-line scan at a
// character boundary.
template <bool cr_lf>
const Byte* scan_blocks(ScanState& state, const Byte* next, const Byte* end) {
    // A kept line resumes where its bytes have not gone out yet; an undecided one is held back
    // from its start, which stays in the chunk.
    const bool kept = state.line_kept;
    const Byte* const p = kept ? (state.run_begin != nullptr ? state.run_end : next) : next;
    state.flush_run();
    State scan{.p = p,
               .started = p,
               .pending = kept ? nullptr : state.line_begin,
               .validated_until = p,
               .out = state.output.end(),
               .out_limit = state.output.limit(),
               .lines_ended = 0,
               .plain_blocks = 0,
               .kept = kept};

    while (end - scan.p >= block_lookahead + 64) {
        Step step = scan_call_free_blocks<false, cr_lf>(state, scan, end);
        if constexpr (counts_parted_blocks<false, cr_lf, false>) {
            if (step == Step::one_way_pays)
                step = scan_call_free_blocks<false, cr_lf, true>(state, scan, end);
        }
        if (step == Step::needs_lookups)
            step = scan_call_free_blocks<true, cr_lf>(state, scan, end);
        if (step == Step::needs_calls) step = scan_block<true, true, cr_lf>(state, scan, end);
        if (step == Step::leave) break;
    }

    state.output.set_end(scan.out);
    state.line_number += scan.lines_ended;
    // Back to the line-by-line scan, at a character boundary.
    state.line_kept = scan.kept;
    if (scan.kept) {
        state.run_begin = state.run_end = scan.p;
    } else {
        state.line_begin = scan.pending;
    }
    return std::max(scan.p, scan.validated_until);
}

}  // namespace
