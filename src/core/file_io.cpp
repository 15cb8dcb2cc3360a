// What the filter's files do alike on every platform; the system calls are in file_io_posix.cpp
// and file_io_windows.cpp.
#include "file_io.hpp"

#include <utility>

namespace limpa::detail {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ != no_file) close_quietly(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ != no_file) close_quietly(fd_);
}

NativeFile FileDescriptor::release() noexcept { return std::exchange(fd_, no_file); }

DestinationFile::DestinationFile(DestinationFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      temporary_path_(std::exchange(other.temporary_path_, {})),
      replaced_path_(std::move(other.replaced_path_)),
      replaced_file_(std::move(other.replaced_file_)) {}

}  // namespace limpa::detail
