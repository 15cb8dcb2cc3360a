// The table of Windows calls that put a destination in place, filled with the system's own.
#include "files/windows/windows_system_calls.hpp"

namespace limpa::detail {

WindowsCalls real_windows_calls() noexcept {
    return {
        .replace_file = ::ReplaceFileW,
        .set_information = ::SetFileInformationByHandle,
        .close = ::CloseHandle,
    };
}

WindowsCalls& windows_calls() noexcept {
    static WindowsCalls calls = real_windows_calls();
    return calls;
}

}  // namespace limpa::detail
