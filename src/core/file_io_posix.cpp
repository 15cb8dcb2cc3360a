// POSIX implementation of the filter's files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "file_io.hpp"
#include "limpa/interruption.hpp"
#include "spill_file.hpp"
#include "system_calls.hpp"
#include "unfinished_file.hpp"

namespace limpa::detail {

namespace {

[[noreturn]] void throw_file_error(int error_number, std::string_view action,
                                   const std::string& path) {
    std::string what{action};
    what += " \"";
    what += path;
    what += '"';
    throw std::system_error(error_number, std::system_category(), what);
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string resolved_path(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        system_calls().realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) throw_file_error(errno, "não foi possível resolver o caminho de destino", path);
    return resolved.get();
}

UnfinishedFile<char, 4096> unfinished_file;

// Writes all of `bytes`, going on after a short or interrupted write; false, errno set, on failure.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = system_calls().write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

constexpr std::string_view create_action = "não foi possível criar o arquivo de destino";

// Locks a destination for the length of the copy, so that another run aimed at it fails instead
// of mixing its lines into these.
void keep_other_runs_out(int fd, const std::string& path) {
    if (system_calls().lock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
        throw std::runtime_error(std::string(create_action) + " \"" + path +
                                 "\": outro processo está gravando este arquivo agora");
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
void copy_attributes(const std::string& from, int to, const std::string& path) {
    const std::vector<char> names = read_sized(
        [&](char* buffer, std::size_t size) {
            const ssize_t listed = system_calls().list_attributes(from.c_str(), buffer, size);
            // A file system without attributes has none to copy.
            return listed < 0 && (errno == ENOTSUP) ? 0 : listed;
        },
        path);
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        const std::vector<char> value = read_sized(
            [&](char* buffer, std::size_t size) {
                return system_calls().get_attribute(from.c_str(), name, buffer, size);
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

void close_quietly(NativeFile file) noexcept { system_calls().close(file); }

SourceFile::SourceFile(std::string path) : path_(std::move(path)) {
    constexpr std::string_view action = "não foi possível abrir o arquivo de origem";
    fd_ = FileDescriptor(system_calls().open(path_.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (fd_.get() < 0 || system_calls().fstat(fd_.get(), &status_) != 0)
        throw_file_error(errno, action, path_);
    if (S_ISDIR(status_.st_mode)) throw_file_error(EISDIR, action, path_);
}

std::size_t SourceFile::read(std::span<char> buffer) {
    for (;;) {
        const ssize_t count = system_calls().read(fd_.get(), buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw_file_error(errno, "não foi possível ler o arquivo de origem", path_);
    }
}

std::size_t SourceFile::read_at(std::uint64_t offset, std::span<char> buffer) {
    for (;;) {
        const ssize_t count = system_calls().read_at(fd_.get(), buffer.data(), buffer.size(),
                                                     static_cast<off_t>(offset));
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR)
            throw_file_error(errno, "não foi possível ler o arquivo de origem", path_);
    }
}

std::uint64_t SourceFile::size() const noexcept {
    return S_ISREG(status_.st_mode) ? static_cast<std::uint64_t>(status_.st_size) : 0;
}

void SourceFile::close() {
    if (system_calls().close(fd_.release()) != 0) {
        throw_file_error(errno, "não foi possível fechar o arquivo de origem", path_);
    }
}

bool names_same_file(const FileStatus& source, const std::string& path) {
    if (!S_ISREG(source.st_mode)) return false;
    struct stat destination {};
    if (system_calls().stat(path.c_str(), &destination) != 0) {
        // Missing, or unreachable (then creating it fails and says so): not the source.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return false;
        throw_file_error(errno, "não foi possível examinar o arquivo de destino", path);
    }
    return destination.st_dev == source.st_dev && destination.st_ino == source.st_ino;
}

DestinationFile::DestinationFile(std::string path, FileDescriptor fd, NativePath temporary_path,
                                 NativePath replaced_path, FileDescriptor replaced_file)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      temporary_path_(std::move(temporary_path)),
      replaced_path_(std::move(replaced_path)),
      replaced_file_(std::move(replaced_file)) {
    if (!temporary_path_.empty()) unfinished_file.remember(temporary_path_);
}

DestinationFile DestinationFile::create(std::string path) {
    // Not truncated on opening: another run may be writing it, and must be left to finish.
    FileDescriptor fd(system_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    struct stat status {};
    if (fd.get() < 0 || system_calls().fstat(fd.get(), &status) != 0) {
        throw_file_error(errno, create_action, path);
    }
    // A device or a pipe is simply written, as it comes.
    if (!S_ISREG(status.st_mode)) return {std::move(path), std::move(fd), {}, {}, {}};
    keep_other_runs_out(fd.get(), path);
    // The size is read again under the lock, as a run that held it may have written meanwhile. An
    // empty file is left alone: on ext4 a truncation makes closing the file start its writeback in
    // this process, which doubled the system time of a fresh copy.
    if (system_calls().fstat(fd.get(), &status) != 0) throw_file_error(errno, create_action, path);
    if (status.st_size != 0 && system_calls().truncate(fd.get(), 0) != 0) {
        throw_file_error(errno, create_action, path);
    }
    return {std::move(path), std::move(fd), {}, {}, {}};
}

DestinationFile DestinationFile::replacing(std::string path, const FileStatus& original) {
    // The rename at the end needs only the folder's permission; writing the file directly would
    // need the right to write the file itself. That right is asked for here, with the message a
    // direct write would give, and the file is kept from other runs until the copy ends.
    FileDescriptor replaced_file(system_calls().open(path.c_str(), O_WRONLY | O_CLOEXEC, 0));
    if (replaced_file.get() < 0) throw_file_error(errno, create_action, path);
    keep_other_runs_out(replaced_file.get(), path);

    std::string replaced = resolved_path(path);
    const std::string folder = folder_of(replaced);
    std::string temporary = (folder == "/" ? "" : folder) + "/.limpa-linhas-XXXXXX";
    FileDescriptor fd(system_calls().make_temporary(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw_file_error(errno, "não foi possível criar um arquivo temporário na pasta", folder);
    }
    DestinationFile destination(std::move(path), std::move(fd), std::move(temporary),
                                std::move(replaced), std::move(replaced_file));
    const int temporary_fd = destination.fd_.get();
    // The cleaned file keeps its owner and group, or is not made: a user allowed to write
    // another's file must not become its owner by cleaning it. Owner first, since a change of
    // owner clears the set-user-ID and set-group-ID bits.
    if (system_calls().fchown(temporary_fd, original.st_uid, original.st_gid) != 0) {
        throw_file_error(errno, "não foi possível manter o dono do arquivo de destino",
                         destination.path_);
    }
    if (system_calls().fchmod(temporary_fd, original.st_mode & 07777) != 0) {
        throw_file_error(errno, "não foi possível ajustar as permissões do arquivo temporário",
                         destination.temporary_path_);
    }
    copy_attributes(destination.replaced_path_, temporary_fd, destination.path_);
    return destination;
}

DestinationFile::~DestinationFile() {
    if (!temporary_path_.empty()) {
        fd_ = FileDescriptor();
        system_calls().unlink(temporary_path_.c_str());
        unfinished_file.forget();
    }
}

// The filter hands over its output in large pieces already; a second buffer would only copy it.
void DestinationFile::write(std::string_view bytes) {
    if (!write_all(fd_.get(), bytes)) {
        throw_file_error(errno, "não foi possível gravar o arquivo de destino", path_);
    }
}

void DestinationFile::close() {
    if (temporary_path_.empty()) {
        if (system_calls().close(fd_.release()) != 0) {
            throw_file_error(errno, "não foi possível fechar o arquivo de destino", path_);
        }
        return;
    }
    // Any failure from here on leaves the temporary file to the destructor, which removes it.
    if (system_calls().fsync(fd_.get()) != 0) {
        throw_file_error(errno, "não foi possível gravar o arquivo de destino", path_);
    }
    if (system_calls().close(fd_.release()) != 0 ||
        system_calls().close(replaced_file_.release()) != 0) {
        throw_file_error(errno, "não foi possível fechar o arquivo de destino", path_);
    }
}

void DestinationFile::commit() {
    if (temporary_path_.empty()) return;
    if (system_calls().rename(temporary_path_.c_str(), replaced_path_.c_str()) != 0) {
        throw_file_error(errno, "não foi possível substituir o arquivo de destino", path_);
    }
    // Forgotten only now: a signal in between finds the name gone, which is harmless.
    unfinished_file.forget();
    temporary_path_.clear();
}

namespace {

constexpr std::string_view spill_action =
    "não foi possível guardar num arquivo temporário o espaço em branco de uma linha longa";

std::string temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

SpillFile::SpillFile() {
    const std::string folder = temporary_folder();
    // Unnamed from the start where the file system allows it; otherwise unnamed at once.
    fd_ = FileDescriptor(system_calls().open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.get() >= 0) return;
    std::string name = folder + "/limpa-linhas-XXXXXX";
    fd_ = FileDescriptor(system_calls().make_temporary(name.data(), O_CLOEXEC));
    if (fd_.get() < 0) throw_file_error(errno, spill_action, folder);
    system_calls().unlink(name.c_str());
}

void SpillFile::append(std::string_view bytes) {
    if (!write_all(fd_.get(), bytes)) throw_file_error(errno, spill_action, temporary_folder());
    size_ += bytes.size();
}

void SpillFile::read_back(const std::function<void(std::string_view)>& take) {
    constexpr std::size_t piece_size = std::size_t{256} << 10;
    const auto piece = std::make_unique_for_overwrite<char[]>(piece_size);
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0)
        throw_file_error(errno, spill_action, temporary_folder());
    for (std::uint64_t left = size_; left > 0;) {
        const ssize_t count = system_calls().read(
            fd_.get(), piece.get(),
            static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_size)));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) throw_file_error(count < 0 ? errno : EIO, spill_action, temporary_folder());
        take({piece.get(), static_cast<std::size_t>(count)});
        left -= static_cast<std::uint64_t>(count);
    }
}

void SpillFile::clear() {
    if (system_calls().truncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) {
        throw_file_error(errno, spill_action, temporary_folder());
    }
    size_ = 0;
}

}  // namespace limpa::detail

namespace limpa {

void remove_unfinished_file() noexcept {
    if (const auto* path = detail::unfinished_file.path()) ::unlink(path);
}

}  // namespace limpa
