// The entry points that the GUI module exports to the program, which loads it on demand.
#pragma once

#include <cstddef>

// Keeping the toolkit in a module lets the command-line mode start without mapping its libraries.
extern "C" {

// Opens the main window and returns once it is closed; false, having shown nothing, when the
// toolkit cannot start (no display).
using limpa_gui_run_window_function = bool() noexcept;

// Shows one modal error box with `message` (UTF-8) outside the window; false, having shown
// nothing, when the toolkit cannot start.
using limpa_gui_show_error_box_function = bool(const char* message, std::size_t size) noexcept;

// The same with the caption "Sucesso", for a program started without a console.
using limpa_gui_show_success_box_function = bool(const char* message, std::size_t size) noexcept;
}

namespace limpa::gui {

#ifdef _WIN32
inline constexpr const char* module_file_name = "limpa-linhas-gui.dll";
#else
inline constexpr const char* module_file_name = "limpa-linhas-gui.so";
#endif
inline constexpr const char* run_window_symbol = "limpa_gui_run_window";
inline constexpr const char* show_error_box_symbol = "limpa_gui_show_error_box";
inline constexpr const char* show_success_box_symbol = "limpa_gui_show_success_box";

}  // namespace limpa::gui
