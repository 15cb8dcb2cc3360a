// Blank-line filter and strict UTF-8 decoding, written by hand: validating, finding line ends and
// deciding blankness in one pass over the read buffer, several bytes at a time, is what lets the
// copy run near the speed of the disk.
#include "text/blank_line_filter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "files/spill_file.hpp"
#include "limpa/user_texts.hpp"
#include "text/kernels/scan_kernel.hpp"
#include "text/utf8_sequence.hpp"
#include "text/whitespace.hpp"

// The vector steps of the scan below are each kernel's (scan_kernel.hpp); this file holds no
// instruction-set code.
namespace limpa {

namespace {

using detail::decode_multibyte;
using detail::Decoded;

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
    : kernel_(detail::active_scan_kernel()), state_(out, line_end) {}

BlankLineFilter::~BlankLineFilter() = default;

void BlankLineFilter::feed(std::string_view chunk) {
    const auto* const begin = reinterpret_cast<const Byte*>(chunk.data());
    const auto* const end = begin + chunk.size();
    chunk_begin_ = begin;
    chunk_end_ = end;
    state_.run_begin = state_.run_end = nullptr;
    const Byte* next = begin;
    if (carried_size_ > 0) next = complete_carried_sequence(next, end);
    state_.line_begin = next;
    // A line kept in an earlier chunk goes on.
    if (state_.line_kept) state_.run_begin = state_.run_end = next;
    while (next < end) {
        next = kernel_.scan_chunk(state_, next, end);
        // Whitespace held from earlier chunks belongs to a line that the scan has seen end.
        if (!state_.holding_whitespace) drop_held();
        if (next == end) {
            if (!state_.line_kept) hold_at(state_.line_begin, end);
            break;
        }
        next = take_sequence(next, end);
    }
    state_.flush_run();
    chunk_offset_ += chunk.size();
}

void BlankLineFilter::finish() {
    if (carried_size_ > 0) {
        throw InvalidUtf8(carried_offset_, state_.line_number, {},
                          {reinterpret_cast<const char*>(carried_), carried_size_});
    }
    // A kept last line without a line end has been written already; held whitespace is dropped.
    drop_held();
    state_.output.flush();
}

void BlankLineFilter::flush() {
    state_.flush_run();
    state_.output.flush();
}

void BlankLineFilter::restart(std::uint64_t source_offset) noexcept {
    state_.line_kept = false;
    state_.after_cr = false;
    state_.line_number = 1;
    carried_size_ = 0;
    chunk_offset_ = 0;
    source_offset_ = source_offset;
    // What a copy stopped by a failure left held; a spill file is only ever emptied by finish().
    held_whitespace_.clear();
    state_.holding_whitespace = false;
    if (source_ != nullptr) {
        held_spilled_ = false;
        held_past_memory_ = 0;
    }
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
            state_.after_cr = false;
            if (!state_.line_kept && is_whitespace(decoded.code_point)) {
                hold(carried_, carried_ + decoded.length, carried_offset_);
            } else {
                if (!state_.line_kept) {
                    write_held();
                    state_.line_kept = true;
                }
                // These bytes live in carried_, not in the chunk, so they go out now.
                state_.output.write(character);
            }
            return next;
        }
    }
    return next;
}

// Where the kernel's scan stopped: at a multi-byte sequence that is ill formed or cut by the
// chunk's end, or at the byte that makes kept a line whose whitespace is held here.
const BlankLineFilter::Byte* BlankLineFilter::take_sequence(const Byte* next, const Byte* end) {
    if (*next >= 0x80) {
        const Decoded decoded = decode_multibyte(next, end);
        if (decoded.status == Decoded::Status::invalid) throw_invalid(next);
        if (decoded.status == Decoded::Status::incomplete) {
            if (!state_.line_kept) hold_at(state_.line_begin, next);
            return carry_cut_sequence(next, end);
        }
    }
    keep_line();
    return next;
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
                      state_.line_number,
                      {reinterpret_cast<const char*>(sequence - before), before},
                      {reinterpret_cast<const char*>(sequence), from});
}

// The sequence began in the previous chunk and `next` is where this one goes on after it.
void BlankLineFilter::throw_invalid_carried(const Byte* next) const {
    std::string from(reinterpret_cast<const char*>(carried_), carried_size_);
    from.append(reinterpret_cast<const char*>(next),
                std::min<std::size_t>(chunk_end_ - next, InvalidUtf8::nearby_size));
    throw InvalidUtf8(carried_offset_, state_.line_number, {}, from);
}

// The line holds a character that is not whitespace: it goes out whole, from its leading
// whitespace on, as part of the current run when it follows straight after it.
void BlankLineFilter::keep_line() {
    if (!held_whitespace_.empty()) {
        state_.flush_run();
        write_held();
    }
    if (state_.run_begin == nullptr || state_.run_end != state_.line_begin) {
        state_.flush_run();
        state_.run_begin = state_.line_begin;
    }
    state_.run_end = state_.line_begin;
    state_.line_kept = true;
}

// Whitespace that may still begin a kept line, across chunks. Past the memory bound it goes to
// the spill file: a line of gigabytes of spaces, or an endless run of them from a pipe, then
// costs disk, not memory.
// For an input that can be read again, the bytes past the memory bound are only counted: they are
// the input's from held_from_ on, as held whitespace is one line's, without a gap.
void BlankLineFilter::hold(const Byte* begin, const Byte* end, std::uint64_t offset) {
    std::string_view bytes(reinterpret_cast<const char*>(begin),
                           static_cast<std::size_t>(end - begin));
    if (bytes.empty()) return;
    state_.holding_whitespace = true;
    if (!held_spilled_) {
        const std::size_t room = held_in_memory - held_whitespace_.size();
        const std::size_t kept_here = std::min(room, bytes.size());
        held_whitespace_.append(bytes.substr(0, kept_here));
        bytes.remove_prefix(kept_here);
        if (bytes.empty()) return;
        held_spilled_ = true;
        if (source_ != nullptr) {
            held_from_ = source_offset_ + offset + kept_here;
            held_past_memory_ = 0;
        } else if (!spill_) {
            spill_ = std::make_unique<detail::SpillFile>();
        }
    }
    if (source_ != nullptr) {
        held_past_memory_ += bytes.size();
    } else {
        spill_->append(bytes);
    }
}

void BlankLineFilter::clear_spill() {
    if (source_ == nullptr) spill_->clear();
    held_past_memory_ = 0;
    held_spilled_ = false;
}

// The source changing meanwhile is the one way to find fewer bytes there than were held.
void BlankLineFilter::read_held_again() {
    constexpr std::size_t piece_size = detail::copy_settings::read_back_size;
    if (!read_back_) read_back_ = std::make_unique_for_overwrite<char[]>(piece_size);
    for (std::uint64_t done = 0; done < held_past_memory_;) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(held_past_memory_ - done, piece_size));
        const std::size_t count = (*source_)(held_from_ + done, {read_back_.get(), wanted});
        if (count == 0) throw std::runtime_error(texts::source_shrank);
        state_.output.write({read_back_.get(), count});
        done += count;
    }
}

// The held whitespace turned out to begin a kept line: out it goes, in order.
void BlankLineFilter::write_held() {
    state_.output.write(held_whitespace_);
    held_whitespace_.clear();
    state_.holding_whitespace = false;
    if (held_spilled_) {
        if (source_ != nullptr) {
            read_held_again();
        } else {
            spill_->read_back([this](std::string_view piece) { state_.output.write(piece); });
        }
        clear_spill();
    }
}

}  // namespace limpa
