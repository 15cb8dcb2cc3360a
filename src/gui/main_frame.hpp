// The program's one window: choose the source, see or choose the destination, clean.
#pragma once

#include <wx/frame.h>
#include <wx/string.h>

class wxButton;
class wxCommandEvent;
class wxTextCtrl;

namespace limpa::gui {

class MainFrame : public wxFrame {
public:
    MainFrame();

private:
    void on_select_input(wxCommandEvent& event);
    void on_select_output(wxCommandEvent& event);
    void on_process(wxCommandEvent& event);

    wxString input_file;
    wxString output_file;
    wxButton* input_button;
    wxTextCtrl* input_text;
    wxButton* output_button;
    wxTextCtrl* output_text;
    wxButton* process_button;
};

}  // namespace limpa::gui
