// The runs the desktop starts: from the menu entry, a file manager's actions, Explorer's entries.
#pragma once

#include <string_view>

#include "exit_status.hpp"

namespace limpa::cli {

// The first argument of every command the desktop is given to start the program with (the menu
// entry's Exec, the file managers' actions, Explorer's verb and Send To shortcut); nobody types
// it. It tells how the program was started, which what standard output happens to be cannot: a
// desktop session may send it to a log file.
inline constexpr std::string_view desktop_mark = "--desde-o-desktop";

// Whether the desktop started the program: the mark, or on Windows the window program started
// with files and no standard output (dropped on its icon, Explorer's own "Open with").
bool started_from_desktop(int argc, char** argv);

// Every argument after the mark is a file. None opens the window; one is cleaned as the command
// line cleans it, with its outcome in a box, a success too; several are cleaned one after another
// behind one progress dialog, and one box tells how it went for all of them. Returns the exit
// status: 0 when every file was cleaned.
int run_from_desktop(int argc, char** argv);

}  // namespace limpa::cli
