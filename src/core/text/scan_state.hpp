// What the line-by-line scan and the block scanners share as they go: the output buffer, and
// where the current line and the run of output not yet written stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "copy/copy_settings.hpp"
#include "text/byte_sink.hpp"

namespace limpa::detail {

// Short pieces gather here, so the sink sees few, large writes; a piece as large as the buffer
// goes to the sink directly.
class OutputBuffer {
public:
    static constexpr std::size_t capacity = copy_settings::output_buffer_size;

    explicit OutputBuffer(ByteSink& sink) noexcept : sink_(sink) {}

    void write(std::string_view bytes);
    // One or two bytes, once for each line when the input's ends are not native: cheaper
    // stored one by one than through memcpy.
    void write_line_end(std::string_view line_end);
    // Makes room for `size` more bytes, writing out what the buffer holds if need be. False when
    // `size` is as much as the whole buffer holds: those bytes then go to the sink directly.
    bool make_room(std::size_t size);
    void flush();

    // For a scanner that stores into the buffer itself: where the next byte goes, how far it may
    // store (nowhere before make_room), and where its bytes end once it has stored them.
    [[nodiscard]] char* end() noexcept { return buffer_.get() + size_; }
    [[nodiscard]] char* limit() noexcept { return buffer_ ? buffer_.get() + capacity : end(); }
    void set_end(char* end) noexcept { size_ = static_cast<std::size_t>(end - buffer_.get()); }

private:
    // What the buffer holds at most: nothing until it is made.
    [[nodiscard]] std::size_t room() const noexcept { return buffer_ ? capacity : 0; }

    ByteSink& sink_;
    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0;
};

// The line end the output has: the input's line ends of this kind go out as they are.
enum class NativeLineEnd : unsigned char { lf, cr_lf, cr, none };

struct ScanState {
    ScanState(ByteSink& sink, std::string_view line_end) noexcept
        : output(sink),
          line_end(line_end),
          native(line_end == "\n"     ? NativeLineEnd::lf
                 : line_end == "\r\n" ? NativeLineEnd::cr_lf
                 : line_end == "\r"   ? NativeLineEnd::cr
                                      : NativeLineEnd::none) {}

    // Writes out the run of output not yet written, and starts none.
    void flush_run() {
        if (run_begin != nullptr && run_begin < run_end) {
            output.write({reinterpret_cast<const char*>(run_begin),
                          static_cast<std::size_t>(run_end - run_begin)});
        }
        run_begin = run_end = nullptr;
    }

    OutputBuffer output;
    std::string_view line_end;  // what every line end becomes
    NativeLineEnd native;
    bool line_kept = false;  // the current line has a character that is not whitespace
    bool after_cr = false;   // an LF now would complete a CR LF pair
    // The undecided line has whitespace from earlier chunks, held by the filter. A scan that
    // ends that line clears it, and the filter then drops what it held.
    bool holding_whitespace = false;
    // Within the current chunk: where the current line began (for an undecided one, where its
    // whitespace began), and the run of output not yet written, which grows over consecutive kept
    // lines with native line ends.
    const unsigned char* line_begin = nullptr;
    const unsigned char* run_begin = nullptr;
    const unsigned char* run_end = nullptr;
    std::uint64_t line_number = 1;  // one more than the line ends seen
};

}  // namespace limpa::detail
