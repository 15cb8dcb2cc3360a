// Parses the command line with CLI11, cleans the file and reports the outcome.
#include "run_cli.hpp"

#ifdef _WIN32
#include <windows.h>

#include "limpa/windows_text.hpp"
#endif

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gui_boxes.hpp"
#include "limpa/output_naming.hpp"
#include "limpa/process_file.hpp"
#include "limpa/shown_path.hpp"
#include "limpa/user_texts.hpp"
#include "standard_streams.hpp"

namespace limpa::cli {

namespace {

std::shared_ptr<CLI::Formatter> portuguese_formatter() {
    auto formatter = std::make_shared<CLI::Formatter>();
    formatter->label("Usage", texts::usage_label);
    formatter->label("OPTIONS", texts::options_label);
    formatter->label("Positionals", texts::arguments_label);
    formatter->label("REQUIRED", texts::required_label);
    return formatter;
}

// What the arguments get wrong that CLI11 2.1 would misreport, or nothing. It checks a missing
// file before an unknown option, and it takes "-1.txt" for a number, so for one command line
// every argument that starts with a hyphen before "--" (but "-" itself) is an option, known or
// not, and the unexpected ones are listed as the user gave them.
std::optional<std::string> misused_arguments(int argc, char** argv) {
    bool options_ended = false;
    std::vector<std::string_view> files;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (!options_ended && argument == "--") {
            options_ended = true;
        } else if (!options_ended && argument.size() > 1 && argument.front() == '-') {
            if (argument == "-h" || argument == "--help") continue;
            if (argument.starts_with("--help=")) return texts::help_takes_no_value;
            std::string description = texts::unknown_option + std::string(argument);
            // "-1.txt" is as likely a file as a mistyped option.
            if (!argument.starts_with("--")) {
                description += texts::hyphen_hint;
            }
            return description;
        } else {
            files.push_back(argument);
        }
    }
    if (files.size() <= 1) return std::nullopt;
    std::string description =
        files.size() == 2 ? texts::one_surplus_argument : texts::surplus_arguments;
    for (std::size_t index = 1; index < files.size(); ++index) {
        description += ' ';
        description += files[index];
    }
    return description;
}

// Reports the write to standard output that just failed (a full disk, a closed pipe).
int report_output_failure() {
#ifdef _WIN32
    // In the system's words, in the user's language: the C runtime's are English.
    const DWORD error = ::GetLastError();
    const std::string reason = error != ERROR_SUCCESS
                                   ? windows_category().message(static_cast<int>(error))
                                   : std::string(std::strerror(errno));
#else
    const std::string reason = std::strerror(errno);
#endif
    write_text(stderr, texts::output_failed + reason + '\n');
    return failed;
}

// The arguments as the parser takes them. On Windows "/?", the system's own help switch, and "/h"
// and "/help", in any case, ask for the help; every other argument that begins with a slash is a
// path, a root-relative one ("/dados/notas.txt" as "\dados\notas.txt").
std::vector<char*> parsed_arguments(int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
#ifdef _WIN32
    static char help[] = "--help";
    for (auto argument = arguments.begin() + 1; argument != arguments.end(); ++argument) {
        if (std::string_view(*argument) == "--") break;  // paths only from there on
        std::string lowered(*argument);
        for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lowered == "/?" || lowered == "/h" || lowered == "/help") *argument = help;
    }
#endif
    return arguments;
}

// The name the program was called by, without its folder (and on Windows its extension), as
// its usage line and its usage errors show it.
std::string program_name(const char* invoked_as) {
    std::string_view name = invoked_as == nullptr ? "" : invoked_as;
#ifdef _WIN32
    name = name.substr(name.find_last_of("\\/:") + 1);
    for (std::string_view extension : {".exe", ".com", ".EXE", ".COM"}) {
        if (name.ends_with(extension)) name.remove_suffix(extension.size());
    }
#else
    name = name.substr(name.find_last_of('/') + 1);
#endif
    return name.empty() ? "limpa-linhas" : std::string(name);
}

}  // namespace

std::string success_message(const std::string& output_file) {
    return "Processamento concluído. Arquivo salvo em: " + shown_path(output_file);
}

int run_cli(int argc, char** argv) {
    CLI::App app{"Remover linhas em branco de um arquivo TXT.", program_name(argv[0])};
    const auto formatter = portuguese_formatter();
    app.formatter(formatter);
    app.option_defaults()->group(texts::options_group);
    app.set_help_flag("-h,--help", texts::help_option_help);
    // As GNU tools do: what is wrong first, after the program's name, then how to call it.
    const auto usage_error_text = [&](const std::string& description) {
        return app.get_name() + ": " + description + "\n" +
               formatter->make_usage(&app, app.get_name()) + texts::more_help + "\n";
    };
    // Left to CLI11, only a missing file remains.
    app.failure_message([&](const CLI::App*, const CLI::Error& error) {
        return usage_error_text(dynamic_cast<const CLI::RequiredError*>(&error) != nullptr
                                    ? texts::missing_source
                                    : error.what());
    });

    std::string input_file;
    app.add_option("input_file", input_file, "Caminho para o arquivo de origem.")
        ->required()
        ->type_name("ARQUIVO");
    // CLI11 would take any argument that begins with a slash on Windows for an option.
    app.allow_windows_style_options(false);

    std::vector<char*> arguments = parsed_arguments(argc, argv);
    if (const auto misused = misused_arguments(argc, arguments.data())) {
        write_text(stderr, usage_error_text(*misused));
        return usage_error;
    }
    try {
        app.parse(argc, arguments.data());
    } catch (const CLI::ParseError& error) {
        // The help, or the usage and the error.
        std::ostringstream help;
        std::ostringstream usage;
        const int status = app.exit(error, help, usage);
        if (status != static_cast<int>(CLI::ExitCodes::Success)) {
            write_text(stderr, usage.str());
            return usage_error;
        }
        // The help that did not reach standard output was not shown.
        return write_text(stdout, help.str()) ? success : report_output_failure();
    }

    const std::string output_file = suggest_output_file(input_file);
    if (!process_file(input_file, output_file, report_failure, SameFile::refuse)) return failed;

    return write_text(stdout, success_message(output_file) + '\n') ? success
                                                                   : report_output_failure();
}

}  // namespace limpa::cli
