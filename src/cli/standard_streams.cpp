// Standard output and standard error as the user sees them: UTF-8 bytes, or a Windows console's
// UTF-16.
#include "standard_streams.hpp"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "limpa/windows_text.hpp"
#endif

namespace limpa::cli {

#ifdef _WIN32
namespace {

HANDLE handle_of(std::FILE* stream) {
    return ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// Whether `stream` is a console, which takes text as UTF-16.
bool writes_to_console(std::FILE* stream) {
    DWORD mode = 0;
    const HANDLE handle = handle_of(stream);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace
#endif

bool write_text(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
    if (writes_to_console(stream)) {
        if (std::fflush(stream) == EOF) return false;  // what went out through the C runtime first
        std::wstring wide;
        try {
            wide = to_utf16(text);
        } catch (const std::system_error&) {
            return false;
        }
        const HANDLE handle = handle_of(stream);
        for (std::size_t written = 0; written < wide.size();) {
            DWORD count = 0;
            const auto piece =
                static_cast<DWORD>(std::min<std::size_t>(wide.size() - written, 16384));
            if (!::WriteConsoleW(handle, wide.data() + written, piece, &count, nullptr) ||
                count == 0) {
                return false;
            }
            written += count;
        }
        return true;
    }
#endif
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

#ifdef _WIN32
bool standard_output_is_seen() {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE;
}
#endif

}  // namespace limpa::cli
