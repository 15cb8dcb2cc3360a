// Shows the error box without a main window or a running event loop.
#include "error_box.hpp"

#include <wx/app.h>
#include <wx/log.h>

#include "toolkit_start.hpp"

namespace limpa::gui {

bool show_error_box(std::string_view message) {
    // Standard error belongs to the user's script here: only the box speaks.
    const StandardErrorSilenced silenced;
    if (!start_toolkit(new wxApp)) return false;
    {
        const wxLogNull no_log_boxes;
        show_failure_box(message);
    }
    stop_toolkit();
    return true;
}

}  // namespace limpa::gui
