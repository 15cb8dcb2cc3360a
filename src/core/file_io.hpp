// The filter's two files: every system call checked, failures thrown as std::system_error.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "limpa/blank_line_filter.hpp"

namespace limpa::detail {

// An open descriptor; destruction closes it without checking, for failure paths only.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    [[nodiscard]] int get() const noexcept { return fd_; }
    // Gives up ownership and returns the descriptor.
    int release() noexcept;

private:
    int fd_ = -1;
};

class SourceFile {
public:
    // Refuses a folder, so that no destination is created for one.
    explicit SourceFile(std::string path);

    // Fills up to buffer.size() bytes; returns 0 at the end of the file.
    std::size_t read(std::span<char> buffer);
    void close();

    [[nodiscard]] const struct stat& status() const noexcept { return status_; }

private:
    std::string path_;
    FileDescriptor fd_;
    struct stat status_ {};
};

// Same file by identity, so another spelling, a symbolic link or a hard link all count. Only
// regular files count: a device is simply written. Throws when the destination exists but cannot
// be examined, since writing it blindly could empty the source.
bool names_same_file(const struct stat& source, const std::string& path);

// A destination, written as the pieces come. In the replacing form the bytes go to a temporary
// file beside the destination, which takes the destination's place only in commit(); if commit()
// is never reached, the temporary file is removed and the destination stays as it was.
class DestinationFile final : public ByteSink {
public:
    // Creates the file, or empties an existing one.
    static DestinationFile create(std::string path);
    // Takes the owner and permissions of `original`, the file it will replace.
    static DestinationFile replacing(std::string path, const struct stat& original);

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
    DestinationFile(std::string path, FileDescriptor fd, std::string temporary_path,
                    std::string replaced_path);

    std::string path_;  // as the caller named it, for messages
    FileDescriptor fd_;
    std::string temporary_path_;  // empty unless replacing
    std::string replaced_path_;   // the destination with links resolved, when replacing
};

}  // namespace limpa::detail
