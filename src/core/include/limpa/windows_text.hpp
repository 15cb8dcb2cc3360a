// Conversions between the program's UTF-8 strings and the UTF-16 of the Windows API.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>
#include <system_error>

namespace limpa {

// Both throw std::system_error (ERROR_NO_UNICODE_TRANSLATION) for text that is not well-formed
// (an unpaired surrogate, say), rather than change it silently.
[[nodiscard]] std::wstring to_utf16(std::string_view text);
[[nodiscard]] std::string to_utf8(std::wstring_view text);

// Windows error codes (GetLastError) worded by the system, in UTF-8.
[[nodiscard]] const std::error_category& windows_category() noexcept;

}  // namespace limpa

#endif
