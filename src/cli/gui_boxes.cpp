// Where a failure is told: the GUI module's error box, or standard error.
#include "gui_boxes.hpp"

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif
#include <string>

#include "standard_streams.hpp"

namespace limpa::cli {

bool display_named() {
#ifdef _WIN32
    DWORD session = 0;
    if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0) return false;
    USEROBJECTFLAGS station{};
    if (::GetUserObjectInformationW(::GetProcessWindowStation(), UOI_FLAGS, &station,
                                    sizeof station, nullptr)) {
        return (station.dwFlags & WSF_VISIBLE) != 0;
    }
    return true;  // not known: as a desktop program started by the user
#else
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
#endif
}

void report_failure(std::string_view message) {
    if (!shown_by_gui_module(
            [&](const GuiModule& module) { return module.show_error_box(message); })) {
        write_text(stderr, std::string(message) + '\n');
    }
}

}  // namespace limpa::cli
