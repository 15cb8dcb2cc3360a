// Toolkit start-up without the warnings its libraries print when it fails.
#include "toolkit_start.hpp"

#include "display_check.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#endif
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/string.h>

#include <algorithm>
#include <iterator>

namespace limpa::gui {

#ifdef _WIN32
// The Windows port of the toolkit prints nothing of the kind.
StandardErrorSilenced::StandardErrorSilenced() : saved_(-1) {}
StandardErrorSilenced::~StandardErrorSilenced() = default;
#else
StandardErrorSilenced::StandardErrorSilenced() : saved_(::dup(STDERR_FILENO)) {
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device >= 0) {
        ::dup2(null_device, STDERR_FILENO);
        ::close(null_device);
    }
}

StandardErrorSilenced::~StandardErrorSilenced() {
    if (saved_ >= 0) {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}
#endif

#ifdef _WIN32
// This module's own handle: the toolkit loads its cursors and the window's icon from the module
// that holds them, which is not the program.
extern "C" IMAGE_DOS_HEADER __ImageBase;
#endif

#ifndef _WIN32
void start_no_session_bus() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return;
    // A bus for the user's whole session, where GLib and libdbus look without being told.
    if (const char* runtime_folder = std::getenv("XDG_RUNTIME_DIR")) {
        struct stat bus {};
        const std::string socket = std::string(runtime_folder) + "/bus";
        if (::stat(socket.c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode)) return;
    }
    // An address of no transport: asked for the bus, GLib and libdbus fail at once, as they do
    // without dbus-launch.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

namespace {

gboolean name_message_box_by_caption(GSignalInvocationHint*, guint, const GValue* parameters,
                                     gpointer) {
    GObject* widget = static_cast<GObject*>(g_value_get_object(&parameters[0]));
    if (GTK_IS_MESSAGE_DIALOG(widget)) {
        if (const gchar* caption = gtk_window_get_title(GTK_WINDOW(widget))) {
            atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(widget)), caption);
        }
    }
    return TRUE;  // and for every box after it
}

}  // namespace

void introduce_to_screen_readers() {
    g_set_application_name("Remover Linhas em Branco");
    // At "map", when the box is about to show, its caption is set and GTK has named it already.
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
                               name_message_box_by_caption, nullptr, nullptr);
}
#endif

bool start_toolkit(wxApp* application) {
    if (!display_answers()) {
        delete application;  // as wxEntryStart would have
        return false;
    }
    // A failed check inside the toolkit must not stop the program with a breakpoint trap, as it
    // would without a debugger attached; what it guards is reported through return values.
    wxDISABLE_ASSERTS_IN_RELEASE_BUILD();
    const StandardErrorSilenced silenced;
    wxApp::SetInstance(application);  // wxEntryStart frees it when it fails
#ifdef _WIN32
    return wxEntryStart(reinterpret_cast<HINSTANCE>(&__ImageBase));
#else
    start_no_session_bus();
    int argc = 1;
    char program_name[sizeof app_id];  // GTK takes the window's class from it
    std::copy(std::begin(app_id), std::end(app_id), program_name);
    char* argv[] = {program_name, nullptr};
    if (!wxEntryStart(argc, argv)) return false;
    introduce_to_screen_readers();
    return true;
#endif
}

void stop_toolkit() { wxEntryCleanup(); }

wxString message_text(std::string_view utf8) {
    wxString text = wxString::FromUTF8(utf8.data(), utf8.size());
    if (text.empty() && !utf8.empty()) text = wxString(utf8.data(), wxConvISO8859_1, utf8.size());
    return text;
}

namespace {

// Whether a message box with only an OK button was shown, from what wxMessageBox answered.
bool box_was_shown(int answer) {
#ifdef __WXMSW__
    // A box with only OK answers OK however it is dismissed, Esc and its close button included;
    // anything else means it could not be shown.
    return answer == wxOK;
#else
    // Closed from its title bar it answers Cancel; a toolkit that started can show it.
    static_cast<void>(answer);
    return true;
#endif
}

}  // namespace

bool show_message_box(std::string_view message, const wchar_t* caption, long icon) {
    return box_was_shown(wxMessageBox(message_text(message), caption, icon));
}

bool show_failure_box(std::string_view message) {
    return show_message_box(message, L"Erro", wxICON_ERROR);
}

}  // namespace limpa::gui
