// The program's one window: choose the source, see or choose the destination, clean.
#pragma once

#include <wx/frame.h>
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "limpa/process_file.hpp"

class wxButton;
class wxCloseEvent;
class wxCommandEvent;
class wxPanel;
class wxTextCtrl;

namespace limpa::gui {

// How a copy shows a failure and how far it has got, as the copy itself calls them.
using limpa::FailureReport;
using limpa::ProgressReport;
// Cleans a source into a destination (paths as the file system takes them), reports any failure
// itself and its progress as it goes, and returns whether the copy worked: false after a failure
// or a cancel. The program that loads the window supplies it.
using CleanFile =
    std::function<bool(const std::string& input_file, const std::string& output_file,
                       const FailureReport& report_failure, const ProgressReport& report_progress)>;

// Closing it during a clean cancels the clean, as "Cancelar" does, and then closes it.
class MainFrame : public wxFrame {
public:
    explicit MainFrame(CleanFile clean_file);

private:
    void on_select_input(wxCommandEvent& event);
    void on_select_output(wxCommandEvent& event);
    void on_process(wxCommandEvent& event);
    void on_close(wxCloseEvent& event);

    CleanFile clean_file;
    bool cleaning = false;
    bool close_asked = false;
    wxString input_file;
    wxString output_file;
    wxPanel* panel;
    wxButton* input_button;
    wxTextCtrl* input_text;
    wxButton* output_button;
    wxTextCtrl* output_text;
    wxButton* process_button;
};

}  // namespace limpa::gui
