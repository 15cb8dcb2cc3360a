// The output buffer the scans share.
#include "text/scan_state.hpp"

#include <cstring>

namespace limpa::detail {

void OutputBuffer::write(std::string_view bytes) {
    if (bytes.empty()) return;  // the buffer may not exist yet, and memcpy wants a real one
    if (size_ + bytes.size() > room() && !make_room(bytes.size())) {
        sink_.write(bytes);
        return;
    }
    std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void OutputBuffer::write_line_end(std::string_view line_end) {
    if (size_ + line_end.size() > room() && !make_room(line_end.size())) {
        sink_.write(line_end);
        return;
    }
    for (const char byte : line_end) buffer_[size_++] = byte;
}

// The buffer is made whole when it is first needed: the system backs it with memory only where it
// is written, so a small input still costs little, and nothing is copied as it would be in a
// buffer that grows.
bool OutputBuffer::make_room(std::size_t size) {
    if (size_ + size > capacity) {
        flush();
        if (size >= capacity) return false;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(capacity);
    return true;
}

void OutputBuffer::flush() {
    if (size_ == 0) return;
    buffer_ = sink_.write_gathered(std::move(buffer_), size_, capacity);
    size_ = 0;
}

}  // namespace limpa::detail
