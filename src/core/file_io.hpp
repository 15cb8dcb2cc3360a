// The filter's two files: every system call checked, failures thrown as std::system_error.
// One implementation per platform: file_io_posix.cpp and file_io_windows.cpp.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "limpa/blank_line_filter.hpp"

namespace limpa::detail {

#ifdef _WIN32
using NativeFile = void*;  // a HANDLE; null when there is none
inline constexpr NativeFile no_file = nullptr;
using NativePath = std::wstring;  // as the system calls take it

// What tells one file from another, and whether it is an ordinary file on a disk.
struct FileStatus {
    std::uint32_t volume_serial_number = 0;
    std::uint64_t file_index = 0;
    bool is_regular = false;
    std::uint64_t size = 0;
};
#else
using NativeFile = int;
inline constexpr NativeFile no_file = -1;
using NativePath = std::string;
using FileStatus = struct stat;
#endif

// Closes without checking, for failure paths only.
void close_quietly(NativeFile file) noexcept;

// An open file; destruction closes it without checking, for failure paths only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(NativeFile fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    [[nodiscard]] NativeFile get() const noexcept { return fd_; }
    // Gives up ownership and returns the descriptor.
    NativeFile release() noexcept;

private:
    NativeFile fd_ = no_file;
};

class SourceFile {
public:
    // Refuses a folder, so that no destination is created for one.
    explicit SourceFile(std::string path);

    // Fills up to buffer.size() bytes; returns 0 at the end of the file.
    std::size_t read(std::span<char> buffer);
    // The same from `offset` on, leaving the position of read() alone; safe from several threads
    // at once. Only for a regular file.
    std::size_t read_at(std::uint64_t offset, std::span<char> buffer);
    void close();

    [[nodiscard]] const FileStatus& status() const noexcept { return status_; }
    // What a regular file holds now; 0 for anything else (a pipe, a device), whose size is not
    // known before it ends.
    [[nodiscard]] std::uint64_t size() const noexcept;

private:
    std::string path_;
    FileDescriptor fd_;
    FileStatus status_{};
};

// Same file by identity, so another spelling, a symbolic link or a hard link all count. Only
// regular files count: a device is simply written. Throws when the destination exists but cannot
// be examined, since writing it blindly could empty the source.
bool names_same_file(const FileStatus& source, const std::string& path);

// A destination, written as the pieces come. In the replacing form the bytes go to a temporary
// file beside the destination, which takes the destination's place only in commit(); if commit()
// is never reached, the temporary file is removed and the destination stays as it was.
class DestinationFile final : public ByteSink {
public:
    // Creates the file, or empties an existing one once no other run holds it (a regular file is
    // locked until the copy ends; a device or a pipe is written as it is).
    static DestinationFile create(std::string path);
    // Refuses a file the user could not write directly. The result takes the owner, permissions
    // and extended attributes of `original`, the file it will replace (on Windows, the file
    // system's replace keeps them), and refuses to change its owner.
    static DestinationFile replacing(std::string path, const FileStatus& original);

    DestinationFile(DestinationFile&& other) noexcept;
    DestinationFile& operator=(DestinationFile&&) = delete;
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;
    ~DestinationFile();

    void write(std::string_view bytes) override;
    // Closes; in the replacing form, syncs first.
    void close();
    // In the replacing form, puts the closed temporary file in the destination's place: the one
    // step that changes the destination, so the caller takes it after everything else worked.
    void commit();

private:
    DestinationFile(std::string path, FileDescriptor fd, NativePath temporary_path,
                    NativePath replaced_path, FileDescriptor replaced_file);

    std::string path_;  // as the caller named it, for messages
    FileDescriptor fd_;
    NativePath temporary_path_;     // empty unless replacing
    NativePath replaced_path_;      // the destination with links resolved, when replacing
    FileDescriptor replaced_file_;  // when replacing, the file replaced, held for its lock
};

}  // namespace limpa::detail
