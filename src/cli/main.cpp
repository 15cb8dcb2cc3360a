// Entry point of limpa-linhas: the desktop's runs, else any argument means the command line, none
// means the window.
#include <clocale>
#include <csignal>
#include <initializer_list>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <vector>
#endif

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <system_error>
#include <vector>

#include "limpa/windows_text.hpp"
#endif

#include "desktop_start.hpp"
#include "exit_status.hpp"
#include "limpa/interruption.hpp"
#include "limpa/user_texts.hpp"
#include "run_cli.hpp"
#include "standard_streams.hpp"
#include "window_mode.hpp"

namespace {

#ifdef _WIN32
// Stopped by Ctrl+C, a terminal closing, kill or any other signal that ends it, the program still
// removes the temporary file of a copy in place, then dies of the same signal as it would have.
extern "C" void on_termination_signal(int signal_number) {
    limpa::remove_unfinished_file();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remove_unfinished_file_on_termination() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
        std::signal(signal_number, on_termination_signal);
    }
}
#else
// The thread that copies, where the handler does its work: there, a signal comes either before or
// after each step that names a file, never during one (the file layer holds signals back for it),
// and the process cannot go on to make a name while the handler decides there is none.
pthread_t copying_thread;

// The signals handled, all held back while one of them is handled.
sigset_t termination_signals;

// Stopped by Ctrl+C, a terminal closing, kill or any other signal that ends it, the program still
// removes the temporary file of a copy in progress, then dies of the same signal as it would have.
// Received on another thread (the writing thread, the toolkit's), it is passed to the copying one.
extern "C" void on_termination_signal(int signal_number) {
    if (pthread_equal(pthread_self(), copying_thread) == 0) {
        const int saved_errno = errno;
        pthread_kill(copying_thread, signal_number);
        errno = saved_errno;
        return;
    }
    limpa::remove_unfinished_file();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Held back until the handler returns, when it ends the program.
    raise(signal_number);
}

void set_action(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = termination_signals;
    // Another thread that passes the signal on goes on with what it was doing.
    action.sa_flags = SA_RESTART;
    sigaction(signal_number, &action, nullptr);
}

// Every asynchronous signal whose default is to end the program; faults (SIGSEGV…) are not a
// moment to touch files.
std::vector<int> signals_that_end_the_program() {
    std::vector<int> numbers = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM,
                                SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGPOLL};
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        numbers.push_back(signal_number);
    }
    return numbers;
}

// Installed once, at start, before any other thread exists. A signal ignored when the program
// started stays ignored: what nohup or a shell's background job set up is the caller's to decide.
void remove_unfinished_file_on_termination() {
    copying_thread = pthread_self();
    const std::vector<int> numbers = signals_that_end_the_program();
    sigemptyset(&termination_signals);
    for (const int signal_number : numbers) sigaddset(&termination_signals, signal_number);
    for (const int signal_number : numbers) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            set_action(signal_number, on_termination_signal);
        }
    }
    // A write past the file-size limit, or to a pipe whose reader has gone, then fails with
    // EFBIG or EPIPE and is reported like any failed write, instead of ending the program
    // silently.
    set_action(SIGXFSZ, SIG_IGN);
    set_action(SIGPIPE, SIG_IGN);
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
    if (limpa::cli::started_from_desktop(argc, argv)) {
        return limpa::cli::run_from_desktop(argc, argv);
    }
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
            stderr, std::string(limpa::texts::argument_not_unicode) + error.what() + '\n');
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
