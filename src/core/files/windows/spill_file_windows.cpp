// The spill file on Windows: deleted by the system when its handle closes.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "files/spill_file.hpp"
#include "files/windows/windows_calls.hpp"
#include "limpa/user_texts.hpp"
#include "limpa/windows_text.hpp"

namespace limpa::detail {

namespace {

// Keeps bytes in a temporary file to be read again from the start. Appending writes at the file
// pointer and counts into size_, reading back rewinds and hands out size_ bytes, and clearing
// empties the file for reuse. All share one pointer: a complete read_back leaves it where the next
// append belongs.
constexpr std::string_view spill_action = texts::spill_file_failed;

// GetTempPathW returns the length without the terminator, or the size needed when the buffer is
// too small, so 0 or 261 and up give an empty string.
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
        fd_ = OwnedFile(from_handle(
            ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)));
        if (fd_.get() != no_file) return;
        // Only a name already taken earns another try, under a different number; any other error,
        // or the 101st failure, throws.
        if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) throw_spill_error();
    }
}

void SpillFile::append(std::string_view bytes) {
    if (write_all(to_handle(fd_.get()), bytes) < bytes.size()) throw_spill_error();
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
        // The view lasts only for this call, as the next read reuses the buffer. With full reads,
        // 600 KiB arrive as 256, 256 and 88.
        take({piece.get(), count});
        left -= count;
    }
}

void SpillFile::clear() {
    // SetEndOfFile cuts at the file pointer, so the rewind must come first.
    if (!::SetFilePointerEx(to_handle(fd_.get()), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(to_handle(fd_.get()))) {
        throw_spill_error();
    }
    size_ = 0;
}

}  // namespace limpa::detail
