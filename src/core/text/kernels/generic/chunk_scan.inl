// The scan of a whole chunk, written once: the kernel's one entry, which runs the line-by-line
// scan and the block scanner of its own file as inlined calls, so that the kernel is chosen once
// per filter and called once per chunk. Included by each kernel's file, in its namespace, after:
//   namespace lines                         the line-by-line steps (generic/line_scan.inl)
//   has_block_scanner                       whether the kernel has the 64-byte block scanner
//   blocks::scan_blocks<cr_lf>(state, next, end)  that scanner (a stand-in where it has none)
// Not a header: it has no guard, and each inclusion is a separate kernel.

namespace {

// Inside a kept line: only line ends and the validity of non-ASCII bytes matter. The lines that
// follow are handled here too for as long as each is kept at its first byte, the common case.
// Stops at `end`, at a line that starts undecided, or at a sequence it cannot take (ill-formed,
// or cut by the chunk's end), which `stuck` then says.
template <NativeLineEnd native>
[[gnu::always_inline]] inline const unsigned char* scan_kept_line(ScanState& state,
                                                                  const unsigned char* next,
                                                                  const unsigned char* end,
                                                                  bool& stuck) {
    for (;;) {
        next = lines::find_line_end_or_unusual(next, end);
        if (next == end) {
            state.run_end = end;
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
            if (decoded.status != Decoded::Status::complete) {
                state.run_end = next;
                stuck = true;
                return next;
            }
            next += decoded.length;
            continue;
        }
        // A line end: CR LF, a lone CR, or LF. A CR at the chunk's end counts as lone until
        // the next chunk shows whether an LF follows.
        std::size_t length = 1;
        bool goes_out_as_is = native == NativeLineEnd::lf;
        if (*next == '\r') {
            if (next + 1 < end && next[1] == '\n') {
                length = 2;
                goes_out_as_is = native == NativeLineEnd::cr_lf;
            } else {
                goes_out_as_is = native == NativeLineEnd::cr;
                state.after_cr = next + 1 == end;
            }
        }
        if (goes_out_as_is) {
            state.run_end = next + length;  // the run goes on through the native line end
        } else {
            state.run_end = next;
            state.flush_run();
            state.output.write_line_end(state.line_end);
        }
        ++state.line_number;
        next += length;
        state.line_begin = next;
        if (next == end || !starts_kept_line[*next]) {
            state.line_kept = false;
            return next;
        }
        if (state.run_begin == nullptr) state.run_begin = next;
    }
}

// The line turns out kept: it goes out whole, from its leading whitespace on, as part of the
// current run when it follows straight after it.
[[gnu::always_inline]] inline void keep_line(ScanState& state) {
    if (state.run_begin == nullptr || state.run_end != state.line_begin) {
        state.flush_run();
        state.run_begin = state.line_begin;
    }
    state.run_end = state.line_begin;
    state.line_kept = true;
}

// From the start of a line, or within its leading whitespace: blank lines pass here without
// writing anything, until a character that is not whitespace makes the line kept. Stops at `end`
// (the filter then holds the line's start), or where `stuck` says: at a sequence it cannot take,
// or at the byte that makes a line kept whose whitespace the filter holds, which the filter must
// write first.
[[gnu::always_inline]] inline const unsigned char* scan_undecided_line(ScanState& state,
                                                                       const unsigned char* next,
                                                                       const unsigned char* end,
                                                                       bool& stuck) {
    // Runs of blank lines made of spaces, tabs and line ends, a vector at a time, up to the first
    // other byte, where the byte-by-byte loop below takes over.
    const BlankRun run = lines::pass_blank_run(next, end, state.after_cr);
    if (run.after_last_break != nullptr) {
        state.holding_whitespace = false;
        state.line_begin = run.after_last_break;
    }
    state.line_number += run.lines_ended;
    state.after_cr = run.after_cr;
    next = run.end;
    while (next < end) {
        const unsigned char byte = *next;
        if (byte == '\n' || byte == '\r') {
            if (byte == '\n' && state.after_cr) {
                state.after_cr = false;  // second half of CR LF: the line already ended
            } else {
                state.holding_whitespace = false;
                ++state.line_number;
                state.after_cr = byte == '\r';
            }
            state.line_begin = ++next;
            continue;
        }
        state.after_cr = false;
        if (byte < 0x80) {
            if (!ascii_whitespace[byte]) break;
            ++next;
            continue;
        }
        const Decoded decoded = decode_multibyte(next, end);
        if (decoded.status != Decoded::Status::complete) {
            stuck = true;
            return next;
        }
        if (!is_whitespace_code_point(decoded.code_point)) break;
        next += decoded.length;
    }
    if (next == end) return end;
    if (state.holding_whitespace) {
        stuck = true;
        return next;
    }
    keep_line(state);
    return next;
}

template <NativeLineEnd native>
const unsigned char* scan_chunk_to(ScanState& state, const unsigned char* next,
                                   const unsigned char* end) {
    constexpr bool blocks_here = has_block_scanner && (native == NativeLineEnd::lf ||
                                                       native == NativeLineEnd::cr_lf);
    bool stuck = false;
    while (next < end) {
        if constexpr (blocks_here) {
            if (!state.after_cr && !state.holding_whitespace &&
                end - next >= block_lookahead + 64) {
                next = blocks::scan_blocks<native == NativeLineEnd::cr_lf>(state, next, end);
                if (next == end) break;
            }
        }
        next = state.line_kept ? scan_kept_line<native>(state, next, end, stuck)
                               : scan_undecided_line(state, next, end, stuck);
        if (stuck) return next;
    }
    return end;
}

}  // namespace

const unsigned char* scan_chunk(ScanState& state, const unsigned char* next,
                                const unsigned char* end) {
    switch (state.native) {
        case NativeLineEnd::lf:
            return scan_chunk_to<NativeLineEnd::lf>(state, next, end);
        case NativeLineEnd::cr_lf:
            return scan_chunk_to<NativeLineEnd::cr_lf>(state, next, end);
        case NativeLineEnd::cr:
            return scan_chunk_to<NativeLineEnd::cr>(state, next, end);
        case NativeLineEnd::none:
            break;
    }
    return scan_chunk_to<NativeLineEnd::none>(state, next, end);
}
