// Entry point of limpa-linhas: any argument means the command line, none means the window.
#include <clocale>

#include "run_cli.hpp"
#include "window_mode.hpp"

int main(int argc, char** argv) {
    // System error texts in the user's language.
    std::setlocale(LC_ALL, "");
    return argc > 1 ? limpa::cli::run_cli(argc, argv) : limpa::cli::run_window_mode();
}
