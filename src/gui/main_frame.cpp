// Builds the window and answers its three buttons.
#include "main_frame.hpp"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <string>
#include <utility>

#include "copy_progress.hpp"
#include "limpa/output_naming.hpp"
#include "toolkit_start.hpp"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

namespace limpa::gui {

namespace {

// Wide literals: a narrow one would be read in the user's locale, which may not be UTF-8.
#ifdef __WXGTK__
// GTK matches a pattern case by case, where Windows does not: NOTAS.TXT is a text file too. The
// plain pattern comes first, as the one that gives a typed name its extension.
constexpr const wchar_t* text_files_wildcard = L"Arquivos TXT (*.txt)|*.txt;*.[tT][xX][tT]";
#else
constexpr const wchar_t* text_files_wildcard = L"Arquivos TXT (*.txt)|*.txt";
#endif
constexpr int border = 10;

// What a screen reader calls a field that has no label beside it to be named after.
void name_for_screen_readers([[maybe_unused]] wxWindow& field, [[maybe_unused]] const char* name) {
#ifdef __WXGTK__
    atk_object_set_name(gtk_widget_get_accessible(field.GetHandle()), name);
#endif
}

#ifdef _WIN32
// The core takes UTF-8 paths on Windows and hands them to the system as UTF-16.
std::string file_system_path(const wxString& path) { return path.utf8_string(); }
wxString display_path(const std::string& path) { return wxString::FromUTF8(path); }
#else
// Paths cross to the core as the bytes the file system uses for them.
std::string file_system_path(const wxString& path) { return std::string(path.fn_str()); }
wxString display_path(const std::string& path) { return wxString(path.c_str(), *wxConvFileName); }
#endif

// A path in a field that is narrower than it: its end, with the file's own name, is what shows.
void show_path(wxTextCtrl& field, const wxString& path) {
    field.SetValue(path);
    field.SetInsertionPointEnd();
}

}  // namespace

MainFrame::MainFrame(CleanFile clean)
    // 500 by 300 at 100 % scaling, in proportion at any other, so that every control stays whole.
    : wxFrame(nullptr, wxID_ANY, L"Remover Linhas em Branco", wxDefaultPosition,
              FromDIP(wxSize(500, 300), nullptr)),
      clean_file(std::move(clean)) {
    panel = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    // Each control carries its role as its name, so that it can be found from outside the class.
    input_button = new wxButton(panel, wxID_ANY, L"Selecionar Arquivo de Origem", wxDefaultPosition,
                                wxDefaultSize, 0, wxDefaultValidator, "input_button");
    input_button->Bind(wxEVT_BUTTON, &MainFrame::on_select_input, this);
    sizer->Add(input_button, 0, wxALL | wxEXPAND, border);

    input_text = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_READONLY, wxDefaultValidator, "input_text");
    name_for_screen_readers(*input_text, "Arquivo de origem");
    sizer->Add(input_text, 0, wxALL | wxEXPAND, border);

    output_button =
        new wxButton(panel, wxID_ANY, L"Selecionar Arquivo de Destino", wxDefaultPosition,
                     wxDefaultSize, 0, wxDefaultValidator, "output_button");
    output_button->Bind(wxEVT_BUTTON, &MainFrame::on_select_output, this);
    sizer->Add(output_button, 0, wxALL | wxEXPAND, border);

    output_text = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_READONLY, wxDefaultValidator, "output_text");
    name_for_screen_readers(*output_text, "Arquivo de destino");
    sizer->Add(output_text, 0, wxALL | wxEXPAND, border);

    process_button = new wxButton(panel, wxID_ANY, L"Processar", wxDefaultPosition, wxDefaultSize,
                                  0, wxDefaultValidator, "process_button");
    process_button->Bind(wxEVT_BUTTON, &MainFrame::on_process, this);
    sizer->Add(process_button, 0, wxALL | wxCENTER, border);

#ifdef __WXMSW__
    // The program's icon, from the window module's resources, in the title bar and the taskbar.
    SetIcon(wxICON(limpa_linhas));
#elif defined(__WXGTK__)
    // The installed icon, at each size the icon theme has (hicolor, where the package puts it);
    // none when it is not installed.
    gtk_window_set_icon_name(GTK_WINDOW(GetHandle()), app_id);
#endif
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::on_close, this);

    // Not SetSizerAndFit: the frame keeps its 500 by 300 and the spare height stays below; but it
    // never shrinks below what its controls need.
    panel->SetSizer(sizer);
    SetMinClientSize(panel->GetBestSize());
}

void MainFrame::on_select_input(wxCommandEvent&) {
    wxFileDialog dialog(this, L"Selecionar arquivo de origem", wxEmptyString, wxEmptyString,
                        text_files_wildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    input_file = dialog.GetPath();
    show_path(*input_text, input_file);
    output_file = display_path(suggest_output_file(file_system_path(input_file)));
    show_path(*output_text, output_file);
}

void MainFrame::on_select_output(wxCommandEvent&) {
    wxFileDialog dialog(this, L"Selecionar arquivo de destino", wxEmptyString, wxEmptyString,
                        text_files_wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    output_file = dialog.GetPath();
    show_path(*output_text, output_file);
}

void MainFrame::on_process(wxCommandEvent&) {
    if (input_file.empty() || output_file.empty()) {
        wxMessageBox(L"Por favor, selecione os arquivos de origem e destino.", L"Erro",
                     wxICON_ERROR);
        return;
    }
    bool cleaned = false;
    cleaning = true;
    // The window itself stays enabled while the progress dialog shows, so that its close button
    // still answers; its controls wait, and the focus comes back to where it was.
    wxWindow* focused = FindFocus();
    panel->Disable();
    {
        CopyProgress progress(this, wxFileName(input_file).GetFullName());
        cleaned = clean_file(
            file_system_path(input_file), file_system_path(output_file),
            [&progress](std::string_view message) {
                progress.close();  // the box must not sit over a dialog that no longer moves
                show_failure_box(message);
            },
            [this, &progress](std::uint64_t bytes_read, std::uint64_t source_size) {
                return progress.update(bytes_read, source_size) && !close_asked;
            });
    }
    panel->Enable();
    if (focused != nullptr) focused->SetFocus();
    cleaning = false;
    if (close_asked) {
        Destroy();  // the clean stopped as a cancel does, and no box says anything
        return;
    }
    // After a failure its box has been shown; after a cancel nothing is.
    if (cleaned) {
        wxMessageBox(L"Processamento concluído com sucesso!", L"Sucesso", wxICON_INFORMATION);
    }
}

void MainFrame::on_close(wxCloseEvent& event) {
    if (!cleaning) {
        event.Skip();
        return;
    }
    // The clean is cancelled at its next report, and the window closes once it has stopped.
    close_asked = true;
    event.Veto();
}

}  // namespace limpa::gui
