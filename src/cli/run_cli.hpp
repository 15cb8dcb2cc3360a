// The command-line mode: clean the one file named on the command line.
#pragma once

#include <string>

#include "exit_status.hpp"

namespace limpa::cli {

// The line that tells where a cleaned file was saved, the destination as derived from the source.
std::string success_message(const std::string& output_file);

// Returns the program's exit status.
int run_cli(int argc, char** argv);

}  // namespace limpa::cli
