// What the filter's files do alike on every platform; the system calls are in file_io_posix.cpp
// and file_io_windows.cpp.
#include "file_io.hpp"

#include <utility>

namespace limpa::detail {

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

// Where a failed copy's destination is cut back to: a line end is the only place where every line
// before it is whole, and the output's line ends are its only LF bytes.
void DestinationFile::note_written(std::string_view bytes) noexcept {
    if (const std::size_t last = bytes.rfind('\n'); last != std::string_view::npos) {
        lines_written_ = written_ + last + 1;
    }
    written_ += bytes.size();
}

}  // namespace limpa::detail
