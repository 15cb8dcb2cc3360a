// The GUI module's exported entry points, which the program looks up by name once loaded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "batch_clean.hpp"
#include "limpa/gui_module.hpp"
#include "lone_message_box.hpp"
#include "run_gui.hpp"

namespace {

// No exception may cross into the loader, which knows these only as C functions.
template <typename Action>
bool shown_or_false(Action action) noexcept {
    try {
        return action();
    } catch (...) {
        return false;
    }
}

// The program's copy as the window and the batch call it.
limpa::gui::CleanFile program_copy(limpa_clean_file_function* clean_file) {
    return [clean_file](const std::string& input_file, const std::string& output_file,
                        const limpa::FailureReport& report_failure,
                        const limpa::ProgressReport& report_progress) {
        return clean_file(
            input_file.c_str(), output_file.c_str(),
            [](void* context, const char* message, std::size_t size) noexcept {
                try {
                    (*static_cast<const limpa::FailureReport*>(context))({message, size});
                } catch (...) {
                    // The box could not be built; the copy has failed all the same.
                }
            },
            const_cast<limpa::FailureReport*>(&report_failure),
            [](void* context, std::uint64_t bytes_read, std::uint64_t source_size) noexcept {
                try {
                    return (*static_cast<const limpa::ProgressReport*>(context))(bytes_read,
                                                                                 source_size);
                } catch (...) {
                    return true;  // no dialog, but the copy can go on without one
                }
            },
            const_cast<limpa::ProgressReport*>(&report_progress));
    };
}

}  // namespace

#ifdef _WIN32
#define LIMPA_GUI_EXPORT __declspec(dllexport)
#else
#define LIMPA_GUI_EXPORT [[gnu::visibility("default")]]
#endif

extern "C" {

LIMPA_GUI_EXPORT bool limpa_gui_run_window(limpa_clean_file_function* clean_file) noexcept {
    return shown_or_false([&] { return limpa::gui::run_gui(program_copy(clean_file)); });
}

LIMPA_GUI_EXPORT bool limpa_gui_clean_files(const char* const* input_files, std::size_t count,
                                            limpa_clean_file_function* clean_file,
                                            std::size_t* cleaned) noexcept {
    return shown_or_false([&] {
        const std::vector<std::string> files(input_files, input_files + count);
        return limpa::gui::clean_files_with_summary(files, program_copy(clean_file), *cleaned);
    });
}

LIMPA_GUI_EXPORT bool limpa_gui_show_error_box(const char* message, std::size_t size) noexcept {
    return shown_or_false([&] { return limpa::gui::show_error_box({message, size}); });
}

LIMPA_GUI_EXPORT bool limpa_gui_show_success_box(const char* message, std::size_t size) noexcept {
    return shown_or_false([&] { return limpa::gui::show_success_box({message, size}); });
}
}

// The loader calls through these types; a signature drifting apart must not compile.
static_assert(std::is_same_v<decltype(limpa_gui_run_window), limpa_gui_run_window_function>);
static_assert(
    std::is_same_v<decltype(limpa_gui_show_error_box), limpa_gui_show_error_box_function>);
static_assert(
    std::is_same_v<decltype(limpa_gui_show_success_box), limpa_gui_show_success_box_function>);
static_assert(std::is_same_v<decltype(limpa_gui_clean_files), limpa_gui_clean_files_function>);
