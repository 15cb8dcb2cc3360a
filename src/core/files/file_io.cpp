// What the filter's files do alike on every platform; the system calls are in file_io_posix.cpp
// and file_io_windows.cpp.
#include "files/file_io.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "limpa/shown_path.hpp"
#include "limpa/user_texts.hpp"

namespace limpa::detail {

std::string quoted_path(std::string_view path) {
    return texts::open_quote + shown_path(path) + texts::close_quote;
}

std::string about_file(std::string_view action, std::string_view path) {
    return std::string(action) + ' ' + quoted_path(path);
}

OwnedFile::OwnedFile(OwnedFile&& other) noexcept : fd_(other.release()) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ != no_file) close_quietly(fd_);
        fd_ = other.release();
    }
    return *this;
}

OwnedFile::~OwnedFile() {
    if (fd_ != no_file) close_quietly(fd_);
}

NativeFile OwnedFile::release() noexcept { return std::exchange(fd_, no_file); }

namespace {

// The last LF in `bytes`, or null. A long line's whole output is searched, so not a byte at a time
// as string_view::rfind does: glibc's memrchr where there is one, elsewhere eight bytes at a time.
const char* last_line_end(std::string_view bytes) noexcept {
#if defined(__GLIBC__)
    return static_cast<const char*>(memrchr(bytes.data(), '\n', bytes.size()));
#else
    constexpr std::uint64_t ones = 0x0101010101010101U;
    constexpr std::uint64_t high_bits = 0x8080808080808080U;
    const char* end = bytes.data() + bytes.size();
    while (end - bytes.data() >= 8) {
        std::uint64_t word;
        std::memcpy(&word, end - 8, 8);
        word ^= ones * '\n';
        if (((word - ones) & ~word & high_bits) != 0) break;  // an LF among these eight bytes
        end -= 8;
    }
    while (end != bytes.data()) {
        if (*--end == '\n') return end;
    }
    return nullptr;
#endif
}

}  // namespace

// Where a failed copy's destination is cut back to: a line end is the only place where every line
// before it is whole, and the output's line ends are its only LF bytes.
void DestinationFile::note_written(std::string_view bytes) noexcept {
    if (const char* last = last_line_end(bytes)) {
        lines_written_ = written_ + static_cast<std::uint64_t>(last - bytes.data()) + 1;
    }
    written_ += bytes.size();
}

bool DestinationFile::keep_lines_written() noexcept {
    if (replaces_source_ || !regular_ || file_.get() == no_file || !lines_known_) return false;
    try {
        if (lines_written_ < written_) cut_to(lines_written_);
        commit();
        return true;
    } catch (...) {
        return false;  // the destination stays as it was, and the first failure is the one told
    }
}

}  // namespace limpa::detail
