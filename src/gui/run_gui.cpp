// Runs the main window as the whole of the window mode.
#include "run_gui.hpp"

#include <wx/app.h>

#include "main_frame.hpp"
#include "toolkit_start.hpp"

namespace limpa::gui {

namespace {

class WindowApp : public wxApp {
public:
    // The base class would parse the command line, which belongs to the command-line mode.
    bool OnInit() override {
        (new MainFrame)->Show();
        return true;
    }
};

}  // namespace

bool run_gui() {
    if (!start_toolkit(new WindowApp)) return false;
    if (wxTheApp->CallOnInit()) {
        wxTheApp->OnRun();
        wxTheApp->OnExit();
    }
    stop_toolkit();
    return true;
}

}  // namespace limpa::gui
