// The built program in the command-line mode, run in a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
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

TEST_F(CommandLine, UnwritableStandardOutputIsAFailure) {
    write_file(folder / "notas.txt", dirty);
    const ProgramRun result = run({"notas.txt"}, {.standard_output_file = "/dev/full"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              "Erro ao escrever na saída padrão: " + std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), clean);
}

}  // namespace
}  // namespace limpa
