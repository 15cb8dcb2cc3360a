// The main window in-process: real button events, with the modal dialogs answered by a test hook.
#include "main_frame.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/progdlg.h>  // wxGenericProgressDialog, on every platform
#include <wx/textctrl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_clean.hpp"
#include "copy_progress.hpp"
#include "files/posix/system_calls.hpp"
#include "limpa/process_file.hpp"
#include "limpa/user_texts.hpp"
#include "support/modal_expectations.hpp"
#include "support/quoted_path.hpp"
#include "support/temporary_folder.hpp"
#include "support/virtual_display.hpp"
#include "toolkit_start.hpp"

namespace limpa {
namespace {

using testing::destination_dialog;
using testing::ExpectFileDialog;
using testing::ExpectMessageBox;
using testing::list_folder;
using testing::quoted_path;
using testing::read_file;
using testing::source_dialog;
using testing::write_file;

const std::string selection_error = "Por favor, selecione os arquivos de origem e destino.";
const std::string dirty = "um\r\n\r\n \t \rdois\n\xE3\x80\x80\n";
const std::string clean = "um\ndois\n";

ExpectMessageBox success_box() {
    return {"Processamento concluído com sucesso!", "Sucesso", wxICON_INFORMATION};
}
ExpectMessageBox error_box(std::string message) {
    return {std::move(message), "Erro", wxICON_ERROR};
}

// Holds the reads of one file, whichever thread makes them, so that a long copy of it shows its
// progress dialog on any machine under any load: every read waits until the dialog is due (its
// delay, counted from the copy's first read, which comes after the dialog's own start), and a
// read of the file's second half waits besides until the test has seen the dialog, which so comes
// while much is still to be read. In the file layer's system-call table while it lives.
class HeldReads {
public:
    explicit HeldReads(const std::filesystem::path& file) : saved_(detail::system_calls()) {
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) throw std::runtime_error("no " + file.string());
        device_ = status.st_dev;
        inode_ = status.st_ino;
        second_half_ = status.st_size / 2;
        active = this;
        detail::system_calls().read = &read;
        detail::system_calls().read_at = &read_at;
    }
    HeldReads(const HeldReads&) = delete;
    HeldReads& operator=(const HeldReads&) = delete;
    ~HeldReads() {
        detail::system_calls() = saved_;
        active = nullptr;
    }

    // The test has seen the dialog.
    void release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    // A dialog that never comes fails the test, not hangs it: held this long, a read goes on.
    static constexpr auto release_limit = std::chrono::seconds(30);

    static ssize_t read(int fd, void* buffer, std::size_t size) {
        active->hold(fd, ::lseek(fd, 0, SEEK_CUR));
        return active->saved_.read(fd, buffer, size);
    }
    static ssize_t read_at(int fd, void* buffer, std::size_t size, off_t offset) {
        active->hold(fd, offset);
        return active->saved_.read_at(fd, buffer, size, offset);
    }

    void hold(int fd, off_t offset) {
        struct stat status {};
        if (::fstat(fd, &status) != 0 || status.st_dev != device_ || status.st_ino != inode_)
            return;
        std::unique_lock lock(mutex_);
        if (!first_read_) first_read_ = std::chrono::steady_clock::now();
        const auto due = *first_read_ + gui::CopyProgress::delay_before_showing;
        while (std::chrono::steady_clock::now() < due) changed_.wait_until(lock, due);
        if (offset >= second_half_)
            changed_.wait_for(lock, release_limit, [&] { return released_; });
    }

    static inline HeldReads* active = nullptr;
    detail::SystemCalls saved_;
    dev_t device_;
    ino_t inode_;
    off_t second_half_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::optional<std::chrono::steady_clock::time_point> first_read_;
};

class MainWindow : public ::testing::Test {
protected:
    MainWindow()
        : frame(new gui::MainFrame(
              [this](const std::string& input_file, const std::string& output_file,
                     const FailureReport& report_failure, const ProgressReport& report_progress) {
                  return process_file(
                      input_file, output_file, report_failure, SameFile::clean_in_place,
                      [&](std::uint64_t bytes_read, std::uint64_t source_size) {
                          if (between_pieces) between_pieces();
                          const bool go_on = report_progress(bytes_read, source_size);
                          if (progress_dialog() != nullptr) {
                              progress_dialog_shown = true;
                              if (held_reads) held_reads->release();
                          }
                          if (bytes_read == source_size) {
                              said_once_all_read = progress_message();
                          }
                          return go_on;
                      });
              })) {
        frame->Show();
    }
    ~MainWindow() override {
        frame->Destroy();
        wxTheApp->ProcessIdle();  // where the toolkit deletes destroyed windows
    }

    template <typename Control>
    Control& control(const char* name) const {
        auto* found = dynamic_cast<Control*>(wxWindow::FindWindowByName(name, frame));
        if (found == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return *found;
    }

    // A click as the toolkit delivers it: a wxEVT_BUTTON from the button itself.
    void press(const char* button_name) const {
        auto& button = control<wxButton>(button_name);
        wxCommandEvent click(wxEVT_BUTTON, button.GetId());
        click.SetEventObject(&button);
        button.HandleWindowEvent(click);
    }

    std::string shown(const char* text_name) const {
        return control<wxTextCtrl>(text_name).GetValue().utf8_string();
    }

    void choose_source(const std::filesystem::path& path) const {
        wxTEST_DIALOG(press("input_button"), ExpectFileDialog(source_dialog, path.string()));
    }
    void choose_destination(const std::filesystem::path& path) const {
        wxTEST_DIALOG(press("output_button"), ExpectFileDialog(destination_dialog, path.string()));
    }
    void process_expecting(const ExpectMessageBox& box) const {
        wxTEST_DIALOG(press("process_button"), box);
    }

    // The progress dialog, while it is shown.
    static wxWindow* progress_dialog() {
        for (wxWindow* window : wxTopLevelWindows) {
            if (window->GetName() == gui::CopyProgress::name && window->IsShown()) return window;
        }
        return nullptr;
    }

    static std::string progress_message() {
        auto* dialog = dynamic_cast<wxGenericProgressDialog*>(progress_dialog());
        return dialog == nullptr ? "" : dialog->GetMessage().utf8_string();
    }

    // A long copy of `file` from now on: see HeldReads.
    void hold_reads_of(const std::filesystem::path& file) {
        held_reads.reset();
        held_reads = std::make_unique<HeldReads>(file);
        progress_dialog_shown = false;
    }

    // Runs before each progress report of the copy, on the window's thread: a user, for the tests
    // that need one.
    std::function<void()> between_pieces;
    std::unique_ptr<HeldReads> held_reads;
    // Whether the progress dialog was shown after some report of the copy.
    bool progress_dialog_shown = false;
    // What the progress dialog said after the report that the whole source was read.
    std::string said_once_all_read;
    gui::MainFrame* frame;
    testing::TemporaryFolder folder;
};

// A source of `size` bytes or a little more whose clean form is known: lines with blank ones
// between them. A long copy's source has many of the engine's segments in each half.
constexpr std::size_t long_copy_size = std::size_t{24} << 20;
// In MiB: the source and its clean form.
constexpr unsigned long_copy_room = 40;

std::pair<std::string, std::string> large_source(std::size_t size) {
    std::string dirty_text;
    std::string clean_text;
    for (int line = 0; dirty_text.size() < size; ++line) {
        dirty_text += "linha " + std::to_string(line) + "\r\n \t\n";
        clean_text += "linha " + std::to_string(line) + "\n";
    }
    return {dirty_text, clean_text};
}

TEST_F(MainWindow, LooksAsDesigned) {
    EXPECT_EQ(frame->GetTitle(), "Remover Linhas em Branco");
    EXPECT_EQ(frame->GetSize(), wxSize(500, 300));
    EXPECT_EQ(control<wxButton>("input_button").GetLabel(), "Selecionar Arquivo de Origem");
    EXPECT_EQ(control<wxButton>("output_button").GetLabel(), "Selecionar Arquivo de Destino");
    EXPECT_EQ(control<wxButton>("process_button").GetLabel(), "Processar");
    for (const char* name : {"input_text", "output_text"}) {
        EXPECT_FALSE(control<wxTextCtrl>(name).IsEditable()) << name;
        EXPECT_EQ(shown(name), "") << name;
    }

    // Stacked in this order, 10 pixels of border around each; all but the process button span
    // the width, which is centred at its own size; the spare height stays below.
    wxWindow* panel = control<wxButton>("input_button").GetParent();
    panel->Layout();
    const int width = panel->GetClientSize().GetWidth();
    int bottom_of_previous = -10;
    for (const char* name :
         {"input_button", "input_text", "output_button", "output_text", "process_button"}) {
        const wxRect box = control<wxWindow>(name).GetRect();
        EXPECT_EQ(box.GetTop(), bottom_of_previous + 20) << name;
        if (std::string(name) == "process_button") {
            EXPECT_EQ(box.GetWidth(), control<wxWindow>(name).GetBestSize().GetWidth());
            EXPECT_NEAR(box.GetLeft() + box.GetWidth() / 2.0, width / 2.0, 1.0);
        } else {
            EXPECT_EQ(box.GetLeft(), 10) << name;
            EXPECT_EQ(box.GetWidth(), width - 20) << name;
        }
        bottom_of_previous = box.GetBottom() + 1;
    }
    EXPECT_LT(bottom_of_previous + 10, panel->GetClientSize().GetHeight());
}

// The two fields have no label beside them to be named after: screen readers (AT-SPI, which reads
// GTK's ATK objects) get a name for each, and nothing more is shown.
TEST_F(MainWindow, FieldsAreNamedForScreenReaders) {
    for (const auto& [field, name] : {std::pair{"input_text", "Arquivo de origem"},
                                      std::pair{"output_text", "Arquivo de destino"}}) {
        AtkObject* accessible = gtk_widget_get_accessible(control<wxTextCtrl>(field).GetHandle());
        ASSERT_NE(accessible, nullptr) << field;
        EXPECT_STREQ(atk_object_get_name(accessible), name) << field;
        EXPECT_EQ(shown(field), "") << field;
    }
}

// Made as small as a user can drag it, the window keeps every control whole.
TEST_F(MainWindow, NeverShrinksBelowItsControls) {
    frame->SetSize(wxSize(320, 200));
    wxWindow* panel = control<wxButton>("input_button").GetParent();
    panel->Layout();
    const wxRect room(panel->GetClientSize());
    for (const char* name :
         {"input_button", "input_text", "output_button", "output_text", "process_button"}) {
        EXPECT_TRUE(room.Contains(control<wxWindow>(name).GetRect()))
            << name << " lies outside the window, which is " << room.GetWidth() << " by "
            << room.GetHeight();
    }
}

// A path longer than its field shows its end, where the file's own name is.
TEST_F(MainWindow, FieldsShowTheEndOfALongPath) {
    testing::TemporaryFolder folder;
    // The file chooser takes only paths that are there.
    const auto source_folder = folder / std::string(120, 'p');
    const auto destination_folder = folder / std::string(120, 'd');
    std::filesystem::create_directory(source_folder);
    std::filesystem::create_directory(destination_folder);
    const auto source = source_folder / testing::path_from_utf8("relatório de vendas.txt");
    write_file(source, dirty);
    choose_source(source);
    for (const char* name : {"input_text", "output_text"}) {
        const auto& field = control<wxTextCtrl>(name);
        EXPECT_EQ(field.GetInsertionPoint(), field.GetLastPosition()) << name;
    }
    choose_destination(destination_folder / "outro.txt");
    const auto& destination = control<wxTextCtrl>("output_text");
    EXPECT_EQ(destination.GetInsertionPoint(), destination.GetLastPosition());
}

// The progress dialog shows a long file name shortened in its middle, so that it stays narrower
// than the screen with its button on it; a short one whole.
TEST_F(MainWindow, ProgressShowsALongFileNameShortenedInItsMiddle) {
    const int width = frame->FromDIP(gui::CopyProgress::widest_name);
    EXPECT_EQ(gui::shortened_to_fit(L"notas.txt", *frame, width), L"notas.txt");

    wxString long_name;
    while (long_name.utf8_string().size() < 235) long_name += L"relatório ";
    long_name += L".txt";
    const wxString shown = gui::shortened_to_fit(long_name, *frame, width);
    EXPECT_LE(frame->GetTextExtent(shown).GetWidth(), width) << shown.utf8_string();
    EXPECT_TRUE(shown.StartsWith(L"relatório")) << shown.utf8_string();
    EXPECT_TRUE(shown.EndsWith(L".txt")) << shown.utf8_string();
    EXPECT_NE(shown.Find(L"..."), wxNOT_FOUND) << shown.utf8_string();
}

TEST_F(MainWindow, ProcessWithoutBothPathsShowsTheSelectionError) {
    process_expecting(error_box(selection_error));

    choose_destination(folder / "destino.txt");
    EXPECT_EQ(shown("input_text"), "");
    EXPECT_EQ(shown("output_text"), (folder / "destino.txt").string());
    process_expecting(error_box(selection_error));
    EXPECT_EQ(list_folder(folder.path()), "");
}

TEST_F(MainWindow, ChoosingTheSourceProposesTheDestinationOverAnEarlierChoice) {
    write_file(folder / "notas.txt", dirty);
    choose_destination(folder / "escolhido.txt");
    choose_source(folder / "notas.txt");
    EXPECT_EQ(shown("input_text"), (folder / "notas.txt").string());
    EXPECT_EQ(shown("output_text"), (folder / "notas - limpo.txt").string());

    process_expecting(success_box());
    EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), clean);
    EXPECT_EQ(read_file(folder / "notas.txt"), dirty);
}

TEST_F(MainWindow, ChosenDestinationReplacesTheProposalAndCancelsChangeNothing) {
    write_file(folder / "notas.txt", dirty);
    choose_source(folder / "notas.txt");
    choose_destination(folder / "escolhido.txt");
    wxTEST_DIALOG(press("input_button"), ExpectFileDialog::cancelled(source_dialog));
    wxTEST_DIALOG(press("output_button"), ExpectFileDialog::cancelled(destination_dialog));
    EXPECT_EQ(shown("input_text"), (folder / "notas.txt").string());
    EXPECT_EQ(shown("output_text"), (folder / "escolhido.txt").string());

    process_expecting(success_box());
    EXPECT_EQ(list_folder(folder.path()), "escolhido.txt\nnotas.txt\n");
    EXPECT_EQ(read_file(folder / "escolhido.txt"), clean);
}

TEST_F(MainWindow, ProcessingTwiceWritesTheDestinationAgain) {
    write_file(folder / "notas.txt", dirty);
    choose_source(folder / "notas.txt");
    process_expecting(success_box());
    write_file(folder / "notas.txt", "\n\ntrês\n");
    process_expecting(success_box());
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "três\n");
}

// The filter's own box is the only one: no success box follows it, and the window keeps its state.
TEST_F(MainWindow, FailingCopyShowsOnlyTheFiltersErrorBox) {
    const std::string source = (folder / "notas.txt").string();
    struct Case {
        const char* what;
        std::string content;  // empty: the file is gone by the time "Processar" is pressed
        std::string message;
    };
    const std::vector<Case> cases = {
        {"invalid UTF-8", "ok\n\xFF\n",
         "Erro ao processar arquivos: o arquivo de origem " + quoted_path(source) +
             " contém uma sequência UTF-8 inválida na linha 2, a 3 bytes do início do arquivo. " +
             texts::lines_before_failure_kept},
        {"source removed", "",
         "Erro ao processar arquivos: não foi possível abrir o arquivo de origem " +
             quoted_path(source) + ": " + std::strerror(ENOENT)},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.what);
        write_file(source, "ok\n");
        choose_source(source);
        if (failure.content.empty()) {
            std::filesystem::remove(source);
        } else {
            write_file(source, failure.content);
        }
        process_expecting(error_box(failure.message));
        EXPECT_EQ(shown("input_text"), source);
        EXPECT_EQ(shown("output_text"), (folder / "notas - limpo.txt").string());
    }
}

TEST_F(MainWindow, SourceChosenAsDestinationIsCleanedInPlace) {
    write_file(folder / "notas.txt", dirty);
    choose_source(folder / "notas.txt");
    choose_destination(folder / "notas.txt");
    process_expecting(success_box());
    EXPECT_EQ(read_file(folder / "notas.txt"), clean);
    EXPECT_EQ(list_folder(folder.path()), "notas.txt\n");
}

// A copy that takes a while shows the progress dialog, which blocks the window's buttons and goes
// before the success box; a short one shows only the box.
TEST_F(MainWindow, LongCopyShowsItsProgressAndAShortOneDoesNot) {
    SKIP_UNLESS_ROOM_FOR(folder.path(), long_copy_room);
    std::vector<int> shares_shown;
    bool window_blocked = true;
    bool window_closable = true;
    between_pieces = [&] {
        if (auto* dialog = dynamic_cast<wxGenericProgressDialog*>(progress_dialog())) {
            EXPECT_EQ(dialog->GetTitle(), "Processando");
            auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL));
            EXPECT_TRUE(cancel != nullptr && cancel->GetLabel() == "Cancelar");
            shares_shown.push_back(dialog->GetValue());
            // The file and how much of it has been read, in decimal megabytes with a comma, until
            // all of it has been.
            const std::string message = dialog->GetMessage().utf8_string();
            EXPECT_TRUE(message.starts_with("Removendo as linhas em branco de “notas.txt”…\n"))
                << message;
            if (!message.ends_with("\nGravando no disco…")) {
                EXPECT_TRUE(message.ends_with(" de 25,2 MB lidos")) << message;
                EXPECT_NE(message.find(",", message.find('\n')), std::string::npos) << message;
            }
            // The buttons wait; the window itself does not, so that it can still be closed.
            for (const char* button : {"input_button", "output_button", "process_button"}) {
                window_blocked = window_blocked && !control<wxButton>(button).IsEnabled();
            }
            window_closable = window_closable && frame->IsEnabled();
        }
    };

    write_file(folder / "notas.txt", dirty);
    choose_source(folder / "notas.txt");
    process_expecting(success_box());
    EXPECT_TRUE(shares_shown.empty()) << "a short copy showed the progress dialog";
    EXPECT_EQ(said_once_all_read, "");

    const auto [dirty_text, clean_text] = large_source(long_copy_size);
    write_file(folder / "notas.txt", dirty_text);
    hold_reads_of(folder / "notas.txt");
    process_expecting(success_box());
    ASSERT_FALSE(shares_shown.empty()) << "no progress dialog in a long copy";
    EXPECT_TRUE(std::is_sorted(shares_shown.begin(), shares_shown.end()));
    EXPECT_GT(shares_shown.back(), shares_shown.front()) << "the share read never moved";
    EXPECT_TRUE(window_blocked) << "the window's buttons answered during the copy";
    EXPECT_TRUE(window_closable) << "the window was disabled, so its close button did nothing";
    // Once all is read, writing the result out may take seconds (a sync, for a file cleaned in
    // place); the dialog says that that is what it waits for.
    EXPECT_EQ(said_once_all_read,
              "Removendo as linhas em branco de “notas.txt”…\nGravando no disco…");
    for (const char* button : {"input_button", "output_button", "process_button"}) {
        EXPECT_TRUE(control<wxButton>(button).IsEnabled()) << button;
    }
    EXPECT_EQ(progress_dialog(), nullptr);
    EXPECT_TRUE(frame->IsEnabled());
    // Not EXPECT_EQ: its line diff of two files of millions of lines, on a failure, would need
    // more memory than the machine has.
    EXPECT_TRUE(read_file(folder / "notas - limpo.txt") == clean_text);
}

// A long copy that fails takes its progress dialog away before the error box shows.
TEST_F(MainWindow, FailureInALongCopyShowsOnlyItsErrorBox) {
    SKIP_UNLESS_ROOM_FOR(folder.path(), long_copy_room);
    auto [dirty_text, clean_text] = large_source(long_copy_size);
    dirty_text += "fim \xFF\n";
    write_file(folder / "notas.txt", dirty_text);
    choose_source(folder / "notas.txt");
    hold_reads_of(folder / "notas.txt");
    // Each clean line comes with a blank one in the source; the bad byte's line follows them.
    const auto source_lines = 2 * std::count(clean_text.begin(), clean_text.end(), '\n');
    const std::string message = "Erro ao processar arquivos: o arquivo de origem " +
                                quoted_path((folder / "notas.txt").string()) +
                                " contém uma sequência UTF-8 inválida na linha " +
                                std::to_string(source_lines + 1) + ", a " +
                                std::to_string(dirty_text.size() - 2) +
                                " bytes do início do arquivo. " + texts::lines_before_failure_kept;
    process_expecting(error_box(message).while_shown([&] {
        EXPECT_EQ(progress_dialog(), nullptr) << "the progress dialog stayed under the box";
    }));
    EXPECT_TRUE(progress_dialog_shown);
    EXPECT_TRUE(frame->IsEnabled());
}

// "Cancelar" stops the copy with no box at all and leaves the destination as it was: the source
// cleaned in place whole, no new file made, an earlier result untouched, and nothing beside them.
// The window is then ready for the next clean.
TEST_F(MainWindow, CancelledCopyShowsNoBoxAndLeavesNoTemporaryFile) {
    SKIP_UNLESS_ROOM_FOR(folder.path(), long_copy_room);
    const auto [dirty_text, clean_text] = large_source(long_copy_size);
    write_file(folder / "notas.txt", dirty_text);
    choose_source(folder / "notas.txt");
    int pieces_after_cancel = 0;
    bool cancelled = false;
    between_pieces = [&] {
        if (cancelled) {
            ++pieces_after_cancel;
        } else if (wxWindow* dialog = progress_dialog()) {
            auto& cancel = *dialog->FindWindow(wxID_CANCEL);
            wxCommandEvent click(wxEVT_BUTTON, cancel.GetId());
            click.SetEventObject(&cancel);
            cancel.HandleWindowEvent(click);
            cancelled = true;
        }
    };
    struct Case {
        const char* what;
        std::filesystem::path destination;
        const char* earlier_result;  // null: none
        const char* folder_after;
    };
    for (const auto& [what, destination, earlier_result, folder_after] :
         {Case{"in place", folder / "notas.txt", nullptr, "notas.txt\n"},
          Case{"a new file", folder / "escolhido.txt", nullptr, "notas.txt\n"},
          Case{"over an earlier result", folder / "escolhido.txt", "anterior\n",
               "escolhido.txt\nnotas.txt\n"}}) {
        SCOPED_TRACE(what);
        if (earlier_result != nullptr) write_file(destination, earlier_result);
        cancelled = false;
        pieces_after_cancel = 0;
        choose_destination(destination);
        hold_reads_of(folder / "notas.txt");
        {
            testing::StrictModalHook no_box_expected(__FILE__, __LINE__, "cancel");
            press("process_button");
            no_box_expected.CheckUnmetExpectations();
        }
        EXPECT_TRUE(cancelled) << "no progress dialog to cancel";
        EXPECT_LE(pieces_after_cancel, 1) << "the copy went on after the cancel";
        EXPECT_EQ(progress_dialog(), nullptr);
        EXPECT_TRUE(frame->IsEnabled());
        EXPECT_TRUE(read_file(folder / "notas.txt") == dirty_text);
        EXPECT_EQ(list_folder(folder.path()), folder_after);
        EXPECT_EQ(shown("output_text"), destination.string());
        if (earlier_result != nullptr) {
            EXPECT_EQ(read_file(destination), earlier_result);
        }
    }

    // Ready for the next clean.
    between_pieces = nullptr;
    held_reads.reset();
    process_expecting(success_box());
    EXPECT_TRUE(read_file(folder / "escolhido.txt") == clean_text);
}

void fail_on_toolkit_assert(const wxString& file, int line, const wxString& function,
                            const wxString& condition, const wxString& message) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wxWidgets assertion in " << function.utf8_string() << ": " << condition.utf8_string()
        << " " << message.utf8_string();
}

// Screen readers hear the program's name, not its desktop id, and each box's caption, where GTK
// would name the box after its kind: the success box would be "Information". The box is GTK's
// own, as the toolkit makes it, since the test's modal hook answers the toolkit's boxes unshown.
TEST(ScreenReaders, HearTheProgramsNameAndEachBoxsCaption) {
    EXPECT_STREQ(g_get_application_name(), "Remover Linhas em Branco");
    for (const auto& [kind, caption] :
         {std::pair{GTK_MESSAGE_INFO, "Sucesso"}, std::pair{GTK_MESSAGE_ERROR, "Erro"}}) {
        GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_OK,
                                                "%s", "Processamento concluído com sucesso!");
        gtk_window_set_title(GTK_WINDOW(box), caption);
        gtk_widget_show(box);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(box)), caption);
        gtk_widget_destroy(box);
    }
}

// The one box at the end of several files: how many were cleaned of how many, each failure's own
// message in full, and after a cancel that the files not reached were left alone.
TEST(BatchSummary, CountsTheCleanedAndNamesEachFailure) {
    using State = gui::BatchOutcome::State;
    const std::string failure_b = "Erro ao processar arquivos: b.txt: falhou";
    const std::string failure_d = "Erro ao processar arquivos: d.txt: falhou também";
    struct Case {
        std::vector<gui::BatchOutcome> outcomes;
        std::wstring caption;
        std::vector<std::string> said;
        std::vector<std::string> not_said;
    };
    const std::vector<Case> cases = {
        {{{"a.txt", State::cleaned, {}}, {"b.txt", State::cleaned, {}}},
         L"Sucesso",
         {"Processamento concluído: 2 arquivos foram limpos"},
         {"não", "cancelado"}},
        {{{"a.txt", State::cleaned, {}},
          {"b.txt", State::failed, failure_b},
          {"c.txt", State::cleaned, {}},
          {"d.txt", State::failed, failure_d}},
         L"Erro",
         {"2 de 4 arquivos foram limpos.", "2 não puderam ser limpos:", failure_b, failure_d},
         {"cancelado"}},
        {{{"a.txt", State::failed, failure_b}, {"b.txt", State::failed, failure_d}},
         L"Erro",
         {"Nenhum dos 2 arquivos foi limpo.", failure_b, failure_d},
         {}},
        {{{"a.txt", State::failed, failure_b}, {"b.txt", State::cleaned, {}}},
         L"Erro",
         {"1 de 2 arquivos foi limpo.", "Um não pôde ser limpo:", failure_b},
         {}},
        {{{"a.txt", State::cleaned, {}},
          {"b.txt", State::cancelled, {}},
          {"c.txt", State::not_reached, {}}},
         L"Cancelado",
         {"Processamento cancelado: 1 de 3 arquivos foi limpo",
          "os que faltavam ficaram como estavam"},
         {"não puderam"}},
    };
    for (const auto& [outcomes, caption, said, not_said] : cases) {
        SCOPED_TRACE(outcomes.size());
        const auto summary = gui::summarize_batch(outcomes);
        EXPECT_EQ(std::wstring(summary.caption), caption);
        EXPECT_EQ(summary.icon, caption == L"Erro" ? wxICON_ERROR : wxICON_INFORMATION);
        for (const auto& text : said) {
            EXPECT_NE(summary.message.find(text), std::string::npos) << summary.message;
        }
        for (const auto& text : not_said) {
            EXPECT_EQ(summary.message.find(text), std::string::npos) << summary.message;
        }
    }
}

}  // namespace
}  // namespace limpa

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // A private display, and a scratch home for whatever GTK likes to remember.
    const limpa::testing::VirtualDisplay display;
    const limpa::testing::TemporaryFolder home;
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // No session bus, whatever the desktop that runs the tests: the user's would make the file
    // chooser behave otherwise than without one, and with none GLib would start one through
    // dbus-launch, tied to this Xvfb, whose end at exit would end the tests with SIGTERM. The
    // program itself does the same at its start (start_no_session_bus), which these tests skip.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        ::unsetenv(name);

    wxApp::SetInstance(new wxApp);
    int toolkit_argc = 1;
    char program_name[] = "main_frame_tests";
    char* toolkit_argv[] = {program_name, nullptr};
    if (!wxEntryStart(toolkit_argc, toolkit_argv)) {
        std::cerr << "the toolkit did not start on " << display.name() << '\n';
        return 1;
    }
    wxSetAssertHandler(limpa::fail_on_toolkit_assert);
    // As the program does once the toolkit has started.
    limpa::gui::introduce_to_screen_readers();
    const int status = RUN_ALL_TESTS();
    wxEntryCleanup();
    return status;
}
