// Opens the window from the GUI module, or explains on standard error why it cannot.
#include "window_mode.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gui_module_loader.hpp"
#include "limpa/process_file.hpp"
#include "limpa/user_texts.hpp"
#include "standard_streams.hpp"

namespace limpa::cli {

namespace {

// The window's copies: the source itself is a destination the user chose on purpose.
bool clean_file_for_window(const char* input_file, const char* output_file,
                           limpa_failure_report_function* report, void* report_context,
                           limpa_progress_report_function* progress,
                           void* progress_context) noexcept {
    try {
        return process_file(
            input_file, output_file,
            [&](std::string_view message) {
                report(report_context, message.data(), message.size());
            },
            SameFile::clean_in_place,
            [&](std::uint64_t bytes_read, std::uint64_t source_size) {
                return progress(progress_context, bytes_read, source_size);
            });
    } catch (...) {
        return false;  // no memory even for the message: nothing more can be done
    }
}

}  // namespace

int run_window_mode() {
    std::string reason;
    try {
        if (GuiModule::load().run_window(clean_file_for_window)) return success;
        reason = texts::no_graphical_environment;
    } catch (const std::runtime_error& error) {
        reason = error.what();
    }
    write_text(stderr, texts::window_failed + reason + texts::command_line_instead);
    return failed;
}

}  // namespace limpa::cli
