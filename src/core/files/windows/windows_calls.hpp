// What the Windows file layer's files share: a failed call thrown with its action and path,
// handles, and whole writes.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "files/file_io.hpp"
#include "limpa/user_texts.hpp"
#include "limpa/windows_text.hpp"

namespace limpa::detail {

[[noreturn]] inline void throw_file_error(const std::error_code& error, std::string_view action,
                                          const std::string& path) {
    throw std::system_error(error, about_file(action, path));
}

// A folder where a file was wanted, in the program's own words: the C runtime's text for that is
// English, where the system's are in the user's language.
[[noreturn]] inline void throw_folder_error(std::string_view action, const std::string& path) {
    throw std::runtime_error(about_file(action, path) + ": " + texts::is_folder);
}

[[noreturn]] inline void throw_last_error(std::string_view action, const std::string& path) {
    throw_file_error({static_cast<int>(::GetLastError()), windows_category()}, action, path);
}

inline HANDLE to_handle(NativeFile file) noexcept { return file; }
inline NativeFile from_handle(HANDLE handle) noexcept {
    return handle == INVALID_HANDLE_VALUE ? no_file : handle;
}

// Writes all of `bytes`, in pieces WriteFile takes; returns how many were written, all of them
// unless a write failed (its error then kept for GetLastError()).
inline std::size_t write_all(HANDLE file, std::string_view bytes) {
    constexpr std::size_t largest_write = std::size_t{1} << 30;
    std::size_t written = 0;
    while (written < bytes.size()) {
        DWORD count = 0;
        if (!::WriteFile(file, bytes.data() + written,
                         static_cast<DWORD>(std::min(bytes.size() - written, largest_write)),
                         &count, nullptr)) {
            break;
        }
        written += count;
    }
    return written;
}

}  // namespace limpa::detail
