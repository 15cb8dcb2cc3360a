// The entry points that the GUI module exports to the program, which loads it on demand.
#pragma once

#include <cstddef>
#include <cstdint>

// Keeping the toolkit in a module lets the command-line mode start without mapping its libraries.
extern "C" {

// Shows one failure of a copy (UTF-8) to the user; `context` is what the caller was given with it.
using limpa_failure_report_function = void(void* context, const char* message,
                                           std::size_t size) noexcept;

// Told how far a copy has got: the bytes of the source read so far and its size, 0 when that is
// not known. Returning false cancels the copy.
using limpa_progress_report_function = bool(void* context, std::uint64_t bytes_read,
                                            std::uint64_t source_size) noexcept;

// The program's own copy: cleans `input_file` into `output_file` (NUL-terminated paths as the
// file system takes them), reports a failure through `report` and progress through `progress`,
// and returns whether it worked: false after a failure or a cancel. The module copies nothing
// itself, so that a copy in place is the program's, whose signal handlers know its temporary file.
using limpa_clean_file_function = bool(const char* input_file, const char* output_file,
                                       limpa_failure_report_function* report, void* report_context,
                                       limpa_progress_report_function* progress,
                                       void* progress_context) noexcept;

// Opens the main window, which cleans through `clean_file`, and returns once it is closed; false,
// having shown nothing, when the toolkit cannot start (no display).
using limpa_gui_run_window_function = bool(limpa_clean_file_function* clean_file) noexcept;

// Shows one modal error box with `message` (UTF-8) outside the window; false, having shown
// nothing, when the toolkit cannot start.
using limpa_gui_show_error_box_function = bool(const char* message, std::size_t size) noexcept;

// The same with the caption "Sucesso", for a program started without a console.
using limpa_gui_show_success_box_function = bool(const char* message, std::size_t size) noexcept;

// Cleans the `count` files of `input_files` (NUL-terminated paths) in turn, each into its default
// destination through `clean_file`, with a progress dialog that can cancel the rest, then shows one
// box that tells how many were cleaned and names each of the others with its reason. Sets
// `cleaned` to how many were; false, having shown and cleaned nothing, when the toolkit cannot
// start.
using limpa_gui_clean_files_function = bool(const char* const* input_files, std::size_t count,
                                            limpa_clean_file_function* clean_file,
                                            std::size_t* cleaned) noexcept;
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
inline constexpr const char* clean_files_symbol = "limpa_gui_clean_files";

}  // namespace limpa::gui
