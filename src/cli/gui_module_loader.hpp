// Loads the GUI module on demand, so that the command-line mode never maps the toolkit.
#pragma once

#include <cstddef>
#include <string_view>

#include "limpa/gui_module.hpp"

namespace limpa::cli {

class GuiModule {
public:
    // Finds the module beside the executable, or where it is installed relative to it, and loads
    // it once. Throws std::runtime_error saying why when it is missing or cannot be loaded (the
    // toolkit's libraries absent, say).
    static const GuiModule& load();

    // See limpa/gui_module.hpp: false means nothing could be shown.
    bool run_window(limpa_clean_file_function* clean_file) const { return run_window_(clean_file); }
    bool show_error_box(std::string_view message) const {
        return show_error_box_(message.data(), message.size());
    }
    bool show_success_box(std::string_view message) const {
        return show_success_box_(message.data(), message.size());
    }
    bool clean_files(const char* const* input_files, std::size_t count,
                     limpa_clean_file_function* clean_file, std::size_t& cleaned) const {
        return clean_files_(input_files, count, clean_file, &cleaned);
    }

private:
    GuiModule(limpa_gui_run_window_function* run_window,
              limpa_gui_show_error_box_function* show_error_box,
              limpa_gui_show_success_box_function* show_success_box,
              limpa_gui_clean_files_function* clean_files)
        : run_window_(run_window),
          show_error_box_(show_error_box),
          show_success_box_(show_success_box),
          clean_files_(clean_files) {}

    limpa_gui_run_window_function* run_window_;
    limpa_gui_show_error_box_function* show_error_box_;
    limpa_gui_show_success_box_function* show_success_box_;
    limpa_gui_clean_files_function* clean_files_;
};

}  // namespace limpa::cli
