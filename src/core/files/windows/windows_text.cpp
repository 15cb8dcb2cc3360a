// UTF-8 and UTF-16 through the Windows API, and the system's wording of its error codes.
#include "limpa/windows_text.hpp"

#include <windows.h>

#include <climits>

namespace limpa {

namespace {

// Converts text between UTF-8 and UTF-16 and words system error codes through an error category.
// Each conversion checks that the length fits the API's int, asks for the converted size, then
// fills a string of that size; failures throw with the category defined here, whose message()
// itself uses to_utf8.
int checked_size(std::size_t size) {
    if (size > INT_MAX) throw std::system_error(ERROR_ARITHMETIC_OVERFLOW, windows_category());
    return static_cast<int>(size);
}

class WindowsCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "windows"; }

    // FormatMessageW rather than the narrow form, whose text is in the ANSI code page.
    [[nodiscard]] std::string message(int code) const override {
        wchar_t* buffer = nullptr;
        // With ALLOCATE_BUFFER the system stores its own buffer's address through this argument,
        // hence the cast; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1
        // alone, as no arguments are passed.
        const DWORD size = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (size == 0 || buffer == nullptr) return "erro " + std::to_string(code);
        std::wstring text(buffer, size);
        ::LocalFree(buffer);
        // System messages usually end in a full stop and a line break: "Access is denied.\r\n"
        // becomes "Access is denied".
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' ||
                                 text.back() == L' ' || text.back() == L'.')) {
            text.pop_back();
        }
        return to_utf8(text);
    }
};

}  // namespace

const std::error_category& windows_category() noexcept {
    // Error categories compare by address, so every error must refer to this one object.
    static const WindowsCategory category;
    return category;
}

std::wstring to_utf16(std::string_view text) {
    // The API fails on a zero length, which would make empty text look like an error.
    if (text.empty()) return {};
    const int size = checked_size(text.size());
    // A null buffer of size 0 only measures: "é" is 2 bytes in and 1 unit out. The explicit length
    // keeps a terminator out of the count.
    const int wide_size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide_size == 0)
        throw std::system_error(static_cast<int>(::GetLastError()), windows_category());
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_size);
    return wide;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = checked_size(text.size());
    const int narrow_size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size,
                                                  nullptr, 0, nullptr, nullptr);
    if (narrow_size == 0)
        throw std::system_error(static_cast<int>(::GetLastError()), windows_category());
    std::string narrow(static_cast<std::size_t>(narrow_size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(),
                          narrow_size, nullptr, nullptr);
    return narrow;
}

}  // namespace limpa
