// Opens the window from the GUI module, or explains on standard error why it cannot.
#include "window_mode.hpp"

#include <stdexcept>
#include <string>

#include "gui_boxes.hpp"
#include "limpa/user_texts.hpp"
#include "standard_streams.hpp"

namespace limpa::cli {

int run_window_mode() {
    std::string reason;
    try {
        // In the window the source itself is a destination the user chose on purpose.
        if (GuiModule::load().run_window(clean_for_gui_module<SameFile::clean_in_place>)) {
            return success;
        }
        reason = texts::no_graphical_environment;
    } catch (const std::runtime_error& error) {
        reason = error.what();
    }
    write_text(stderr, texts::window_failed + reason + texts::command_line_instead);
    return failed;
}

}  // namespace limpa::cli
