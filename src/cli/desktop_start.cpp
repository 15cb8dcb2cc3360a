// Files the desktop hands over: one or several, each cleaned as the command line cleans one.
#include "desktop_start.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui_boxes.hpp"
#include "limpa/output_naming.hpp"
#include "limpa/process_file.hpp"
#include "run_cli.hpp"
#include "standard_streams.hpp"
#include "window_mode.hpp"

namespace limpa::cli {

namespace {

int clean_one(const std::string& input_file) {
    const std::string output_file = suggest_output_file(input_file);
    if (!process_file(input_file, output_file, report_failure, SameFile::refuse)) return failed;
    const std::string message = success_message(output_file);
    if (!shown_by_gui_module(
            [&](const GuiModule& module) { return module.show_success_box(message); })) {
        write_text(stdout, message + '\n');
    }
    return success;
}

int clean_several(const std::vector<std::string>& input_files) {
    std::vector<const char*> paths;
    for (const auto& file : input_files) paths.push_back(file.c_str());
    std::size_t cleaned = 0;
    // Each by the command line's rules: the default destination, and never the source itself.
    if (shown_by_gui_module([&](const GuiModule& module) {
            return module.clean_files(paths.data(), paths.size(),
                                      clean_for_gui_module<SameFile::refuse>, cleaned);
        })) {
        return cleaned == input_files.size() ? success : failed;
    }
    // No box can be shown: each file as the command line would clean it, told on its streams.
    int status = success;
    for (const auto& input_file : input_files) {
        const std::string output_file = suggest_output_file(input_file);
        if (process_file(input_file, output_file, report_failure, SameFile::refuse)) {
            write_text(stdout, success_message(output_file) + '\n');
        } else {
            status = failed;
        }
    }
    return status;
}

}  // namespace

bool started_from_desktop(int argc, char** argv) {
    if (argc > 1 && argv[1] == desktop_mark) return true;
#ifdef _WIN32
    return argc > 1 && !standard_output_is_seen();
#else
    return false;
#endif
}

int run_from_desktop(int argc, char** argv) {
    const int first_file = argc > 1 && argv[1] == desktop_mark ? 2 : 1;
    const std::vector<std::string> input_files(argv + first_file, argv + argc);
    if (input_files.empty()) return run_window_mode();
    if (input_files.size() == 1) return clean_one(input_files.front());
    return clean_several(input_files);
}

}  // namespace limpa::cli
