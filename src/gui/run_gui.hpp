// The window mode: the application object, the main window and the event loop.
#pragma once

namespace limpa::gui {

// Shows the main window and runs the event loop until it is closed. Returns false, having shown
// and printed nothing, when the toolkit cannot start (no display).
bool run_gui();

}  // namespace limpa::gui
