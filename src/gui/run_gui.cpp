// Runs the main window as the whole of the window mode.
#include "run_gui.hpp"

#include <wx/app.h>

#include <utility>

#include "main_frame.hpp"
#include "toolkit_start.hpp"

namespace limpa::gui {

namespace {

class WindowApp : public wxApp {
public:
    explicit WindowApp(CleanFile clean_file) : clean_file_(std::move(clean_file)) {}

    // The base class would parse the command line, which belongs to the command-line mode.
    bool OnInit() override {
        (new MainFrame(clean_file_))->Show();
        return true;
    }

private:
    CleanFile clean_file_;
};

}  // namespace

bool run_gui(CleanFile clean_file) {
    if (!start_toolkit(new WindowApp(std::move(clean_file)))) return false;
    if (wxTheApp->CallOnInit()) {
        wxTheApp->OnRun();
        wxTheApp->OnExit();
    }
    stop_toolkit();
    return true;
}

}  // namespace limpa::gui
