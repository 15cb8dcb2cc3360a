// Answers the window's modal dialogs in-process, checking each one as it comes, with wxWidgets'
// own modal hook, made strict.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <chrono>
#include <functional>
#include <string>

namespace limpa::testing {

// The stock hook lets an unexpected dialog show for real, which would wait for a user forever;
// this one fails the test and cancels the dialog instead.
class StrictModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    int Enter(wxDialog* dialog) override {
        const int answer = wxTestingModalHook::Enter(dialog);
        return answer == wxID_NONE ? wxID_CANCEL : answer;
    }
    void ReportFailure(const wxString& message) override { ADD_FAILURE() << message.utf8_string(); }
};

}  // namespace limpa::testing

// wxTEST_DIALOG then uses the strict hook.
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS limpa::testing::StrictModalHook

namespace limpa::testing {

// A message box with exactly this message, caption and icon; answered with OK.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    ExpectMessageBox(std::string message, std::string caption, long icon)
        : message_(std::move(message)), caption_(std::move(caption)), icon_(icon) {}

    // Also runs `check` while the box is shown, to test what surrounds it.
    ExpectMessageBox&& while_shown(std::function<void()> check) && {
        while_shown_ = std::move(check);
        return std::move(*this);
    }

protected:
    int OnInvoked(wxMessageDialog* box) const override {
        EXPECT_EQ(box->GetMessage().utf8_string(), message_);
        EXPECT_EQ(box->GetTitle().utf8_string(), caption_);
        EXPECT_EQ(box->GetMessageDialogStyle() & wxICON_MASK, icon_) << "for " << message_;
        if (while_shown_) while_shown_();
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override {
        return "message box \"" + wxString::FromUTF8(message_) + "\"";
    }

private:
    std::string message_;
    std::string caption_;
    long icon_;
    std::function<void()> while_shown_;
};

struct FileDialogLooks {
    std::string message;
    long style;
};

inline const FileDialogLooks source_dialog{"Selecionar arquivo de origem",
                                           wxFD_OPEN | wxFD_FILE_MUST_EXIST};
inline const FileDialogLooks destination_dialog{"Selecionar arquivo de destino",
                                                wxFD_SAVE | wxFD_OVERWRITE_PROMPT};

// The one filter, "Arquivos TXT (*.txt)", shows every file whose name ends in .txt, in any case,
// as Windows' own filter does; GTK's file chooser is asked directly what it shows.
inline void expect_text_files_filter([[maybe_unused]] wxFileDialog& dialog) {
#ifdef __WXGTK__
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog.GetHandle()));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Arquivos TXT (*.txt)");
    struct Case {
        const char* name;
        bool shown;
    };
    for (const auto& [name, shown] :
         {Case{"notas.txt", true}, Case{"NOTAS.TXT", true}, Case{"Relatório.Txt", true},
          Case{".txt", true}, Case{"notas.txt.bak", false}, Case{"notas.md", false},
          Case{"txt", false}, Case{"notastxt", false}}) {
        GtkFileFilterInfo file{};
        file.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        file.display_name = name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &file) != FALSE, shown) << name;
    }
#else
    EXPECT_EQ(dialog.GetWildcard().utf8_string(), "Arquivos TXT (*.txt)|*.txt");
#endif
}

// A file dialog that looks as the window's should; answered with `path`, or cancelled.
class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog> {
public:
    ExpectFileDialog(FileDialogLooks looks, std::string path)
        : looks_(std::move(looks)), path_(std::move(path)) {}
    static ExpectFileDialog cancelled(FileDialogLooks looks) { return {std::move(looks), {}}; }

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        EXPECT_EQ(dialog->GetMessage().utf8_string(), looks_.message);
        expect_text_files_filter(*dialog);
        EXPECT_EQ(dialog->GetWindowStyle() &
                      (wxFD_OPEN | wxFD_SAVE | wxFD_FILE_MUST_EXIST | wxFD_OVERWRITE_PROMPT),
                  looks_.style);
        EXPECT_NE(dialog->GetParent(), nullptr) << "the file dialogs belong to the window";
        EXPECT_EQ(dialog->GetPath(), "") << "nothing is preset in " << looks_.message;
        if (path_.empty()) return wxID_CANCEL;

        // GTK's file chooser takes a path asynchronously; give it a bounded while.
        const wxString path = wxString::FromUTF8(path_);
        dialog->SetPath(path);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dialog->GetPath() != path && std::chrono::steady_clock::now() < deadline) {
            wxTheApp->Yield(true);
        }
        EXPECT_EQ(dialog->GetPath(), path) << "the file chooser never took the path";
        return wxID_OK;
    }
    wxString GetDefaultDescription() const override {
        return "file dialog \"" + wxString::FromUTF8(looks_.message) + "\"";
    }

private:
    FileDialogLooks looks_;
    std::string path_;
};

}  // namespace limpa::testing
