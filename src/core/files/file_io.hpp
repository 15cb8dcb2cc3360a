// The filter's two files: every system call checked, failures thrown as std::system_error.
// One implementation per platform: file_io_posix.cpp and file_io_windows.cpp.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "text/byte_sink.hpp"

namespace limpa::detail {

// A path as every message shows it: in quotes, its control characters written out.
std::string quoted_path(std::string_view path);

// The start of every message about a file: `action` and the path, quoted.
std::string about_file(std::string_view action, std::string_view path);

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

// An open file (a descriptor, or on Windows a HANDLE) and its closing: destruction closes it
// without checking, for failure paths only.
class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(NativeFile fd) noexcept : fd_(fd) {}
    OwnedFile(OwnedFile&& other) noexcept;
    OwnedFile& operator=(OwnedFile&& other) noexcept;
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile();

    [[nodiscard]] NativeFile get() const noexcept { return fd_; }
    // Gives up ownership and returns the descriptor.
    NativeFile release() noexcept;

private:
    NativeFile fd_ = no_file;
};

#ifndef _WIN32
// The name a temporary file has in its folder, from when it is given one until it takes the
// destination's place. Destroyed before that, it removes the name, so that no failure on the way
// (one in a constructor too) leaves the file behind; the signal handler is told of the name
// whenever it changes.
class TemporaryName {
public:
    TemporaryName() = default;
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() { remove(); }

    // The file that the name will lead to, known before it has one.
    void identify(const struct stat& file) noexcept;
    // Its name in `folder` from now on; to be called with signals held, as the name is made.
    void take(int folder, std::string name) noexcept;
    // The name has gone with a rename, or another process's cleanup: nothing to remove.
    void let_go() noexcept;
    // Removes the name if it still leads to the file.
    void remove() noexcept;

    [[nodiscard]] bool empty() const noexcept { return name_.empty(); }
    [[nodiscard]] const std::string& name() const noexcept { return name_; }

private:
    int folder_ = -1;
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
#endif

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
    OwnedFile fd_;
    FileStatus status_{};
};

// A destination, opened before anything of it changes, so that whether it is the source itself is
// decided on the file opened (same file by identity, whatever the spelling or link), not on its
// name. A regular file is written to a temporary file beside it (beside the file a symbolic link
// leads to, so the link stays a link) that takes its place only in commit() or
// keep_lines_written(); destroyed before either, it leaves the destination as it was. Unnamed
// until then where the system allows it (Linux: O_TMPFILE; Windows: deleted when closed), so
// that even a forced end leaves nothing behind. On Linux, what a forced end leaves while the
// file has a name is removed by the next run on the same destination. A symbolic link to a
// missing file gets that file as a new one, where the link leads, unless another user could have
// put the link there.
//
// Written directly instead: a device or a pipe, and an existing file whose folder takes no new
// file from this user, whose owner or permissions a new one could not be given, or that is
// mounted over its name; an existing regular file is locked for the length of the copy, so that a
// second run aimed at it fails without touching it.
class DestinationFile final : public ByteSink {
public:
    // Throws, touching nothing, when `path` is the source and `may_replace_source` is false. A
    // new file gets the source's permissions (`source`, less the umask), readable and writable
    // by its owner; one that replaces an existing file keeps that file's owner, permissions and
    // extended attributes, or is refused when they cannot be kept and the file is the source.
    DestinationFile(std::string path, const FileStatus& source, bool may_replace_source);
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;
    ~DestinationFile();

    // After the first failed write, every later one fails the same way: bytes written after a
    // gap would make the file look whole.
    void write(std::string_view bytes) override;

    // Whether bytes may go to any offset (write_at): a regular file, not a device or a pipe.
    [[nodiscard]] bool takes_writes_at_offsets() const noexcept { return regular_; }
    // Reserves the blocks of `size` bytes for a temporary file, which is then that long until
    // cut_to(): writing into blocks already reserved costs the system less than finding them as
    // it goes. False where it is not done: a file written directly, a file system that cannot,
    // or one without the room (the copy may still fit, once blank lines are gone).
    bool preallocate(std::uint64_t size) noexcept;
    // Writes all of `bytes` at `offset`, from any thread, each at offsets of its own, whatever
    // another write at another offset met: the caller cuts the file after a failure. `written`
    // counts the bytes that reached the file as it goes, so that it tells them after a failure
    // too. Until cut_to(), what the file holds is not known to be whole lines, so it is not kept.
    void write_at(std::uint64_t offset, std::string_view bytes, std::size_t& written);
    // Makes the file `size` bytes long, what lies past that gone: after writes at offsets, the
    // end of the last whole line, which keep_lines_written() then keeps.
    void cut_to(std::uint64_t size);

    // Puts the complete result in place and closes it; synced first when it replaces the source.
    void commit();
    // After a failure: cuts what was written back to its last complete line and puts that in
    // place. Not when the destination is the source, which then stays whole, nor for a device or
    // a pipe. True when the destination now holds the lines written before the failure.
    bool keep_lines_written() noexcept;
    // The bytes of the whole lines written, which keep_lines_written() keeps.
    [[nodiscard]] std::uint64_t lines_written() const noexcept { return lines_written_; }

    [[nodiscard]] bool replaces_source() const noexcept { return replaces_source_; }

private:
    void open_existing(OwnedFile existing, const FileStatus& status);
#ifdef _WIN32
    void open_new(const FileStatus& source);
    bool create_temporary(unsigned permissions);
#else
    void open_new(OwnedFile folder, std::string name, const FileStatus& source);
    bool create_temporary(unsigned permissions, struct stat& made);
#endif
    void discard_temporary() noexcept;
    void write_directly(OwnedFile existing, const FileStatus& status);
    void put_in_place();
    void note_written(std::string_view bytes) noexcept;

    std::string path_;     // as the caller named it, for messages
    OwnedFile file_;       // what the bytes go to: the temporary file, or the destination
    OwnedFile replaced_;   // an existing destination that the temporary file replaces
    bool direct_ = false;  // no temporary file: the bytes go straight to the destination
    bool regular_ = true;
    bool replaces_source_ = false;
#ifdef _WIN32
    NativePath final_path_;        // the file replaced or made, links resolved
    NativePath temporary_path_;    // the temporary file, named as it was made
    bool temporary_kept_ = false;  // no longer marked for deletion, and not yet in place
    bool replaces_existing_ = false;
    unsigned long attributes_ = 0;  // what the result is given when it takes its place
#else
    OwnedFile folder_;         // where the temporary file and the destination are
    NativePath final_name_;    // the destination's name in folder_
    TemporaryName temporary_;  // after folder_, so that it is removed while folder_ is open
#endif
    std::uint64_t written_ = 0;
    std::uint64_t lines_written_ = 0;  // bytes up to the last line end written
    int write_error_ = 0;              // errno or GetLastError() of the first failed write in order
    std::atomic<bool> lines_known_ = true;  // lines_written_ is where the file's whole lines end
};

}  // namespace limpa::detail
