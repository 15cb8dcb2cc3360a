// POSIX implementation of the filter's files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "files/file_io.hpp"
#include "files/posix/posix_calls.hpp"
#include "files/posix/system_calls.hpp"
#include "files/unfinished_file.hpp"
#include "limpa/interruption.hpp"

namespace limpa::detail {

namespace {

// The folder part of a path and its last component: "." for a bare name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

UnfinishedFile<char, 4096> unfinished_file;

constexpr std::string_view create_action = "não foi possível criar o arquivo de destino";

// Locks a destination for the length of the copy, so that another run aimed at it fails instead
// of mixing its lines into these.
void keep_other_runs_out(int fd, const std::string& path) {
    if (system_calls().lock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
        throw std::runtime_error(about_file(create_action, path) +
                                 ": outro processo está gravando este arquivo agora");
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
            return listed < 0 && (errno == ENOTSUP) ? 0 : listed;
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

// A name for a temporary file that no other run picks at the same moment; taken with O_EXCL or
// linkat, which refuse a name in use, so a clash only costs another try.
std::string temporary_name() {
    static std::atomic<unsigned> count = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    char name[64];
    std::snprintf(name, sizeof name, ".limpa-linhas-%x-%llx-%x", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned long long>(now), count.fetch_add(1));
    return name;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The errors of a file system or a folder that takes no new file from this user.
bool is_refusal(int error) noexcept { return error == EACCES || error == EPERM || error == EROFS; }

// A folder opened only to name files in it: renaming through it stays in that folder even if
// a name on the way there is changed meanwhile.
int open_folder(const std::string& path) {
#ifdef O_PATH
    return system_calls().open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
#else
    return system_calls().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
#endif
}

}  // namespace

DestinationFile::DestinationFile(std::string path, const FileStatus& source,
                                 bool may_replace_source)
    : path_(std::move(path)) {
    // Not emptied on opening: it may be the source, or another run's, and must be left whole.
    // Non-blocking only while it opens, so that a FIFO that nobody reads fails now instead of
    // waiting for a reader for ever.
    constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    OwnedFile existing(system_calls().open(path_.c_str(), flags, 0));
    if (existing.get() < 0 && errno == ENOENT) {
        // A symbolic link to a missing file: the file is made where the link leads, empty, so
        // that the link stays a link.
        struct stat link {};
        if (system_calls().stat_at(AT_FDCWD, path_.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link.st_mode)) {
            open_new(source);
            return;
        }
        existing = OwnedFile(system_calls().open(path_.c_str(), flags | O_CREAT, 0666));
    }
    if (existing.get() < 0) {
        if (errno == ENXIO) {
            throw std::runtime_error(about_file(create_action, path_) +
                                     ": é um FIFO que nenhum programa está lendo");
        }
        throw_file_error(errno, create_action, path_);
    }
    struct stat status {};
    if (system_calls().fstat(existing.get(), &status) != 0) {
        throw_file_error(errno, create_action, path_);
    }
    ::fcntl(existing.get(), F_SETFL, ::fcntl(existing.get(), F_GETFL) & ~O_NONBLOCK);
    if (!S_ISREG(status.st_mode)) {
        // A device or a pipe is simply written, as it comes.
        regular_ = false;
        direct_ = true;
        file_ = std::move(existing);
        return;
    }
    replaces_source_ = S_ISREG(source.st_mode) && same_file(status, source);
    if (replaces_source_ && !may_replace_source) {
        throw std::runtime_error(about_file(create_action, path_) +
                                 ": o destino é o próprio arquivo de origem, por um link; o "
                                 "arquivo de origem não foi alterado");
    }
    keep_other_runs_out(existing.get(), path_);
    open_existing(std::move(existing), status);
}

// A new file, made unnamed in the destination's folder.
void DestinationFile::open_new(const FileStatus& source) {
    auto [folder, name] = split_path(path_);
    if (name.empty() || name == "." || name == "..") throw_file_error(EISDIR, create_action, path_);
    folder_ = OwnedFile(open_folder(folder));
    if (folder_.get() < 0) throw_file_error(errno, create_action, path_);
    final_name_ = std::move(name);
    // Never more open than the source, as cp makes it; its owner may always replace it, as the
    // next run on the same source does.
    const unsigned permissions = (S_ISREG(source.st_mode) ? source.st_mode & 0777 : 0666) | 0600;
    if (!create_temporary(permissions)) throw_file_error(errno, create_action, path_);
}

// An existing regular file, replaced by a temporary file beside the file itself.
void DestinationFile::open_existing(OwnedFile existing, const FileStatus& status) {
    // The file that was opened, found by its descriptor rather than by the name again, which may
    // lead elsewhere by now; without /proc, by the name, checked to lead to that file still.
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        system_calls().realpath(descriptor_path(existing.get()).c_str(), nullptr), &std::free);
    std::string file_path;
    if (resolved) {
        file_path = resolved.get();
    } else {
        const std::unique_ptr<char, decltype(&std::free)> by_name(
            system_calls().realpath(path_.c_str(), nullptr), &std::free);
        if (!by_name) {
            throw_file_error(errno, "não foi possível resolver o caminho de destino", path_);
        }
        file_path = by_name.get();
    }
    auto [folder, name] = split_path(file_path);
    folder_ = OwnedFile(open_folder(folder));
    if (folder_.get() < 0) {
        throw_file_error(errno, "não foi possível resolver o caminho de destino", path_);
    }
    struct stat named {};
    if (system_calls().stat_at(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        throw_file_error(errno, "não foi possível resolver o caminho de destino", path_);
    }
    if (!same_file(named, status)) {
        throw std::runtime_error(
            about_file("não foi possível resolver o caminho de destino", path_) +
            ": o arquivo foi trocado por outro enquanto era aberto");
    }
    final_name_ = std::move(name);

    if (!create_temporary(0600)) {
        // In a folder of someone else's, a file the user may write is still written, directly.
        if (!replaces_source_ && is_refusal(errno)) {
            write_directly(std::move(existing), status);
            return;
        }
        throw_file_error(errno, "não foi possível criar um arquivo temporário na pasta", folder);
    }
    // The result keeps the file's owner and group, or is not made that way: a user allowed to
    // write another's file must not become its owner by cleaning it. Owner first, since a change
    // of owner clears the set-user-ID and set-group-ID bits.
    if (system_calls().fchown(file_.get(), status.st_uid, status.st_gid) != 0) {
        if (!replaces_source_ && errno == EPERM) {
            discard_temporary();
            write_directly(std::move(existing), status);
            return;
        }
        throw_file_error(errno, "não foi possível manter o dono do arquivo de destino", path_);
    }
    if (system_calls().fchmod(file_.get(), status.st_mode & 07777) != 0) {
        throw_file_error(errno, "não foi possível ajustar as permissões do arquivo temporário",
                         path_);
    }
    copy_attributes(existing.get(), file_.get(), path_);
    replaced_ = std::move(existing);
}

// False, errno set, when the folder takes no temporary file.
bool DestinationFile::create_temporary(unsigned permissions) {
#ifdef O_TMPFILE
    // Unnamed until the end, so that nothing is left however the run ends; it is named through
    // /proc, without which it could not be.
    file_ = OwnedFile(
        system_calls().open_at(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions));
    if (file_.get() >= 0) {
        struct stat reachable {};
        if (system_calls().stat_at(AT_FDCWD, descriptor_path(file_.get()).c_str(), &reachable, 0) ==
            0) {
            return true;
        }
        file_ = OwnedFile();
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;
    }
#endif
    // A file system without unnamed files: a hidden name, which a signal handler removes.
    for (int attempt = 0;; ++attempt) {
        std::string name = temporary_name();
        file_ = OwnedFile(system_calls().open_at(
            folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
        if (file_.get() >= 0) {
            temporary_name_ = std::move(name);
            unfinished_file.remember(folder_.get(), temporary_name_);
            return true;
        }
        if (errno != EEXIST || attempt == 100) return false;
    }
}

void DestinationFile::discard_temporary() noexcept {
    file_ = OwnedFile();
    if (!temporary_name_.empty() && folder_.get() != no_file) {
        system_calls().unlink_at(folder_.get(), temporary_name_.c_str(), 0);
        unfinished_file.forget();
        temporary_name_.clear();
    }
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
    // An unnamed file is named through its descriptor, in the folder it was made in.
    for (int attempt = 0; temporary_name_.empty(); ++attempt) {
        std::string name = temporary_name();
        if (system_calls().link_at(AT_FDCWD, descriptor_path(file_.get()).c_str(), folder_.get(),
                                   name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            // Named now: until the rename, a signal handler or the destructor removes it again.
            temporary_name_ = std::move(name);
            unfinished_file.remember(folder_.get(), temporary_name_);
        } else if (errno != EEXIST || attempt == 100) {
            throw_file_error(errno, action, path_);
        }
    }
    // Closed before the rename, so that a failure to close leaves the destination as it was.
    if (system_calls().close(file_.release()) != 0 ||
        (replaced_.get() != no_file && system_calls().close(replaced_.release()) != 0)) {
        throw_file_error(errno, close_action, path_);
    }
    put_in_place();
}

// The one step that changes the destination, taken after everything else worked.
void DestinationFile::put_in_place() {
    constexpr std::string_view action = "não foi possível substituir o arquivo de destino";
    if (system_calls().rename_at(folder_.get(), temporary_name_.c_str(), folder_.get(),
                                 final_name_.c_str()) != 0) {
        throw_file_error(errno, action, path_);
    }
    // Forgotten only now: a signal in between finds the name gone, which is harmless.
    unfinished_file.forget();
    temporary_name_.clear();
}

bool DestinationFile::keep_lines_written() noexcept {
    if (replaces_source_ || !regular_ || file_.get() == no_file || !lines_known_) return false;
    try {
        if (lines_written_ < written_ &&
            system_calls().truncate(file_.get(), static_cast<off_t>(lines_written_)) != 0) {
            return false;
        }
        commit();
        return true;
    } catch (...) {
        return false;  // the destination stays as it was, and the first failure is the one told
    }
}

}  // namespace limpa::detail

namespace limpa {

void remove_unfinished_file() noexcept {
    if (const char* name = detail::unfinished_file.name()) {
        ::unlinkat(detail::unfinished_file.folder(), name, 0);
    }
}

}  // namespace limpa
