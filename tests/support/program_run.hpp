// Runs the built program as a user would: its own process, a working folder, a chosen environment.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace limpa::testing {

struct ProgramRun {
    int exit_status = -1;  // -1 when the program did not exit normally
    std::string standard_output;
    std::string standard_error;
};

struct ProgramOptions {
    std::filesystem::path working_folder{};
    // Added to a minimal environment (PATH, LC_ALL=C, no display); an empty value removes.
    std::map<std::string, std::string> environment{};
    // Where standard output goes instead of being captured, e.g. "/dev/full".
    std::filesystem::path standard_output_file{};
};

ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, const ProgramOptions& options);

}  // namespace limpa::testing
