// Starts and stops the toolkit around a window or a lone message box.
#pragma once

#include <string_view>

class wxApp;
class wxString;

namespace limpa::gui {

// The program's name on the desktop: its menu entry's and its icon's. On Linux the toolkit gives
// the window's class that name (WM_CLASS, the Wayland app id), which is how a dock matches the
// window to the entry and shows the entry's icon.
inline constexpr char app_id[] = "org.limpalinhas.LimpaLinhas";

// GTK and the libraries below it print warnings of their own (an unreachable display, a missing
// accessibility bus, a dialog without a parent); while this lives, standard error goes nowhere.
class StandardErrorSilenced {
public:
    StandardErrorSilenced();
    StandardErrorSilenced(const StandardErrorSilenced&) = delete;
    StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;
    ~StandardErrorSilenced();

private:
    int saved_;
};

#ifndef _WIN32
// Where no session bus can be found (none named in DBUS_SESSION_BUS_ADDRESS, none at
// $XDG_RUNTIME_DIR/bus), GLib would start one through dbus-launch the first time anything asks for
// it (the file chooser does): a daemon of the program's own, tied to the display, that outlives
// the window and ends with the display, taking the program with it by SIGTERM if it still runs.
// The program needs nothing of a bus, so it tells GLib and libdbus that there is none. A bus the
// session has, or one named in the environment ("autolaunch:" included), is used as ever.
void start_no_session_bus();
#endif

#ifndef _WIN32
// What screen readers are told on Linux, once GTK has started: the application by the program's
// name, not by its desktop id (GLib's fallback), and each message box by its caption, where GTK
// would name it after its kind ("Informação" for the box captioned "Sucesso").
void introduce_to_screen_readers();
#endif

// Makes `application` the toolkit's application object (taking ownership) and starts the toolkit.
// Returns false, having printed nothing, when it cannot start (no display); the toolkit is then
// already shut down. After true, the caller ends with stop_toolkit().
bool start_toolkit(wxApp* application);
void stop_toolkit();

// The core speaks UTF-8; a message that somehow is not still shows, byte for byte as Latin-1,
// instead of as an empty box.
wxString message_text(std::string_view utf8);

// Shows a modal box with only an OK button; false when there was no desktop to show it on.
bool show_message_box(std::string_view message, const wchar_t* caption, long icon);

// Shows a failure of the copy the way every front end of the program does. Returns false when
// the box could not be shown.
bool show_failure_box(std::string_view message);

}  // namespace limpa::gui
