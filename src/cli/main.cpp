// Entry point of limpa-linhas: any argument means the command line, none means the window.
#include <clocale>
#include <csignal>
#include <initializer_list>

#ifdef _WIN32
#include <windows.h>

#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "limpa/windows_text.hpp"
#endif

#include "exit_status.hpp"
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

#ifdef _WIN32
void remove_unfinished_file_on_termination() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
        std::signal(signal_number, on_termination_signal);
    }
}
#else
void remove_unfinished_file_on_termination() {
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
}
#endif

int run(int argc, char** argv) {
    remove_unfinished_file_on_termination();
    // System error texts in the user's language.
    std::setlocale(LC_ALL, "");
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
        std::cerr << "Erro: argumento que não é texto Unicode válido: " << error.what() << '\n';
        return limpa::cli::usage_error;
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The console shows the UTF-8 output as text; its own code page comes back afterwards. A
    // program started without a console has none to set (0).
    const UINT console_code_page = ::GetConsoleOutputCP();
    if (console_code_page != 0) ::SetConsoleOutputCP(CP_UTF8);
    const int status = run(argc, argv.data());
    if (console_code_page != 0) ::SetConsoleOutputCP(console_code_page);
    return status;
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
