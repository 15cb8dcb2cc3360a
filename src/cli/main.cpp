// Entry point of limpa-linhas: any argument means the command line, none means the window.
#include <clocale>
#include <csignal>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "limpa/windows_text.hpp"
#endif

#include "exit_status.hpp"
#include "limpa/interruption.hpp"
#include "run_cli.hpp"
#include "standard_streams.hpp"
#include "window_mode.hpp"

namespace {

// Stopped by Ctrl+C, a terminal closing, kill or any other signal that ends it, the program still
// removes the temporary file of a copy in place, then dies of the same signal as it would have.
extern "C" void on_termination_signal(int signal_number) {
    limpa::remove_unfinished_file();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

#ifdef _WIN32
void remove_unfinished_file_on_termination() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
        std::signal(signal_number, on_termination_signal);
    }
}
#else
// Installs `handler` unless the signal was ignored when the program started: what nohup or a
// shell's background job set up is the caller's to decide.
void handle_unless_ignored(int signal_number, void (*handler)(int)) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void remove_unfinished_file_on_termination() {
    // Every asynchronous signal whose default is to end the program; faults (SIGSEGV…) are not
    // a moment to touch files.
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                    SIGVTALRM, SIGPROF, SIGPOLL}) {
        handle_unless_ignored(signal_number, on_termination_signal);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        handle_unless_ignored(signal_number, on_termination_signal);
    }
    // A write past the file-size limit, or to a pipe whose reader has gone, then fails with
    // EFBIG or EPIPE and is reported like any failed write, instead of ending the program
    // silently.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}
#endif

int run(int argc, char** argv) {
    remove_unfinished_file_on_termination();
    // System error texts in the user's language, and nothing else of the locale: loading every
    // category took 50 more system calls, about 0.2 ms of the 4 ms a small file takes.
    std::setlocale(LC_CTYPE, "");
#ifdef LC_MESSAGES
    std::setlocale(LC_MESSAGES, "");
#endif
    return argc > 1 ? limpa::cli::run_cli(argc, argv) : limpa::cli::run_window_mode();
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them, in UTF-16, passed on in UTF-8 like every path in the
// program; the narrow argv would have lost whatever the ANSI code page cannot spell.
int wmain(int argc, wchar_t** wide_argv) {
    std::vector<std::string> arguments;
    try {
        for (int index = 0; index < argc; ++index)
            arguments.push_back(limpa::to_utf8(wide_argv[index]));
    } catch (const std::system_error& error) {
        limpa::cli::write_text(
            stderr,
            std::string("Erro: argumento que não é texto Unicode válido: ") + error.what() + '\n');
        return limpa::cli::usage_error;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
