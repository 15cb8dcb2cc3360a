// The GUI module's boxes as the command line and the desktop's runs use them, with standard error
// as the fallback where no box can be shown.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "gui_module_loader.hpp"
#include "limpa/process_file.hpp"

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

// One copy as the GUI module asks for it, through plain functions across the module's boundary;
// the window and the desktop's runs differ only in what a destination that is the source means.
template <SameFile same_file>
bool clean_for_gui_module(const char* input_file, const char* output_file,
                          limpa_failure_report_function* report, void* report_context,
                          limpa_progress_report_function* progress,
                          void* progress_context) noexcept {
    try {
        return process_file(
            input_file, output_file,
            [&](std::string_view message) {
                report(report_context, message.data(), message.size());
            },
            same_file,
            [&](std::uint64_t bytes_read, std::uint64_t source_size) {
                return progress(progress_context, bytes_read, source_size);
            });
    } catch (...) {
        return false;  // no memory even for the message: nothing more can be done
    }
}

// A failure goes to the toolkit's error box; without a display or the toolkit, to standard error.
void report_failure(std::string_view message);

}  // namespace limpa::cli
