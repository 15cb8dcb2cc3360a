// Windows implementation of the filter's files, through wide-character paths.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "file_io.hpp"
#include "limpa/interruption.hpp"
#include "limpa/windows_text.hpp"
#include "spill_file.hpp"
#include "unfinished_file.hpp"

namespace limpa::detail {

namespace {

constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void throw_file_error(const std::error_code& error, std::string_view action,
                                   const std::string& path) {
    std::string what{action};
    what += " \"";
    what += path;
    what += '"';
    throw std::system_error(error, what);
}

[[noreturn]] void throw_last_error(std::string_view action, const std::string& path) {
    throw_file_error({static_cast<int>(::GetLastError()), windows_category()}, action, path);
}

// A path the Windows API can take; a name that is not UTF-8 cannot name any file.
std::wstring wide_path(const std::string& path, std::string_view action) {
    try {
        return to_utf16(path);
    } catch (const std::system_error& error) {
        throw_file_error(error.code(), action, path);
    }
}

HANDLE to_handle(NativeFile file) noexcept { return file; }
NativeFile from_handle(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? no_file : handle;
}

// Writes all of `bytes`, in pieces WriteFile takes; false, the error kept, on failure.
bool write_all(HANDLE file, std::string_view bytes) {
    constexpr std::size_t largest_write = std::size_t{1} << 30;
    while (!bytes.empty()) {
        DWORD count = 0;
        if (!::WriteFile(file, bytes.data(),
                         static_cast<DWORD>(std::min(bytes.size(), largest_write)), &count,
                         nullptr)) {
            return false;
        }
        bytes.remove_prefix(count);
    }
    return true;
}

// Only a file on a disk can be the destination too; for it, not knowing which file it is must
// stop the copy, since the destination could then empty it.
FileStatus status_of(HANDLE handle, const std::string& path) {
    if (::GetFileType(handle) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information)) {
        throw_last_error("não foi possível examinar o arquivo de origem", path);
    }
    return {
        .volume_serial_number = information.dwVolumeSerialNumber,
        .file_index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
        .is_regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0,
        .size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
    };
}

// The file a path leads to, links followed, as the system names it ("\\?\C:\...").
std::wstring final_path(HANDLE handle, const std::string& path) {
    constexpr std::string_view action = "não foi possível resolver o caminho de destino";
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFinalPathNameByHandleW(
            handle, resolved.data(), static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
        if (size == 0) throw_last_error(action, path);
        if (size < resolved.size()) {
            resolved.resize(size);
            return resolved;
        }
        resolved.resize(size);
    }
}

UnfinishedFile<wchar_t, 32768> unfinished_file;

}  // namespace

void close_quietly(NativeFile file) noexcept { ::CloseHandle(to_handle(file)); }

SourceFile::SourceFile(std::string path) : path_(std::move(path)) {
    constexpr std::string_view action = "não foi possível abrir o arquivo de origem";
    const std::wstring wide = wide_path(path_, action);
    // Others may go on reading, writing or renaming it, as they may on other systems.
    fd_ = FileDescriptor(
        from_handle(::CreateFileW(wide.c_str(), GENERIC_READ, share_everything, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (fd_.get() == no_file) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        // A folder cannot be opened as a file, and Windows words that as a denied access.
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw_file_error(std::make_error_code(std::errc::is_a_directory), action, path_);
        }
        throw_file_error({static_cast<int>(error), windows_category()}, action, path_);
    }
    status_ = status_of(to_handle(fd_.get()), path_);
}

std::size_t SourceFile::read(std::span<char> buffer) {
    constexpr std::size_t largest_read = std::size_t{1} << 30;
    DWORD count = 0;
    if (!::ReadFile(to_handle(fd_.get()), buffer.data(),
                    static_cast<DWORD>(std::min(buffer.size(), largest_read)), &count, nullptr)) {
        // The writer of a pipe has closed it: the end of the input.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        throw_last_error("não foi possível ler o arquivo de origem", path_);
    }
    return count;
}

std::size_t SourceFile::read_at(std::uint64_t offset, std::span<char> buffer) {
    constexpr std::size_t largest_read = std::size_t{1} << 30;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    if (!::ReadFile(to_handle(fd_.get()), buffer.data(),
                    static_cast<DWORD>(std::min(buffer.size(), largest_read)), &count, &position)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        throw_last_error("não foi possível ler o arquivo de origem", path_);
    }
    return count;
}

std::uint64_t SourceFile::size() const noexcept { return status_.is_regular ? status_.size : 0; }

void SourceFile::close() {
    if (!::CloseHandle(to_handle(fd_.release()))) {
        throw_last_error("não foi possível fechar o arquivo de origem", path_);
    }
}

bool names_same_file(const FileStatus& source, const std::string& path) {
    if (!source.is_regular) return false;
    constexpr std::string_view action = "não foi possível examinar o arquivo de destino";
    const std::wstring wide = wide_path(path, action);
    // Opened for no access at all, only to learn which file the path leads to.
    const FileDescriptor destination(
        from_handle(::CreateFileW(wide.c_str(), 0, share_everything, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (destination.get() == no_file) {
        // Missing, or unreachable (then creating it fails and says so): not the source.
        switch (::GetLastError()) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_ACCESS_DENIED:
            case ERROR_INVALID_NAME:
            case ERROR_BAD_NETPATH:
                return false;
            default:
                throw_last_error(action, path);
        }
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(to_handle(destination.get()), &information)) {
        throw_last_error(action, path);
    }
    const std::uint64_t index =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return information.dwVolumeSerialNumber == source.volume_serial_number &&
           index == source.file_index;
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
    constexpr std::string_view action = "não foi possível criar o arquivo de destino";
    const std::wstring wide = wide_path(path, action);
    FileDescriptor fd(
        from_handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (fd.get() == no_file) throw_last_error(action, path);
    return {std::move(path), std::move(fd), {}, {}, {}};
}

DestinationFile DestinationFile::replacing(std::string path, const FileStatus& /*original*/) {
    // The move at the end needs only the folder's permission; writing the file directly would
    // need the right to write the file itself (no read-only attribute, an ACL that allows it).
    // That right is asked for here, with the message a direct write would give, and other
    // writers are kept out until the copy ends, as a new destination keeps them out.
    constexpr std::string_view action = "não foi possível criar o arquivo de destino";
    FileDescriptor replaced_file(from_handle(::CreateFileW(
        wide_path(path, action).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (replaced_file.get() == no_file) throw_last_error(action, path);
    std::wstring replaced = final_path(to_handle(replaced_file.get()), path);
    const std::wstring folder = replaced.substr(0, replaced.find_last_of(L'\\'));

    // Shared for deletion, so that an interrupted run can remove it while it is still open.
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring temporary = folder + L"\\.limpa-linhas-" +
                                       std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(::GetTickCount64() + attempt);
        FileDescriptor fd(
            from_handle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)));
        if (fd.get() != no_file) {
            return {std::move(path), std::move(fd), temporary, std::move(replaced),
                    std::move(replaced_file)};
        }
        if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
            throw_last_error("não foi possível criar um arquivo temporário na pasta",
                             to_utf8(folder));
        }
    }
}

DestinationFile::~DestinationFile() {
    if (!temporary_path_.empty()) {
        fd_ = FileDescriptor();
        ::DeleteFileW(temporary_path_.c_str());
        unfinished_file.forget();
    }
}

void DestinationFile::write(std::string_view bytes) {
    if (!write_all(to_handle(fd_.get()), bytes)) {
        throw_last_error("não foi possível gravar o arquivo de destino", path_);
    }
}

void DestinationFile::close() {
    if (!temporary_path_.empty() && !::FlushFileBuffers(to_handle(fd_.get()))) {
        throw_last_error("não foi possível gravar o arquivo de destino", path_);
    }
    if (!::CloseHandle(to_handle(fd_.release()))) {
        throw_last_error("não foi possível fechar o arquivo de destino", path_);
    }
    // Let go before the move, which cannot replace a file held open.
    if (replaced_file_.get() != no_file && !::CloseHandle(to_handle(replaced_file_.release()))) {
        throw_last_error("não foi possível fechar o arquivo de destino", path_);
    }
}

void DestinationFile::commit() {
    if (temporary_path_.empty()) return;
    if (!::MoveFileExW(temporary_path_.c_str(), replaced_path_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw_last_error("não foi possível substituir o arquivo de destino", path_);
    }
    unfinished_file.forget();
    temporary_path_.clear();
}

namespace {

constexpr std::string_view spill_action =
    "não foi possível guardar num arquivo temporário o espaço em branco de uma linha longa";

std::wstring temporary_folder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    const DWORD size = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(size > 0 && size < MAX_PATH + 1 ? size : 0);
    return folder;
}

[[noreturn]] void throw_spill_error() {
    throw_last_error(spill_action, to_utf8(temporary_folder()));
}

}  // namespace

SpillFile::SpillFile() {
    const std::wstring folder = temporary_folder();
    // Deleted by the system when its handle closes, however the process ends.
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring name = folder + L"limpa-linhas-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(::GetTickCount64() + attempt) + L".tmp";
        fd_ = FileDescriptor(from_handle(
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
        if (fd_.get() != no_file) return;
        if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) throw_spill_error();
    }
}

void SpillFile::append(std::string_view bytes) {
    if (!write_all(to_handle(fd_.get()), bytes)) throw_spill_error();
    size_ += bytes.size();
}

void SpillFile::read_back(const std::function<void(std::string_view)>& take) {
    constexpr std::size_t piece_size = std::size_t{256} << 10;
    const auto piece = std::make_unique_for_overwrite<char[]>(piece_size);
    if (!::SetFilePointerEx(to_handle(fd_.get()), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        throw_spill_error();
    }
    for (std::uint64_t left = size_; left > 0;) {
        DWORD count = 0;
        if (!::ReadFile(to_handle(fd_.get()), piece.get(),
                        static_cast<DWORD>(std::min<std::uint64_t>(left, piece_size)), &count,
                        nullptr) ||
            count == 0) {
            throw_spill_error();
        }
        take({piece.get(), count});
        left -= count;
    }
}

void SpillFile::clear() {
    if (!::SetFilePointerEx(to_handle(fd_.get()), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(to_handle(fd_.get()))) {
        throw_spill_error();
    }
    size_ = 0;
}

}  // namespace limpa::detail

namespace limpa {

void remove_unfinished_file() noexcept {
    if (const auto* path = detail::unfinished_file.path()) ::DeleteFileW(path);
}

}  // namespace limpa
