// POSIX implementation of the filter's files.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "file_io.hpp"
#include "limpa/interruption.hpp"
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
                                 NativePath replaced_path)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      temporary_path_(std::move(temporary_path)),
      replaced_path_(std::move(replaced_path)) {
    if (!temporary_path_.empty()) unfinished_file.remember(temporary_path_);
}

DestinationFile DestinationFile::create(std::string path) {
    constexpr std::string_view action = "não foi possível criar o arquivo de destino";
    // Not truncated on opening: another run may be writing it, and must be left to finish.
    FileDescriptor fd(system_calls().open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    struct stat status {};
    if (fd.get() < 0 || system_calls().fstat(fd.get(), &status) != 0) {
        throw_file_error(errno, action, path);
    }
    // A device or a pipe is simply written, as it comes.
    if (!S_ISREG(status.st_mode)) return {std::move(path), std::move(fd), {}, {}};
    if (system_calls().lock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw std::runtime_error(std::string(action) + " \"" + path +
                                     "\": outro processo está gravando este arquivo agora");
        }
        // A file system without locks (some network shares) still takes the copy, unguarded.
        if (errno != ENOLCK && errno != EINVAL && errno != EOPNOTSUPP) {
            throw_file_error(errno, action, path);
        }
    }
    if (system_calls().truncate(fd.get(), 0) != 0) throw_file_error(errno, action, path);
    return {std::move(path), std::move(fd), {}, {}};
}

DestinationFile DestinationFile::replacing(std::string path, const FileStatus& original) {
    std::string replaced = resolved_path(path);
    const std::string folder = folder_of(replaced);
    std::string temporary = (folder == "/" ? "" : folder) + "/.limpa-linhas-XXXXXX";
    FileDescriptor fd(system_calls().make_temporary(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        throw_file_error(errno, "não foi possível criar um arquivo temporário na pasta", folder);
    }
    DestinationFile destination(std::move(path), std::move(fd), std::move(temporary),
                                std::move(replaced));
    // The replacement keeps the owner where the system lets it (root, or the owner itself);
    // where it does not, the file still keeps its content and permissions. Owner first, since
    // a change of owner clears the set-user-ID and set-group-ID bits.
    static_cast<void>(::fchown(destination.fd_.get(), original.st_uid, original.st_gid));
    if (system_calls().fchmod(destination.fd_.get(), original.st_mode & 07777) != 0) {
        throw_file_error(errno, "não foi possível ajustar as permissões do arquivo temporário",
                         destination.temporary_path_);
    }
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
    while (!bytes.empty()) {
        const ssize_t count = system_calls().write(fd_.get(), bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            throw_file_error(errno, "não foi possível gravar o arquivo de destino", path_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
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
    if (system_calls().close(fd_.release()) != 0) {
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

}  // namespace limpa::detail

namespace limpa {

void remove_unfinished_file() noexcept {
    if (const auto* path = detail::unfinished_file.path()) ::unlink(path);
}

}  // namespace limpa
