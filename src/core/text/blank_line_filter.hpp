// Streaming filter that drops whitespace-only lines from strictly validated UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "copy/copy_settings.hpp"
#include "text/byte_sink.hpp"
#include "text/scan_state.hpp"

namespace limpa {

namespace detail {
class SpillFile;
struct ScanKernel;

// Reads up to buffer.size() bytes of the input from `offset` on; 0 past its end. Called from
// several threads at once.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<char> buffer)>;
}  // namespace detail

#ifdef _WIN32
inline constexpr std::string_view native_line_end = "\r\n";
#else
inline constexpr std::string_view native_line_end = "\n";
#endif

// The input is not well-formed UTF-8. `offset` counts bytes from the start of the input
// to the first byte of the ill-formed sequence; `line` is the 1-based line that holds it.
// It keeps a few of the bytes around that point, which tell what the input may be instead.
class InvalidUtf8 : public std::runtime_error {
public:
    // Bytes kept on each side of the ill-formed sequence's start, at most.
    static constexpr std::size_t nearby_size = 32;

    InvalidUtf8(std::uint64_t offset, std::uint64_t line, std::string_view bytes_before = {},
                std::string_view bytes_from = {});

    [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
    [[nodiscard]] std::uint64_t line() const noexcept { return line_; }
    // The input's bytes just before the ill-formed sequence, and from its first byte on, as far
    // as the filter still had them.
    [[nodiscard]] std::string_view bytes_before() const noexcept {
        return std::string_view(nearby_).substr(0, before_size_);
    }
    [[nodiscard]] std::string_view bytes_from() const noexcept {
        return std::string_view(nearby_).substr(before_size_);
    }

private:
    std::uint64_t offset_;
    std::uint64_t line_;
    std::string nearby_;
    std::size_t before_size_;
};

// True for the 29 code points the program treats as whitespace: general category Zs and
// bidirectional classes WS, B and S.
[[nodiscard]] bool is_whitespace(char32_t code_point) noexcept;

// Copies every line that holds a character other than whitespace to `out`, unchanged but for
// its line end, which becomes `line_end`. LF, CR LF and a lone CR each end a line; a last line
// without a line end is copied without one.
//
// Input may be cut anywhere (inside a CR LF pair or a multi-byte character). Only the leading
// whitespace of an undecided line is held back, in memory up to 512 KiB and beyond that, for an
// input that can be read again (read_held_again_from), as its place in the input, else in an
// unnamed temporary file, so memory does not grow with the input or the line. Output reaches `out`
// in large pieces: runs of kept lines straight from the chunk, or gathered in a 256 KiB buffer that
// finish() empties. Throws InvalidUtf8 before writing any byte of an ill-formed sequence or of what
// follows it.
class BlankLineFilter {
public:
    // What the output buffer holds at most; a sink taking it over gets buffers of this size.
    static constexpr std::size_t output_capacity = detail::OutputBuffer::capacity;

    // Leading whitespace held in memory at most; the rest of it is read again from the input, or
    // waits in a temporary file.
    static constexpr std::size_t held_in_memory = detail::copy_settings::held_in_memory;

    explicit BlankLineFilter(ByteSink& out, std::string_view line_end = native_line_end);
    BlankLineFilter(const BlankLineFilter&) = delete;
    BlankLineFilter& operator=(const BlankLineFilter&) = delete;
    ~BlankLineFilter();

    void feed(std::string_view chunk);
    // Call once after the last chunk: a multi-byte sequence still open is an error. Writes out
    // what is still buffered.
    void finish();

    // For a copy that stops before its input ends, a failure among them: writes out the lines
    // taken so far (and maybe the start of a kept line still open), as far as they came before
    // the failure. The last chunk fed must still be there, as the output may lie in it.
    void flush();

    // Starts on another input, as a filter just made would, keeping the buffers it has made.
    // Only after finish(). `source_offset` is where the next chunk starts in the input that
    // read_held_again_from names.
    void restart(std::uint64_t source_offset = 0) noexcept;

    // Whitespace past held_in_memory is read again from `source` when its line turns out kept,
    // instead of waiting in a temporary file: the input's bytes from the offset given to
    // restart() on are those fed. `source` must outlive the filter.
    void read_held_again_from(const detail::ReadAt& source) noexcept { source_ = &source; }

    // The 1-based line that the input fed so far has reached: one more than the line ends seen.
    [[nodiscard]] std::uint64_t line_number() const noexcept { return state_.line_number; }

private:
    using Byte = unsigned char;

    const Byte* complete_carried_sequence(const Byte* next, const Byte* end);
    const Byte* take_sequence(const Byte* next, const Byte* end);
    const Byte* carry_cut_sequence(const Byte* sequence, const Byte* end);
    [[noreturn]] void throw_invalid(const Byte* sequence) const;
    [[noreturn]] void throw_invalid_carried(const Byte* next) const;
    void hold(const Byte* begin, const Byte* end, std::uint64_t offset);
    void hold_at(const Byte* begin, const Byte* end) {
        hold(begin, end, chunk_offset_ + static_cast<std::uint64_t>(begin - chunk_begin_));
    }
    void read_held_again();
    void drop_held() {
        held_whitespace_.clear();
        state_.holding_whitespace = false;
        if (held_spilled_) clear_spill();
    }
    void clear_spill();
    void write_held();
    void keep_line();

    const detail::ScanKernel& kernel_;
    detail::ScanState state_;

    std::string held_whitespace_;  // the undecided line's whitespace from earlier chunks
    // What follows held_whitespace_ once it is full: its place in the input, or, without an input
    // to read again, a spill file made on first need.
    const detail::ReadAt* source_ = nullptr;
    std::uint64_t source_offset_ = 0;     // of the chunk where chunk_offset_ is 0
    std::uint64_t held_from_ = 0;         // in the input: the first byte past held_whitespace_
    std::uint64_t held_past_memory_ = 0;  // bytes held there
    std::unique_ptr<char[]> read_back_;   // for the bytes read again
    std::unique_ptr<detail::SpillFile> spill_;
    bool held_spilled_ = false;

    // The current chunk.
    const Byte* chunk_begin_ = nullptr;
    const Byte* chunk_end_ = nullptr;

    // A multi-byte sequence cut by the end of the previous chunk.
    Byte carried_[4] = {};
    std::size_t carried_size_ = 0;
    std::uint64_t carried_offset_ = 0;

    std::uint64_t chunk_offset_ = 0;  // bytes of input before the current chunk
};

}  // namespace limpa
