// Blank-line filter and strict UTF-8 decoding, written by hand to stream without copying lines.
#include "limpa/blank_line_filter.hpp"

#include <algorithm>
#include <string>

namespace limpa {

namespace {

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

std::string describe_invalid_utf8(std::uint64_t offset, std::uint64_t line) {
    return "sequência UTF-8 inválida na linha " + std::to_string(line) + ", a " +
           std::to_string(offset) + " bytes do início do arquivo";
}

}  // namespace

InvalidUtf8::InvalidUtf8(std::uint64_t offset, std::uint64_t line)
    : std::runtime_error(describe_invalid_utf8(offset, line)), offset_(offset), line_(line) {}

bool is_whitespace(char32_t code_point) noexcept {
    const char32_t c = code_point;
    return (c >= 0x0009 && c <= 0x000D) || (c >= 0x001C && c <= 0x0020) || c == 0x0085 ||
           c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

BlankLineFilter::BlankLineFilter(ByteSink& out, std::string_view line_end)
    : out_(out), line_end_(line_end) {}

void BlankLineFilter::feed(std::string_view chunk) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(chunk.data());
    const auto* const end = begin + chunk.size();
    const unsigned char* next = begin;
    if (carried_size_ > 0) next = complete_carried_sequence(next, end);
    kept_from_ = next;

    const unsigned char* scanned_end = end;  // stops short of a sequence cut by the chunk's end
    while (next < end) {
        const unsigned char byte = *next;
        if (byte == '\n') {
            if (after_cr_) {
                after_cr_ = false;  // second half of CR LF: the line already ended
            } else {
                end_line(next);
            }
            ++next;
        } else if (byte == '\r') {
            end_line(next);
            after_cr_ = true;
            ++next;
        } else if (byte < 0x80) {
            take_character(byte, next, next + 1);
            ++next;
        } else {
            const Decoded decoded = decode_multibyte(next, end);
            if (decoded.status == Decoded::Status::invalid) {
                throw InvalidUtf8(chunk_offset_ + static_cast<std::uint64_t>(next - begin),
                                  line_number_);
            }
            if (decoded.status == Decoded::Status::incomplete) {
                carried_size_ = static_cast<std::size_t>(end - next);
                std::copy(next, end, carried_);
                carried_offset_ = chunk_offset_ + static_cast<std::uint64_t>(next - begin);
                scanned_end = next;
                break;
            }
            take_character(decoded.code_point, next, next + decoded.length);
            next += decoded.length;
        }
    }
    if (line_kept_) emit(kept_from_, scanned_end);
    chunk_offset_ += chunk.size();
}

void BlankLineFilter::finish() {
    if (carried_size_ > 0) throw InvalidUtf8(carried_offset_, line_number_);
    // A kept last line without a line end has been emitted already; held whitespace is dropped.
    held_whitespace_.clear();
}

const unsigned char* BlankLineFilter::complete_carried_sequence(const unsigned char* next,
                                                                const unsigned char* end) {
    while (next < end) {
        carried_[carried_size_++] = *next++;
        const Decoded decoded = decode_multibyte(carried_, carried_ + carried_size_);
        if (decoded.status == Decoded::Status::invalid) {
            throw InvalidUtf8(carried_offset_, line_number_);
        }
        if (decoded.status == Decoded::Status::complete) {
            carried_size_ = 0;
            take_character(decoded.code_point, carried_, carried_ + decoded.length);
            // These bytes live in carried_, not in the chunk, so a kept line takes them now.
            if (line_kept_) emit(carried_, carried_ + decoded.length);
            return next;
        }
    }
    return next;
}

void BlankLineFilter::take_character(char32_t code_point, const unsigned char* first,
                                     const unsigned char* last) {
    after_cr_ = false;
    if (line_kept_) return;
    if (is_whitespace(code_point)) {
        held_whitespace_.append(first, last);
        return;
    }
    out_.write(held_whitespace_);
    held_whitespace_.clear();
    line_kept_ = true;
    kept_from_ = first;
}

void BlankLineFilter::end_line(const unsigned char* line_end_position) {
    if (line_kept_) {
        emit(kept_from_, line_end_position);
        out_.write(line_end_);
        line_kept_ = false;
    } else {
        held_whitespace_.clear();
    }
    ++line_number_;
}

void BlankLineFilter::emit(const unsigned char* first, const unsigned char* last) {
    if (first < last) {
        out_.write({reinterpret_cast<const char*>(first), static_cast<std::size_t>(last - first)});
    }
}

}  // namespace limpa
