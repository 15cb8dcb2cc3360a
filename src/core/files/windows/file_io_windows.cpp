// Windows implementation of the filter's files, through wide-character paths.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "files/file_io.hpp"
#include "files/unfinished_file.hpp"
#include "files/windows/windows_calls.hpp"
#include "files/windows/windows_system_calls.hpp"
#include "limpa/interruption.hpp"
#include "limpa/user_texts.hpp"
#include "limpa/windows_text.hpp"

namespace limpa::detail {

namespace {

constexpr DWORD share_everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A path the Windows API can take; a name that is not UTF-8 cannot name any file.
std::wstring wide_path(const std::string& path, std::string_view action) {
    try {
        return to_utf16(path);
    } catch (const std::system_error& error) {
        throw_file_error(error.code(), action, path);
    }
}

bool starts_with(const std::wstring& text, std::wstring_view start) {
    return std::wstring_view(text).substr(0, start.size()) == start;
}

// The whole path, as the system itself would make it of what was typed (trailing dots and spaces
// gone, "." and ".." resolved), given the "\\?\" prefix where it is long: without it, a
// Windows whose long paths are not enabled, as they are not by default, refuses any path longer
// than MAX_PATH, and the temporary file beside the destination has a longer name still. A path
// that already has a prefix is the user's own and is taken as it is.
std::wstring system_path(const std::string& path, std::string_view action) {
    const std::wstring wide = wide_path(path, action);
    if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) return wide;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (size == 0) throw_last_error(action, path);
        if (size < full.size()) {
            full.resize(size);
            break;
        }
        full.resize(size);
    }
    constexpr std::size_t room_for_temporary_name = 64;
    if (full.size() + room_for_temporary_name < MAX_PATH || starts_with(full, L"\\\\.\\")) {
        return full;
    }
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A path the program made whole, as a user would write it: without the "\\\\?\\" prefix.
std::string shown_system_path(const std::wstring& path) {
    if (starts_with(path, L"\\\\?\\UNC\\")) return "\\\\" + to_utf8(path.substr(8));
    if (starts_with(path, L"\\\\?\\")) return to_utf8(path.substr(4));
    return to_utf8(path);
}

constexpr std::string_view create_action = "não foi possível criar o arquivo de destino";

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

// The file a path leads to, links followed, as the system names it ("\\?\C:\..."). Where the
// system cannot say (Wine, past MAX_PATH), the path made whole serves, unless it is itself a link.
std::wstring final_path(HANDLE handle, const std::string& path, const std::wstring& whole) {
    constexpr std::string_view action = texts::locate_destination;
    std::wstring resolved(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFinalPathNameByHandleW(
            handle, resolved.data(), static_cast<DWORD>(resolved.size()), FILE_NAME_NORMALIZED);
        if (size == 0) {
            const DWORD error = ::GetLastError();
            const DWORD attributes = ::GetFileAttributesW(whole.c_str());
            if (error == ERROR_MORE_DATA && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                return whole;
            }
            throw_file_error({static_cast<int>(error), windows_category()}, action, path);
        }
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
    const std::wstring wide = system_path(path_, action);
    // "NUL.txt", "CON.txt", "COM1.txt": on Windows 10 and earlier names of devices, whatever their
    // extension; one read as a text file would give nothing, or never end.
    if (starts_with(wide, L"\\\\.\\") && !starts_with(wide_path(path_, action), L"\\\\.\\")) {
        throw std::runtime_error(about_file(action, path_) + ": " + texts::reserved_device_name +
                                 " (" + to_utf8(wide.substr(4)) + ")" + texts::rename_it);
    }
    // Others may go on reading, writing or renaming it, as they may on other systems.
    fd_ = OwnedFile(from_handle(::CreateFileW(wide.c_str(), GENERIC_READ, share_everything, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)));
    if (fd_.get() == no_file) {
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        // A folder cannot be opened as a file, and Windows words that as a denied access.
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw_folder_error(action, path_);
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

namespace {

std::uint64_t file_index(const BY_HANDLE_FILE_INFORMATION& information) noexcept {
    return (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
}

bool set_disposition(HANDLE file, bool delete_on_close) noexcept {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = delete_on_close ? TRUE : FALSE;
    return windows_calls().set_information(file, FileDispositionInfo, &disposition,
                                           sizeof disposition) != 0;
}

bool opens(const std::wstring& path, DWORD access, DWORD share) noexcept {
    const HANDLE file =
        ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// Another program has it open without letting it be deleted, so that no way of replacing it can.
bool held_without_sharing_deletion(const std::wstring& path) noexcept {
    return !opens(path, DELETE, share_everything) && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Another program's handle keeps this one out: which kind it is shows in what it lets others do.
// One that holds the file for writing lets it be read; one that reads it without letting it be
// written (as office programs hold the files they show) can be opened for reading alone.
[[noreturn]] void throw_held_elsewhere(std::string_view action, const std::string& path,
                                       const std::wstring& wide) {
    const bool holder_only_reads = opens(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    const bool holder_lets_read = opens(wide, GENERIC_READ, share_everything);
    if (!holder_only_reads && holder_lets_read) {
        throw std::runtime_error(about_file(action, path) + ": " + texts::another_program_writes);
    }
    throw std::runtime_error(about_file(action, path) + ": " + texts::open_in_another_program);
}

// The folder part of a path as the user gave it, for messages.
std::string folder_of(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
}

}  // namespace

DestinationFile::DestinationFile(std::string path, const FileStatus& source,
                                 bool may_replace_source)
    : path_(std::move(path)) {
    const std::wstring wide = system_path(path_, create_action);
    // Not emptied on opening: it may be the source, or another run's, and must be left whole.
    // Others may read it meanwhile; another writer is kept out until the copy ends.
    OwnedFile existing(
        from_handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
    if (existing.get() == no_file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            open_new(source);
            return;
        }
        if (error == ERROR_SHARING_VIOLATION) throw_held_elsewhere(create_action, path_, wide);
        if (error == ERROR_ACCESS_DENIED) {
            const DWORD attributes = ::GetFileAttributesW(wide.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                throw_folder_error(create_action, path_);
            }
        }
        throw_file_error({static_cast<int>(error), windows_category()}, create_action, path_);
    }
    // A device or a pipe (NUL, CON, a named pipe) is simply written, as it comes.
    if (::GetFileType(to_handle(existing.get())) != FILE_TYPE_DISK) {
        regular_ = false;
        direct_ = true;
        file_ = std::move(existing);
        return;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(to_handle(existing.get()), &information)) {
        throw_last_error(create_action, path_);
    }
    replaces_source_ = source.is_regular &&
                       information.dwVolumeSerialNumber == source.volume_serial_number &&
                       file_index(information) == source.file_index;
    if (replaces_source_ && !may_replace_source) {
        throw std::runtime_error(about_file(create_action, path_) + ": " +
                                 texts::destination_links_to_source);
    }
    // The result looks as the file did, once it takes its place.
    attributes_ = information.dwFileAttributes;
    FileStatus status{};
    status.size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    open_existing(std::move(existing), status);
}

// A new file, made hidden and marked for deletion in the destination's folder.
void DestinationFile::open_new(const FileStatus& /*source*/) {
    std::wstring full = system_path(path_, create_action);
    const std::size_t separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator + 1 == full.size()) {
        throw_folder_error(create_action, path_);
    }
    final_path_ = std::move(full);
    attributes_ = FILE_ATTRIBUTE_ARCHIVE;  // what a file made anew has
    if (!create_temporary(0)) throw_last_error(create_action, path_);
}

// An existing file on a disk, replaced by a temporary file beside the file itself.
void DestinationFile::open_existing(OwnedFile existing, const FileStatus& status) {
    final_path_ = final_path(to_handle(existing.get()), path_, system_path(path_, create_action));
    // Whoever else holds it must let it be deleted, or no way of replacing it can: found now,
    // before the copy, rather than after it.
    const bool others_let_it_go = !held_without_sharing_deletion(final_path_);
    if (!create_temporary(0)) {
        // In a folder that takes no new file, a file the user may write is still written, directly.
        if (!replaces_source_ && ::GetLastError() == ERROR_ACCESS_DENIED) {
            write_directly(std::move(existing), status);
            return;
        }
        throw_last_error("não foi possível criar um arquivo temporário na pasta", folder_of(path_));
    }
    if (!others_let_it_go) {
        throw std::runtime_error(
            about_file("não foi possível substituir o arquivo de destino", path_) + ": " +
            texts::open_in_another_program);
    }
    replaced_ = std::move(existing);
    replaces_existing_ = true;
}

// False, the error kept for GetLastError(), when the folder takes no temporary file. Deleted by
// the system when its handle closes, however the process ends, until put_in_place() keeps it.
bool DestinationFile::create_temporary(unsigned /*permissions*/) {
    const std::wstring folder = final_path_.substr(0, final_path_.find_last_of(L"\\/"));
    for (unsigned attempt = 0;; ++attempt) {
        std::wstring temporary = folder + L"\\.limpa-linhas-" +
                                 std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(::GetTickCount64() + attempt);
        // Shared for deletion, so that the rename through this handle can replace the name.
        file_ = OwnedFile(from_handle(::CreateFileW(
            temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr)));
        if (file_.get() != no_file) {
            if (set_disposition(to_handle(file_.get()), true)) {
                // Known now, so that no call can fail between keeping the file and knowing its
                // name.
                temporary_path_ = std::move(temporary);
                return true;
            }
            const DWORD error = ::GetLastError();
            file_ = OwnedFile();
            ::DeleteFileW(temporary.c_str());
            ::SetLastError(error);
            return false;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) return false;
    }
}

void DestinationFile::discard_temporary() noexcept {
    file_ = OwnedFile();
    // Only once it was kept from deletion and did not take the destination's place.
    if (temporary_kept_) {
        ::DeleteFileW(temporary_path_.c_str());
        unfinished_file.forget();
        temporary_kept_ = false;
    }
}

void DestinationFile::write_directly(OwnedFile existing, const FileStatus& status) {
    direct_ = true;
    file_ = std::move(existing);
    if (status.size != 0 &&
        (!::SetFilePointerEx(to_handle(file_.get()), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
         !::SetEndOfFile(to_handle(file_.get())))) {
        throw_last_error(create_action, path_);
    }
}

DestinationFile::~DestinationFile() { discard_temporary(); }

void DestinationFile::write(std::string_view bytes) {
    constexpr std::string_view action = "não foi possível gravar o arquivo de destino";
    if (write_error_ != 0) throw_file_error({write_error_, windows_category()}, action, path_);
    const std::size_t written = write_all(to_handle(file_.get()), bytes);
    note_written(bytes.substr(0, written));
    if (written < bytes.size()) {
        write_error_ = static_cast<int>(::GetLastError());
        throw_file_error({write_error_, windows_category()}, action, path_);
    }
}

namespace {

// Makes the file `size` bytes long.
bool set_size(HANDLE file, std::uint64_t size) noexcept {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

bool DestinationFile::preallocate(std::uint64_t size) noexcept {
    if (direct_ || size == 0) return false;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    const HANDLE file = to_handle(file_.get());
    if (!::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
        return false;
    }
    lines_known_ = false;
    return true;
}

// WriteFile at an offset of its own: the handle is not opened for overlapped writes, so the
// OVERLAPPED only names the offset and the call completes before it returns.
void DestinationFile::write_at(std::uint64_t offset, std::string_view bytes, std::size_t& written) {
    constexpr std::string_view action = "não foi possível gravar o arquivo de destino";
    constexpr std::size_t largest_write = std::size_t{1} << 30;
    lines_known_.store(false, std::memory_order_relaxed);
    written = 0;
    while (written < bytes.size()) {
        const std::uint64_t at = offset + written;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD count = 0;
        if (!::WriteFile(to_handle(file_.get()), bytes.data() + written,
                         static_cast<DWORD>(std::min(bytes.size() - written, largest_write)),
                         &count, &position)) {
            throw_last_error(action, path_);
        }
        written += count;
    }
}

void DestinationFile::cut_to(std::uint64_t size) {
    lines_known_ = false;
    if (!set_size(to_handle(file_.get()), size)) {
        throw_last_error("não foi possível gravar o arquivo de destino", path_);
    }
    written_ = lines_written_ = size;
    lines_known_ = true;
}

void DestinationFile::commit() {
    constexpr std::string_view close_action = "não foi possível fechar o arquivo de destino";
    if (direct_) {
        if (!windows_calls().close(to_handle(file_.release()))) {
            throw_last_error(close_action, path_);
        }
        return;
    }
    if (replaces_source_ && !::FlushFileBuffers(to_handle(file_.get()))) {
        throw_last_error("não foi possível gravar o arquivo de destino", path_);
    }
    // Let go of the file replaced, which cannot be replaced while it is held open.
    if (replaced_.get() != no_file && !windows_calls().close(to_handle(replaced_.release()))) {
        throw_last_error(close_action, path_);
    }
    put_in_place();
}

namespace {

// FileRenameInfoEx, which the compiler's headers declare only for a newer Windows than the
// program requires; the newer rename is tried at run time instead.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool rename_over(HANDLE file, const std::wstring& name, bool posix_semantics) {
    const std::size_t name_size = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_size);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    if (posix_semantics) {
        // Windows 10 1809 and later: the name is taken even from a file that others hold open
        // (sharing deletion), where the older rename is refused with a denied access.
        rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    } else {
        rename->ReplaceIfExists = TRUE;
    }
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_size);
    std::memcpy(rename->FileName, name.data(), name_size);
    return windows_calls().set_information(file,
                                           posix_semantics ? file_rename_info_ex : FileRenameInfo,
                                           rename, static_cast<DWORD>(buffer.size())) != 0;
}

// The newer rename where the system and the file system have it, else the older one.
bool rename_over(HANDLE file, const std::wstring& name) {
    if (rename_over(file, name, true)) return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_INVALID_FUNCTION) {
        return false;
    }
    return rename_over(file, name, false);
}

}  // namespace

// The one step that changes the destination, taken after everything else worked, and after which
// nothing can fail: the file is given its attributes while still marked for deletion, and kept from
// deletion only at the end, a signal handler removing it until it has taken the destination's
// place.
void DestinationFile::put_in_place() {
    constexpr std::string_view action = "não foi possível substituir o arquivo de destino";
    // No longer temporary, and hidden only if the file replaced was.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes_ & ~(FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!windows_calls().set_information(to_handle(file_.get()), FileBasicInfo, &basic,
                                         sizeof basic) ||
        !set_disposition(to_handle(file_.get()), false)) {
        throw_last_error(action, path_);
    }
    temporary_kept_ = true;
    unfinished_file.remember(0, temporary_path_);

    DWORD error = ERROR_SUCCESS;
    // A program that has opened it since the copy began, not sharing its deletion, makes
    // ReplaceFileW fail too, after it has begun (Wine's leaves a file of its own behind then).
    if (replaces_existing_ && !held_without_sharing_deletion(final_path_)) {
        // ReplaceFileW gives the result the replaced file's identity: its access control list,
        // alternate streams (a download's Zone.Identifier), creation time and short name. It opens
        // the replacement itself, which it cannot while this handle holds it.
        windows_calls().close(to_handle(file_.release()));
        constexpr DWORD keep_what_can_be_kept =
            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
        if (windows_calls().replace_file(final_path_.c_str(), temporary_path_.c_str(), nullptr,
                                         keep_what_can_be_kept, nullptr, nullptr)) {
            temporary_kept_ = false;
            unfinished_file.forget();
            return;
        }
        error = ::GetLastError();
        file_ = OwnedFile(from_handle(::CreateFileW(temporary_path_.c_str(), DELETE,
                                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr)));
        if (file_.get() == no_file) {
            throw_file_error({static_cast<int>(error), windows_category()}, action, path_);
        }
    }
    // What ReplaceFileW could not do, or a new file: the rename through the handle. After
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT the replaced file is already gone and the name is free.
    if (!rename_over(to_handle(file_.get()), final_path_)) {
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            // The earlier destination is gone: the result is all there is, and stays, where the
            // user can find it.
            const DWORD rename_error = ::GetLastError();
            temporary_kept_ = false;
            unfinished_file.forget();
            file_ = OwnedFile();
            ::SetFileAttributesW(temporary_path_.c_str(), FILE_ATTRIBUTE_NORMAL);
            throw std::runtime_error(about_file(action, path_) + ": " +
                                     windows_category().message(static_cast<int>(rename_error)) +
                                     texts::result_kept_at +
                                     quoted_path(shown_system_path(temporary_path_)));
        }
        if (error == ERROR_SUCCESS) error = ::GetLastError();
        // Windows words a file held open as a denied access too; whether it is, a handle tells.
        if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
            held_without_sharing_deletion(final_path_)) {
            throw std::runtime_error(about_file(action, path_) + ": " +
                                     texts::open_in_another_program);
        }
        throw_file_error({static_cast<int>(error), windows_category()}, action, path_);
    }
    temporary_kept_ = false;
    unfinished_file.forget();
    // In place: closing it cannot undo that, so a failure to close is no failure of the copy.
    file_ = OwnedFile();
}

}  // namespace limpa::detail

namespace limpa {

void remove_unfinished_file() noexcept {
    // On the stack: a console's control handler runs on a thread of its own, maybe two at once.
    decltype(detail::unfinished_file)::Snapshot unfinished;
    if (detail::unfinished_file.read(unfinished)) ::DeleteFileW(unfinished.name);
}

}  // namespace limpa
