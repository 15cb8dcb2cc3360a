// The command-line mode: clean the one file named on the command line.
#pragma once

#include "exit_status.hpp"

namespace limpa::cli {

// Returns the program's exit status.
int run_cli(int argc, char** argv);

}  // namespace limpa::cli
