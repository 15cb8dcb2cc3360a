// The Windows calls that put a finished destination in place, reached through one table so that
// tests can fail any of them on purpose.
#pragma once

#include <windows.h>

namespace limpa::detail {

// Only the calls of the last step: every path by which a replace that has begun can fail, none of
// which a real file system can be made to take on demand.
struct WindowsCalls {
    BOOL(WINAPI* replace_file)
    (LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
     LPVOID reserved);  // ReplaceFileW
    BOOL(WINAPI* set_information)
    (HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID information,
     DWORD size);                      // SetFileInformationByHandle
    BOOL(WINAPI* close)(HANDLE file);  // CloseHandle
};

// The system's own functions.
[[nodiscard]] WindowsCalls real_windows_calls() noexcept;

// The table in use; a test may replace entries and must restore them.
WindowsCalls& windows_calls() noexcept;

}  // namespace limpa::detail
