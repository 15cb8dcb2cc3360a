// Shows a message box without a main window or a running event loop.
#include "lone_message_box.hpp"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>  // wxICON_INFORMATION

#include "toolkit_start.hpp"

namespace limpa::gui {

namespace {

template <typename ShowBox>
bool show_alone(ShowBox show_box) {
    // Standard error belongs to the user's script here: only the box speaks.
    const StandardErrorSilenced silenced;
    if (!start_toolkit(new wxApp)) return false;
    bool shown = false;
    {
        const wxLogNull no_log_boxes;
        shown = show_box();
    }
    stop_toolkit();
    return shown;
}

}  // namespace

bool show_error_box(std::string_view message) {
    return show_alone([&] { return show_failure_box(message); });
}

bool show_success_box(std::string_view message) {
    return show_alone([&] { return show_message_box(message, L"Sucesso", wxICON_INFORMATION); });
}

}  // namespace limpa::gui
