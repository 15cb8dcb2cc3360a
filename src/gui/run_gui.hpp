// The window mode: the application object, the main window and the event loop.
#pragma once

#include "main_frame.hpp"

namespace limpa::gui {

// Shows the main window, which cleans with `clean_file`, and runs the event loop until it is
// closed. Returns false, having shown and printed nothing, when the toolkit cannot start (no
// display).
bool run_gui(CleanFile clean_file);

}  // namespace limpa::gui
