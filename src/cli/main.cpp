// Entry point of limpa-linhas.
#include <clocale>

#include "run_cli.hpp"

int main(int argc, char** argv) {
    // System error texts in the user's language.
    std::setlocale(LC_ALL, "");
    return limpa::cli::run_cli(argc, argv);
}
