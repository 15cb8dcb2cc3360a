// The program's exit statuses, shared by both modes.
#pragma once

namespace limpa::cli {

enum ExitStatus : int {
    success = 0,
    failed = 1,  // a copy that failed, or a window that could not open
    usage_error = 2,
};

}  // namespace limpa::cli
