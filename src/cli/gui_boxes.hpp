// The GUI module's boxes as the command line and the desktop's runs use them, with standard error
// as the fallback where no box can be shown.
#pragma once

#include <stdexcept>
#include <string_view>

#include "gui_module_loader.hpp"

namespace limpa::cli {

// Whether a display is named at all; without one the toolkit's module, slow to load, is not. On
// Windows, whether this process has the interactive desktop: a service, a task run whether the
// user is logged on or not and an OpenSSH session run in session 0 or on a window station of their
// own, where a box is shown to nobody and would be waited on for ever.
bool display_named();

// Whether `use` (given the loaded module) showed something; false when the module or a display is
// missing.
template <typename UseModule>
bool shown_by_gui_module(UseModule use) {
    if (!display_named()) return false;
    try {
        return use(GuiModule::load());
    } catch (const std::runtime_error&) {
        return false;
    }
}

// A failure goes to the toolkit's error box; without a display or the toolkit, to standard error.
void report_failure(std::string_view message);

}  // namespace limpa::cli
