// Entry point of limpa-linhas: any argument means the command line, none means the window.
#include <clocale>
#include <csignal>
#include <initializer_list>

#include "limpa/interruption.hpp"
#include "run_cli.hpp"
#include "window_mode.hpp"

namespace {

// Stopped by Ctrl+C, a terminal closing or kill, the program still removes the temporary file of
// a copy in place, then dies of the same signal as it would have.
extern "C" void on_termination_signal(int signal_number) {
    limpa::remove_unfinished_file();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remove_unfinished_file_on_termination() {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    remove_unfinished_file_on_termination();
    // System error texts in the user's language.
    std::setlocale(LC_ALL, "");
    return argc > 1 ? limpa::cli::run_cli(argc, argv) : limpa::cli::run_window_mode();
}
