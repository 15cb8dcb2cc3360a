// Shows the error box without a main window or a running event loop.
#include "error_box.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

namespace limpa::gui {

namespace {

// The toolkit and the libraries below it print warnings of their own (an unreachable display,
// a missing accessibility bus); the user gets the one message and nothing else.
class StandardErrorSilenced {
public:
    StandardErrorSilenced() : saved_(::dup(STDERR_FILENO)) {
        const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_device >= 0) {
            ::dup2(null_device, STDERR_FILENO);
            ::close(null_device);
        }
    }
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;
    ~StandardErrorSilenced() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }

private:
    int saved_;
};

}  // namespace

bool show_error_box(std::string_view message) {
    const StandardErrorSilenced silenced;
    wxApp::SetInstance(new wxApp);  // wxEntryStart takes ownership, and frees it on failure
    int argc = 1;
    char program_name[] = "limpa-linhas";
    char* argv[] = {program_name, nullptr};
    if (!wxEntryStart(argc, argv)) return false;
    {
        const wxLogNull no_log_boxes;
        wxMessageBox(wxString::FromUTF8(message.data(), message.size()), "Erro", wxICON_ERROR);
    }
    wxEntryCleanup();
    return true;
}

}  // namespace limpa::gui
