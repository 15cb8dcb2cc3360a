// POSIX implementation of the filter's files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "files/file_io.hpp"
#include "files/posix/posix_calls.hpp"
#include "files/posix/system_calls.hpp"
#include "files/unfinished_file.hpp"
#include "limpa/interruption.hpp"
#include "limpa/user_texts.hpp"

namespace limpa::detail {

namespace {

// The folder part of a path and its last component: "." for a bare name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

UnfinishedFile<char, 128> unfinished_file;  // the names are this program's own, and short

constexpr std::string_view create_action = "não foi possível criar o arquivo de destino";

// Locks a destination for the length of the copy, so that another run aimed at it fails instead
// of mixing its lines into these.
void keep_other_runs_out(int fd, const std::string& path) {
    if (system_calls().lock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
        // Only readers hold it when a shared lock can still be had.
        if (system_calls().lock(fd, LOCK_SH | LOCK_NB) == 0) {
            throw std::runtime_error(about_file(create_action, path) + ": " +
                                     texts::another_program_reads);
        }
        throw std::runtime_error(about_file(create_action, path) + ": " +
                                 texts::another_program_writes);
    }
    // A file system without locks (some network shares) still takes the copy, unguarded.
    if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
        throw_file_error(errno, create_action, path);
    }
}

constexpr std::string_view copy_attributes_action =
    "não foi possível copiar os atributos estendidos do arquivo de destino";

// Asks the system again while a value grows between asking its size and reading it.
template <typename Read>
std::vector<char> read_sized(Read read, const std::string& path) {
    for (;;) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) throw_file_error(errno, copy_attributes_action, path);
        std::vector<char> bytes(static_cast<std::size_t>(size));
        if (size == 0) return bytes;
        const ssize_t read_size = read(bytes.data(), bytes.size());
        if (read_size >= 0) {
            bytes.resize(static_cast<std::size_t>(read_size));
            return bytes;
        }
        if (errno != ERANGE) throw_file_error(errno, copy_attributes_action, path);
    }
}

// Gives the file open as `to` every extended attribute of `from`, its ACLs among them: without
// them the cleaned file would lose its labels and, with an ACL gone, could open itself wider
// to its group. What the system labels by its own rules (security.*) it may keep to itself.
void copy_attributes(int from, int to, const std::string& path) {
    const std::vector<char> names = read_sized(
        [&](char* buffer, std::size_t size) {
            const ssize_t listed = system_calls().list_attributes(from, buffer, size);
            // A file system without attributes has none to copy.
            return listed < 0 && (errno == ENOTSUP || errno == ENOSYS) ? 0 : listed;
        },
        path);
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const std::vector<char> value = read_sized(
            [&](char* buffer, std::size_t size) {
                return system_calls().get_attribute(from, name, buffer, size);
            },
            path);
        if (system_calls().set_attribute(to, name, value.data(), value.size(), 0) != 0) {
            if (std::string_view(name).starts_with("security.") &&
                (errno == EPERM || errno == ENOTSUP)) {
                continue;
            }
            throw_file_error(errno, copy_attributes_action, path);
        }
    }
}

}  // namespace

// Past the seam: a close whose outcome nobody looks at has no failure to test.
void close_quietly(NativeFile file) noexcept { ::close(file); }

SourceFile::SourceFile(std::string path) : path_(std::move(path)) {
    constexpr std::string_view action = "não foi possível abrir o arquivo de origem";
    fd_ = OwnedFile(system_calls().open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd_.get() < 0 || system_calls().fstat(fd_.get(), &status_) != 0)
        throw_file_error(errno, action, path_);
    if (S_ISDIR(status_.st_mode)) throw_file_error(EISDIR, action, path_);
}

std::size_t SourceFile::read(std::span<char> buffer) {
    const ssize_t count =
        retrying([&] { return system_calls().read(fd_.get(), buffer.data(), buffer.size()); });
    if (count < 0) throw_file_error(errno, "não foi possível ler o arquivo de origem", path_);
    return static_cast<std::size_t>(count);
}

std::size_t SourceFile::read_at(std::uint64_t offset, std::span<char> buffer) {
    const ssize_t count = retrying([&] {
        return system_calls().read_at(fd_.get(), buffer.data(), buffer.size(),
                                      static_cast<off_t>(offset));
    });
    if (count < 0) throw_file_error(errno, "não foi possível ler o arquivo de origem", path_);
    return static_cast<std::size_t>(count);
}

std::uint64_t SourceFile::size() const noexcept {
    return S_ISREG(status_.st_mode) ? static_cast<std::uint64_t>(status_.st_size) : 0;
}

void SourceFile::close() {
    if (system_calls().close(fd_.release()) != 0) {
        throw_file_error(errno, "não foi possível fechar o arquivo de origem", path_);
    }
}

namespace {

bool same_file(const struct stat& one, const struct stat& other) noexcept {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A temporary file's name is one of a few kept for each destination, so that the next run on it
// knows where a forced end may have left one (a SIGKILL while it had a name) and removes it. Only
// when all of them are held by runs still going, or by files nobody may remove, does a run take a
// name that no later run looks for.
constexpr unsigned kept_names = 8;
constexpr unsigned last_attempt = kept_names + 16;

std::string temporary_name(std::string_view destination_name, unsigned attempt) {
    // FNV-1a: a short, fixed mark of the destination's name, which may be long.
    std::uint64_t mark = 0xcbf29ce484222325U;
    for (const char byte : destination_name) {
        mark = (mark ^ static_cast<unsigned char>(byte)) * 0x100000001b3U;
    }
    char name[96];
    if (attempt < kept_names) {
        std::snprintf(name, sizeof name, ".limpa-linhas-%016llx-%u",
                      static_cast<unsigned long long>(mark), attempt);
    } else {
        static std::atomic<unsigned> count = 0;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::snprintf(name, sizeof name, ".limpa-linhas-%016llx-%x-%llx-%x",
                      static_cast<unsigned long long>(mark), static_cast<unsigned>(::getpid()),
                      static_cast<unsigned long long>(now), count.fetch_add(1));
    }
    return name;
}

// The lock that a run holds on its temporary file for as long as the file has a name: what tells
// a later run's cleanup that the file is not a leftover. False when another process holds it; a
// file system without locks cannot tell, and the file goes unguarded.
bool lock_temporary(int fd) noexcept {
    return system_calls().lock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// Removes what a forced end of an earlier run on this destination left: a file under one of the
// destination's temporary names that no process holds locked. Only a plain file with that one
// name, opened without following links; whatever fails is left alone, as nothing here is the
// copy's own work.
void remove_leftovers(int folder, std::string_view destination_name) {
    for (unsigned attempt = 0; attempt < kept_names; ++attempt) {
        const std::string name = temporary_name(destination_name, attempt);
        struct stat named {};
        if (system_calls().stat_at(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || named.st_nlink != 1) {
            continue;
        }
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        // Opened for writing where it can be, as a network file system's locks need.
        OwnedFile leftover(system_calls().open_at(folder, name.c_str(), O_WRONLY | flags, 0));
        if (leftover.get() < 0 && errno == EACCES) {
            leftover = OwnedFile(system_calls().open_at(folder, name.c_str(), O_RDONLY | flags, 0));
        }
        struct stat opened {};
        if (leftover.get() < 0 || system_calls().fstat(leftover.get(), &opened) != 0 ||
            !same_file(opened, named) ||
            system_calls().lock(leftover.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        if (system_calls().stat_at(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(named, opened)) {
            system_calls().unlink_at(folder, name.c_str(), 0);
        }
    }
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The errors of a file system or a folder that takes no new file from this user.
bool is_refusal(int error) noexcept { return error == EACCES || error == EPERM || error == EROFS; }

// The errors of a file system that keeps no owners or permissions of its own (FAT through FUSE):
// what such a file has is what the file system gives every file.
bool is_unsupported(int error) noexcept {
    return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// A folder opened only to name files in it: renaming through it stays in that folder even if a
// name on the way there is changed meanwhile, and a path longer than the system takes whole
// still works. `path` is relative to `base`, unless it is absolute.
int open_folder(int base, const std::string& path) {
#ifdef O_PATH
    return system_calls().open_at(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
#else
    return system_calls().open_at(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
#endif
}

constexpr std::string_view resolve_action = texts::locate_destination;

// Where the destination's bytes end up: the folder and name of the file itself, after the links
// that the last component may be, so that a link stays a link.
struct Place {
    OwnedFile folder;
    std::string folder_path;  // for messages, as the user and the links spell it
    std::string name;
    bool exists = false;  // a file (not a link) has the name
    struct stat status {};
    // No link on the way could have been put there by another user: each is the user's own, or
    // in a folder nobody else may write.
    bool links_trusted = true;
};

// The rule the kernel applies to links in sticky folders (protected_symlinks), for a folder that
// anyone else may write: a user with write access to it, or its owner, could have made the link.
bool link_is_trusted(int folder, const struct stat& link) {
    const uid_t user = ::geteuid();
    if (link.st_uid == user) return true;
    struct stat holder {};
    if (system_calls().fstat(folder, &holder) != 0) return false;
    const bool others_may_write = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                                  (holder.st_uid != user && holder.st_uid != 0);
    return !others_may_write;
}

// What a link holds; false, errno set, when it cannot be read.
bool read_link(int folder, const std::string& name, std::string& target) {
    target.assign(PATH_MAX, '\0');
    const ssize_t size =
        system_calls().read_link(folder, name.c_str(), target.data(), target.size());
    if (size < 0) return false;
    if (static_cast<std::size_t>(size) == target.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.resize(static_cast<std::size_t>(size));
    return true;
}

// `shown` is the path as the user gave it, for messages.
Place find_place(const std::string& path, std::string_view action, const std::string& shown) {
    Place place;
    std::tie(place.folder_path, place.name) = split_path(path);
    for (int links = 0;; ++links) {
        if (place.name.empty() || place.name == "." || place.name == "..") {
            throw_file_error(EISDIR, action, shown);
        }
        if (place.folder.get() == no_file) {
            place.folder = OwnedFile(open_folder(AT_FDCWD, place.folder_path));
            if (place.folder.get() < 0) throw_file_error(errno, action, shown);
        }
        struct stat named {};
        if (system_calls().stat_at(place.folder.get(), place.name.c_str(), &named,
                                   AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) throw_file_error(errno, action, shown);
            return place;
        }
        if (!S_ISLNK(named.st_mode)) {
            place.exists = true;
            place.status = named;
            return place;
        }
        if (links == 40) throw_file_error(ELOOP, action, shown);
        place.links_trusted = place.links_trusted && link_is_trusted(place.folder.get(), named);
        std::string target;
        if (!read_link(place.folder.get(), place.name, target)) {
            throw_file_error(errno, action, shown);
        }
        auto [target_folder, target_name] = split_path(target);
        // Found from the link's own folder, as the kernel finds it.
        if (target_folder != ".") {
            OwnedFile next(open_folder(place.folder.get(), target_folder));
            if (next.get() < 0) throw_file_error(errno, action, shown);
            place.folder = std::move(next);
            place.folder_path = target_folder.starts_with('/') || place.folder_path == "."
                                    ? target_folder
                                    : place.folder_path + '/' + target_folder;
        }
        place.name = std::move(target_name);
    }
}

}  // namespace

void TemporaryName::identify(const struct stat& file) noexcept {
    device_ = file.st_dev;
    inode_ = file.st_ino;
}

void TemporaryName::take(int folder, std::string name) noexcept {
    folder_ = folder;
    name_ = std::move(name);
    unfinished_file.remember(folder_, name_, device_, inode_);
}

void TemporaryName::let_go() noexcept {
    unfinished_file.forget();
    name_.clear();
}

void TemporaryName::remove() noexcept {
    if (name_.empty()) return;
    const HeldSignals held;
    struct stat named {};
    if (system_calls().stat_at(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == device_ && named.st_ino == inode_) {
        system_calls().unlink_at(folder_, name_.c_str(), 0);
    }
    let_go();
}

namespace {

// Opens an existing destination. A lease that another program holds on it (a file server's
// oplock or delegation) makes the non-blocking open fail at once: then it waits, as cp does, for
// the holder to let go, which the kernel forces after its lease-break-time; a signal ends the
// wait as it ends the program.
int open_destination(const std::string& path, int flags) {
    const int fd = system_calls().open(path.c_str(), flags, 0);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    return retrying([&] { return system_calls().open(path.c_str(), flags & ~O_NONBLOCK, 0); });
}

[[noreturn]] void refuse_unwritable(const std::string& path) {
    const int error = errno;
    struct stat named {};
    if (system_calls().stat_at(AT_FDCWD, path.c_str(), &named, 0) == 0) {
        if (S_ISSOCK(named.st_mode)) {
            throw std::runtime_error(about_file(create_action, path) + ": " +
                                     texts::destination_is_socket);
        }
        if (S_ISFIFO(named.st_mode)) {
            throw std::runtime_error(about_file(create_action, path) + ": " +
                                     texts::fifo_without_reader);
        }
    }
    throw_file_error(error, create_action, path);
}

// A file that is a mount point of its own (bind-mounted over this name, as containers do) cannot
// be renamed over; it is written in place instead, as cp writes it.
bool is_mount_point(int fd) {
    struct statx status {};
    if (system_calls().stat_extended(fd, "", AT_EMPTY_PATH, 0, &status) != 0) return false;
    return (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace

DestinationFile::DestinationFile(std::string path, const FileStatus& source,
                                 bool may_replace_source)
    : path_(std::move(path)) {
    // Not emptied on opening: it may be the source, or another run's, and must be left whole.
    // Non-blocking only while it opens, so that a FIFO that nobody reads fails now instead of
    // waiting for a reader for ever.
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    OwnedFile existing(open_destination(path_, flags));
    // Missing, or a symbolic link to a missing file: a new file, made where the link leads, so
    // that the link stays a link. Made there meanwhile, it is opened as any existing file.
    for (int attempt = 0; existing.get() < 0 && errno == ENOENT && attempt < 3; ++attempt) {
        Place place = find_place(path_, create_action, path_);
        if (!place.exists) {
            if (!place.links_trusted) {
                throw std::runtime_error(about_file(create_action, path_) + ": " +
                                         texts::untrusted_link);
            }
            open_new(std::move(place.folder), std::move(place.name), source);
            return;
        }
        existing = OwnedFile(open_destination(path_, flags));
    }
    if (existing.get() < 0) {
        if (errno == ENXIO) refuse_unwritable(path_);
        throw_file_error(errno, create_action, path_);
    }
    struct stat status {};
    if (system_calls().fstat(existing.get(), &status) != 0) {
        throw_file_error(errno, create_action, path_);
    }
    const int open_flags = system_calls().file_control(existing.get(), F_GETFL, 0);
    if (open_flags < 0 ||
        system_calls().file_control(existing.get(), F_SETFL, open_flags & ~O_NONBLOCK) != 0) {
        throw_file_error(errno, create_action, path_);
    }
    if (!S_ISREG(status.st_mode)) {
        // A device or a pipe is simply written, as it comes.
        regular_ = false;
        direct_ = true;
        file_ = std::move(existing);
        return;
    }
    replaces_source_ = S_ISREG(source.st_mode) && same_file(status, source);
    if (replaces_source_ && !may_replace_source) {
        throw std::runtime_error(about_file(create_action, path_) + ": " +
                                 texts::destination_links_to_source);
    }
    keep_other_runs_out(existing.get(), path_);
    open_existing(std::move(existing), status);
}

// A new file, made unnamed in the folder it goes to.
void DestinationFile::open_new(OwnedFile folder, std::string name, const FileStatus& source) {
    folder_ = std::move(folder);
    final_name_ = std::move(name);
    // Never more open than the source, whatever it is (a FIFO, a device), as cp makes it.
    struct stat made {};
    if (!create_temporary((source.st_mode & 0777) | 0600, made)) {
        throw_file_error(errno, create_action, path_);
    }
    // Its owner may always read and write it, so that the next run can replace it, whatever the
    // umask or the folder's default ACL took away.
    if ((made.st_mode & 0600) != 0600 &&
        system_calls().fchmod(file_.get(), (made.st_mode & 07777) | 0600) != 0) {
        throw_file_error(errno, "não foi possível ajustar as permissões do arquivo temporário",
                         path_);
    }
}

// An existing regular file, replaced by a temporary file beside the file itself.
void DestinationFile::open_existing(OwnedFile existing, const FileStatus& status) {
    // The file that was opened, found by its descriptor rather than by the name again, which may
    // lead elsewhere by now; without /proc, or past the length of path the system takes whole,
    // by the name, which must lead to that file still.
    std::string opened_path;
    Place place = read_link(AT_FDCWD, descriptor_path(existing.get()), opened_path) &&
                          opened_path.starts_with('/')
                      ? find_place(opened_path, resolve_action, path_)
                      : find_place(path_, resolve_action, path_);
    if (!place.exists || !same_file(place.status, status)) {
        throw std::runtime_error(about_file(resolve_action, path_) + ": " +
                                 texts::swapped_while_opened);
    }
    folder_ = std::move(place.folder);
    final_name_ = std::move(place.name);

    if (is_mount_point(existing.get())) {
        if (replaces_source_) {
            throw std::runtime_error(about_file(create_action, path_) + ": " + texts::bind_mounted);
        }
        write_directly(std::move(existing), status);
        return;
    }
    struct stat made {};
    if (!create_temporary(0600, made)) {
        // In a folder of someone else's, a file the user may write is still written, directly.
        if (!replaces_source_ && is_refusal(errno)) {
            write_directly(std::move(existing), status);
            return;
        }
        throw_file_error(errno, "não foi possível criar um arquivo temporário na pasta",
                         place.folder_path);
    }
    // The result keeps the file's owner and group, or is not made that way: a user allowed to
    // write another's file must not become its owner by cleaning it. Owner first, since a change
    // of owner clears the set-user-ID and set-group-ID bits. A file system that keeps no owners
    // has given the new file the same ones.
    if (system_calls().fchown(file_.get(), status.st_uid, status.st_gid) != 0 &&
        !(is_unsupported(errno) && made.st_uid == status.st_uid && made.st_gid == status.st_gid)) {
        if (!replaces_source_ && is_unsupported(errno)) {
            discard_temporary();
            write_directly(std::move(existing), status);
            return;
        }
        throw_file_error(errno, "não foi possível manter o dono do arquivo de destino", path_);
    }
    if (system_calls().fchmod(file_.get(), status.st_mode & 07777) != 0 &&
        !(is_unsupported(errno) && (made.st_mode & 07777) == (status.st_mode & 07777))) {
        if (!replaces_source_ && is_unsupported(errno)) {
            discard_temporary();
            write_directly(std::move(existing), status);
            return;
        }
        throw_file_error(errno, "não foi possível ajustar as permissões do arquivo temporário",
                         path_);
    }
    copy_attributes(existing.get(), file_.get(), path_);
    replaced_ = std::move(existing);
}

// False, errno set, when the folder takes no temporary file. `made` is what it was made as.
bool DestinationFile::create_temporary(unsigned permissions, struct stat& made) {
    remove_leftovers(folder_.get(), final_name_);
#ifdef O_TMPFILE
    // Unnamed until the end, so that nothing is left however the run ends; it is named through
    // /proc, without which it could not be.
    file_ = OwnedFile(
        system_calls().open_at(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions));
    if (file_.get() >= 0) {
        if (system_calls().stat_at(AT_FDCWD, descriptor_path(file_.get()).c_str(), &made, 0) == 0) {
            // Locked before it has a name, so that it never has one unlocked.
            lock_temporary(file_.get());
            temporary_.identify(made);
            return true;
        }
        file_ = OwnedFile();
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;
    }
#endif
    // A file system without unnamed files: a hidden name from the start, which the signal handler
    // knows as soon as it exists.
    for (unsigned attempt = 0;; ++attempt) {
        std::string name = temporary_name(final_name_, attempt);
        const HeldSignals held;
        file_ = OwnedFile(system_calls().open_at(
            folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
        if (file_.get() < 0) {
            if (errno != EEXIST || attempt == last_attempt) return false;
            continue;
        }
        if (system_calls().fstat(file_.get(), &made) != 0) {
            const int error = errno;
            system_calls().unlink_at(folder_.get(), name.c_str(), 0);
            file_ = OwnedFile();
            errno = error;
            return false;
        }
        temporary_.identify(made);
        temporary_.take(folder_.get(), std::move(name));
        // Another run's cleanup may have taken the name in the moment between its making and its
        // lock, or hold it now: then another name, and the cleanup removes this one.
        if (lock_temporary(file_.get())) {
            struct stat named {};
            if (system_calls().stat_at(folder_.get(), temporary_.name().c_str(), &named,
                                       AT_SYMLINK_NOFOLLOW) == 0
                    ? same_file(named, made)
                    : errno != ENOENT) {
                return true;
            }
        }
        temporary_.let_go();
        if (attempt == last_attempt) {
            errno = EEXIST;
            return false;
        }
    }
}

void DestinationFile::discard_temporary() noexcept {
    file_ = OwnedFile();
    temporary_.remove();
}

// Emptied only now that no other run holds it. An empty file is left alone: on ext4 a truncation
// makes closing the file start its writeback in this process, which doubled the system time of
// a fresh copy.
void DestinationFile::write_directly(OwnedFile existing, const FileStatus& status) {
    direct_ = true;
    file_ = std::move(existing);
    if (status.st_size != 0 && system_calls().truncate(file_.get(), 0) != 0) {
        throw_file_error(errno, create_action, path_);
    }
}

DestinationFile::~DestinationFile() { discard_temporary(); }

// The filter hands over its output in large pieces already; a second buffer would only copy it.
void DestinationFile::write(std::string_view bytes) {
    constexpr std::string_view action = "não foi possível gravar o arquivo de destino";
    if (write_error_ != 0) throw_file_error(write_error_, action, path_);
    const std::size_t written = write_all(file_.get(), bytes);
    note_written(bytes.substr(0, written));
    if (written < bytes.size()) {
        write_error_ = errno;
        throw_file_error(write_error_, action, path_);
    }
}

bool DestinationFile::preallocate(std::uint64_t size) noexcept {
    if (direct_ || size == 0) return false;
    if (system_calls().allocate(file_.get(), 0, static_cast<off_t>(size)) != 0) return false;
    lines_known_ = false;
    return true;
}

void DestinationFile::write_at(std::uint64_t offset, std::string_view bytes, std::size_t& written) {
    constexpr std::string_view action = "não foi possível gravar o arquivo de destino";
    lines_known_.store(false, std::memory_order_relaxed);
    written = 0;
    while (written < bytes.size()) {
        const ssize_t count = retrying([&] {
            return system_calls().write_at(file_.get(), bytes.data() + written,
                                           bytes.size() - written,
                                           static_cast<off_t>(offset + written));
        });
        if (count < 0) throw_file_error(errno, action, path_);
        written += static_cast<std::size_t>(count);
    }
}

void DestinationFile::cut_to(std::uint64_t size) {
    lines_known_ = false;
    if (system_calls().truncate(file_.get(), static_cast<off_t>(size)) != 0) {
        throw_file_error(errno, "não foi possível gravar o arquivo de destino", path_);
    }
    written_ = lines_written_ = size;
    lines_known_ = true;
}

void DestinationFile::commit() {
    constexpr std::string_view close_action = "não foi possível fechar o arquivo de destino";
    if (direct_) {
        if (system_calls().close(file_.release()) != 0)
            throw_file_error(errno, close_action, path_);
        return;
    }
    if (replaces_source_ && system_calls().fsync(file_.get()) != 0) {
        throw_file_error(errno, "não foi possível gravar o arquivo de destino", path_);
    }
    constexpr std::string_view action = "não foi possível substituir o arquivo de destino";
    // An unnamed file is named through its descriptor, in the folder it was made in; the signal
    // handler learns the name in the same breath.
    for (unsigned attempt = 0; temporary_.empty(); ++attempt) {
        std::string name = temporary_name(final_name_, attempt);
        const HeldSignals held;
        if (system_calls().link_at(AT_FDCWD, descriptor_path(file_.get()).c_str(), folder_.get(),
                                   name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary_.take(folder_.get(), std::move(name));
        } else if (errno != EEXIST || attempt == last_attempt) {
            throw_file_error(errno, action, path_);
        }
    }
    // Closed before the rename, so that a failure to close leaves the destination as it was; the
    // lock stays with a second descriptor until the file has its place.
    const OwnedFile lock_holder(system_calls().file_control(file_.get(), F_DUPFD_CLOEXEC, 0));
    if (lock_holder.get() < 0) throw_file_error(errno, close_action, path_);
    if (system_calls().close(file_.release()) != 0 ||
        (replaced_.get() != no_file && system_calls().close(replaced_.release()) != 0)) {
        throw_file_error(errno, close_action, path_);
    }
    put_in_place();
}

// The one step that changes the destination, taken after everything else worked.
void DestinationFile::put_in_place() {
    constexpr std::string_view action = "não foi possível substituir o arquivo de destino";
    const HeldSignals held;
    if (system_calls().rename_at(folder_.get(), temporary_.name().c_str(), folder_.get(),
                                 final_name_.c_str()) != 0) {
        throw_file_error(errno, action, path_);
    }
    temporary_.let_go();
}

}  // namespace limpa::detail

namespace limpa {

// Removes only the file the name was given to: after a rename, another run may have taken the
// name for a file of its own.
void remove_unfinished_file() noexcept {
    decltype(detail::unfinished_file)::Snapshot unfinished;
    if (!detail::unfinished_file.read(unfinished)) return;
    struct stat named {};
    if (::fstatat(unfinished.folder, unfinished.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<std::uint64_t>(named.st_dev) == unfinished.device &&
        static_cast<std::uint64_t>(named.st_ino) == unfinished.inode) {
        ::unlinkat(unfinished.folder, unfinished.name, 0);
    }
}

}  // namespace limpa
