// The command-line mode: clean the one file named on the command line.
#pragma once

namespace limpa::cli {

enum ExitStatus : int {
    success = 0,
    copy_failed = 1,
    usage_error = 2,
};

// Returns the program's exit status.
int run_cli(int argc, char** argv);

}  // namespace limpa::cli
