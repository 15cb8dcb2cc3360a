// The built program in the command-line mode, run in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.hpp"
#include "support/temporary_folder.hpp"

namespace limpa {
namespace {

using testing::list_folder;
using testing::ProgramRun;
using testing::read_file;
using testing::write_file;

const std::string dirty = "um\r\n\r\n  \t\rdois\n\xC2\xA0\ntrês";
const std::string clean = "um\ndois\ntrês";

class CommandLine : public ::testing::Test {
protected:
    ProgramRun run(const std::vector<std::string>& arguments,
                   testing::ProgramOptions options = {}) {
        options.working_folder = folder.path();
        return testing::run_program(LIMPA_LINHAS_PROGRAM, arguments, options);
    }

    testing::TemporaryFolder folder;
};

TEST_F(CommandLine, HelpGoesToStandardOutput) {
    for (const std::string option : {"-h", "--help"}) {
        const ProgramRun result = run({option});
        EXPECT_EQ(result.exit_status, 0) << option;
        EXPECT_NE(result.standard_output.find("Remover linhas em branco de um arquivo TXT."),
                  std::string::npos);
        EXPECT_NE(result.standard_output.find("input_file"), std::string::npos);
        EXPECT_NE(result.standard_output.find("Caminho para o arquivo de origem."),
                  std::string::npos);
        EXPECT_NE(result.standard_output.find("-h,--help"), std::string::npos);
        EXPECT_EQ(result.standard_error, "") << option;
        EXPECT_EQ(list_folder(folder.path()), "") << option;
    }
}

// The manual page as text: roff's escaped hyphens plain, its lines joined.
std::string manual_page_text() {
    std::string text;
    std::istringstream source(read_file(LIMPA_MANUAL_PAGE));
    for (std::string line; std::getline(source, line);) {
        for (std::size_t at = 0; (at = line.find("\\-", at)) != std::string::npos;) {
            line.erase(at, 1);
        }
        text += line + ' ';
    }
    return text;
}

// What --help names and says: the description, then each argument's and option's names (split
// at commas) and help text.
std::vector<std::string> help_contents(const std::string& help) {
    std::vector<std::string> contents;
    std::istringstream lines(help);
    std::string line;
    std::getline(lines, line);
    contents.push_back(line);
    while (std::getline(lines, line)) {
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || indent == 0) continue;
        const std::size_t text_begin = line.find("   ", indent) == std::string::npos
                                           ? (indent == 2 ? std::string::npos : indent)
                                           : line.find_first_not_of(' ', line.find("   ", indent));
        if (indent == 2) {
            std::istringstream names(line.substr(2, line.find(' ', 2) - 2));
            for (std::string name; std::getline(names, name, ',');) contents.push_back(name);
        }
        if (text_begin != std::string::npos) contents.push_back(line.substr(text_begin));
    }
    return contents;
}

TEST_F(CommandLine, ManualPageSaysWhatHelpSays) {
    const ProgramRun result = run({"--help"});
    ASSERT_EQ(result.exit_status, 0);
    const std::string manual = manual_page_text();
    const std::vector<std::string> contents = help_contents(result.standard_output);
    ASSERT_GE(contents.size(), 6U) << result.standard_output;
    for (const std::string& content : contents) {
        EXPECT_NE(manual.find(content), std::string::npos) << "not in the manual page: " << content;
    }
}

TEST_F(CommandLine, UsageErrorsTouchNoFile) {
    write_file(folder / "a.txt", dirty);
    write_file(folder / "b.txt", dirty);
    const std::vector<std::vector<std::string>> usages = {
        {"a.txt", "b.txt"},
        {"--desconhecida", "a.txt"},
        {"-x"},
        {"--"},
    };
    for (const auto& arguments : usages) {
        const ProgramRun result = run(arguments);
        const std::string shown = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.exit_status, 2) << shown;
        EXPECT_EQ(result.standard_output, "") << shown;
        EXPECT_NE(result.standard_error.find("Uso:"), std::string::npos)
            << shown << result.standard_error;
        EXPECT_NE(result.standard_error.find("Erro:"), std::string::npos)
            << shown << result.standard_error;
        EXPECT_EQ(list_folder(folder.path()), "a.txt\nb.txt\n") << shown;
        EXPECT_EQ(read_file(folder / "a.txt"), dirty) << shown;
    }
}

TEST_F(CommandLine, CleansIntoTheDefaultDestinationAndSaysWhere) {
    write_file(folder / "notas.txt", dirty);
    const ProgramRun result = run({"notas.txt"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output,
              "Processamento concluído. Arquivo salvo em: notas - limpo.txt\n");
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), clean);
    EXPECT_EQ(read_file(folder / "notas.txt"), dirty);
}

TEST_F(CommandLine, OverwritesAnEarlierResult) {
    write_file(folder / "notas.txt", dirty);
    ASSERT_EQ(run({"notas.txt"}).exit_status, 0);
    write_file(folder / "notas.txt", "\nsegunda vez\n");
    EXPECT_EQ(run({"notas.txt"}).exit_status, 0);
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "segunda vez\n");
}

TEST_F(CommandLine, TakesAPathThatBeginsWithAHyphenAfterDoubleDash) {
    write_file(folder / "-notas.txt", dirty);
    const ProgramRun result = run({"--", "-notas.txt"});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output,
              "Processamento concluído. Arquivo salvo em: -notas - limpo.txt\n");
    EXPECT_EQ(read_file(folder / "-notas - limpo.txt"), clean);
}

// Without a display there is no box to show, so the message goes to standard error, alone.
TEST_F(CommandLine, FailureWithoutADisplayGoesToStandardError) {
    const std::string expected =
        "Erro ao processar arquivos: não foi possível abrir o arquivo de origem "
        "\"falta.txt\": " +
        std::string(std::strerror(ENOENT)) + "\n";
    const std::vector<std::map<std::string, std::string>> environments = {
        {},                                            // no DISPLAY at all
        {{"DISPLAY", ":7391"}, {"NO_AT_BRIDGE", ""}},  // a display nobody serves
    };
    for (const auto& environment : environments) {
        const ProgramRun result = run({"falta.txt"}, {.environment = environment});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error, expected);
        EXPECT_EQ(list_folder(folder.path()), "");
    }
}

TEST_F(CommandLine, WithoutArgumentsAndWithoutADisplayExplainsWhyNoWindow) {
    const ProgramRun result = run({});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              "Erro: não foi possível abrir a janela: não há tela disponível.\n"
              "Para limpar um arquivo pela linha de comando: limpa-linhas ARQUIVO\n");
}

// The toolkit lives in a module beside the program; the command line works without it.
TEST_F(CommandLine, RunsWithoutItsWindowModule) {
    const testing::TemporaryFolder lone;
    std::filesystem::copy_file(LIMPA_LINHAS_PROGRAM, lone / "limpa-linhas");
    std::filesystem::permissions(lone / "limpa-linhas", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    write_file(folder / "notas.txt", dirty);
    const auto in_folder = [&](const std::vector<std::string>& arguments) {
        return testing::run_program(
            lone / "limpa-linhas", arguments,
            {.working_folder = folder.path(), .environment = {{"DISPLAY", ":7391"}}});
    };

    EXPECT_EQ(in_folder({"notas.txt"}).exit_status, 0);
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), clean);

    const ProgramRun failure = in_folder({"falta.txt"});
    EXPECT_EQ(failure.exit_status, 1);
    EXPECT_EQ(failure.standard_error,
              "Erro ao processar arquivos: não foi possível abrir o arquivo de origem "
              "\"falta.txt\": " +
                  std::string(std::strerror(ENOENT)) + "\n");

    const ProgramRun window = in_folder({});
    EXPECT_EQ(window.exit_status, 1);
    EXPECT_EQ(window.standard_error,
              "Erro: não foi possível abrir a janela: o módulo limpa-linhas-gui.so não foi "
              "encontrado junto ao programa.\n"
              "Para limpar um arquivo pela linha de comando: limpa-linhas ARQUIVO\n");
}

// A large sparse file cleaned in place: the copy takes long enough to be caught half-way, on no
// real disk.
class CleaningInPlace : public CommandLine {
protected:
    void SetUp() override {
        write_file(file, "início\n");
        std::filesystem::resize_file(file, std::uintmax_t{4} << 30);
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
    }

    // Starts the clean and returns once its temporary file exists.
    std::unique_ptr<testing::RunningProgram> start(std::vector<int> ignored_signals = {}) {
        // Its own default destination would be another file; a link named so makes it the same.
        std::filesystem::create_symlink(file, folder / "grande - limpo.txt");
        auto program = std::make_unique<testing::RunningProgram>(
            LIMPA_LINHAS_PROGRAM, std::vector<std::string>{"grande.txt"},
            testing::ProgramOptions{.working_folder = folder.path(),
                                    .ignored_signals = std::move(ignored_signals)});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!list_folder(folder.path()).starts_with(".limpa-linhas-") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(list_folder(folder.path()).starts_with(".limpa-linhas-"))
            << "the copy never started";
        return program;
    }

    // The program ends by `signal`, leaving the file as it was.
    void expect_ended_by(testing::RunningProgram& program, int signal) {
        const auto run = program.wait(std::chrono::seconds(30));
        ASSERT_TRUE(run.has_value()) << "the program did not stop";
        EXPECT_EQ(run->signal, signal);
        expect_file_whole();
    }

    // The file as it was, and nothing beside it but the link.
    void expect_file_whole() {
        EXPECT_EQ(list_folder(folder.path()), "grande - limpo.txt\ngrande.txt\n");
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        std::ifstream start(file, std::ios::binary);
        std::string first_line(8, '\0');
        start.read(first_line.data(), 8);
        EXPECT_EQ(first_line, "início\n");
        std::filesystem::remove(folder / "grande - limpo.txt");
    }

    const std::filesystem::path file = folder / "grande.txt";
    struct stat before {};
};

// Stopped in the middle of cleaning a file in place, by any signal that ends it, the program
// leaves the file as it was and no temporary file beside it, and still ends by that signal.
TEST_F(CleaningInPlace, StoppedBySignalLeavesTheFileWhole) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                             SIGPROF, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(signal));
        const auto program = start();
        program->send(signal);
        expect_ended_by(*program, signal);
    }
}

// Under nohup (SIGHUP ignored at start) a closing terminal does not stop the clean.
TEST_F(CleaningInPlace, SignalIgnoredAtStartStaysIgnored) {
    const auto program = start({SIGHUP});
    program->send(SIGHUP);
    EXPECT_FALSE(program->wait(std::chrono::milliseconds(500)).has_value())
        << "SIGHUP stopped a program started with it ignored";
    program->send(SIGTERM);
    expect_ended_by(*program, SIGTERM);
}

// Past the file-size limit (ulimit -f) the write fails and is reported like any failed write;
// in place, the file stays as it was.
TEST_F(CommandLine, FileSizeLimitIsAReportedFailure) {
    std::string source;
    for (int line = 0; line < 1000; ++line) source += "linha " + std::to_string(line) + "\n";
    for (const bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "in place" : "new destination");
        write_file(folder / "notas.txt", source);
        if (in_place) std::filesystem::create_symlink("notas.txt", folder / "notas - limpo.txt");
        const ProgramRun result = run({"notas.txt"}, {.file_size_limit = 1024});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.standard_error,
                  "Erro ao processar arquivos: não foi possível gravar o arquivo de destino "
                  "\"notas - limpo.txt\": " +
                      std::string(std::strerror(EFBIG)) + "\n");
        EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
        EXPECT_EQ(read_file(folder / "notas.txt"), source);
        std::filesystem::remove(folder / "notas - limpo.txt");
    }
}

TEST_F(CommandLine, InvalidUtf8FailsWithStatusOne) {
    write_file(folder / "notas.txt", "ok\n\xC0\xAF\n");
    const ProgramRun result = run({"notas.txt"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(
        result.standard_error,
        "Erro ao processar arquivos: o arquivo de origem \"notas.txt\" contém uma sequência UTF-8 "
        "inválida na linha 2, a 3 bytes do início do arquivo\n");
}

// What cannot reach standard output (a full disk, a pipe whose reader has gone) is a failure
// with status 1 and a message, never a silent end; the destination is written all the same.
TEST_F(CommandLine, UnwritableStandardOutputIsAFailure) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        testing::ProgramOptions options;
        int error;
    };
    const Case cases[] = {
        {"success line, full disk", {"notas.txt"}, {.standard_output_file = "/dev/full"}, ENOSPC},
        {"success line, reader gone", {"notas.txt"}, {.standard_output_reader_gone = true}, EPIPE},
        {"help, full disk", {"--help"}, {.standard_output_file = "/dev/full"}, ENOSPC},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        write_file(folder / "notas.txt", dirty);
        const ProgramRun result = run(test.arguments, test.options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.standard_error, "Erro ao escrever na saída padrão: " +
                                             std::string(std::strerror(test.error)) + "\n");
        if (test.arguments.front() == "notas.txt") {
            EXPECT_EQ(read_file(folder / "notas - limpo.txt"), clean);
        }
    }
}

}  // namespace
}  // namespace limpa
