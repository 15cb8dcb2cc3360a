// The window mode as the program starts it: through the GUI module.
#pragma once

#include "exit_status.hpp"

namespace limpa::cli {

// Runs the main window until it is closed. When it cannot open (no display, the toolkit's
// libraries missing), says why on standard error and returns `failed`.
int run_window_mode();

}  // namespace limpa::cli
