// The built program in the command-line mode, run in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "limpa/user_texts.hpp"
#include "support/program_run.hpp"
#include "support/quoted_path.hpp"
#include "support/temporary_folder.hpp"

namespace limpa {
namespace {

using testing::list_folder;
using testing::ProgramRun;
using testing::quoted_path;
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

// Generous for any one write to a FIFO, or for a program to open one: a program that never does
// fails the test within this instead of hanging it.
constexpr auto fifo_limit = std::chrono::seconds(30);

// A copy of the program alone in a folder of its own, where `user` (the test's own user when
// none) can run it.
struct ProgramCopy {
    std::unique_ptr<testing::TemporaryFolder> folder;
    std::filesystem::path program;
};

// TMPDIR may be mounted noexec, or out of another user's reach (a 0700 folder, a tree under
// /root): each place a test may use is tried in turn, by running the copy there, and last the
// program's own folder, where programs run. Nothing when no place will do.
std::optional<ProgramCopy> runnable_copy_of_program(
    std::optional<std::pair<uid_t, gid_t>> user = {}) {
    auto parents = testing::temporary_folder_parents();
    parents.push_back(std::filesystem::path(LIMPA_LINHAS_PROGRAM).parent_path());
    for (const auto& parent : parents) {
        if (user && !testing::user_can_reach(parent, user->first, user->second)) continue;
        ProgramCopy copy{std::make_unique<testing::TemporaryFolder>(parent), {}};
        copy.program = *copy.folder / "limpa-linhas";
        std::filesystem::copy_file(LIMPA_LINHAS_PROGRAM, copy.program);
        std::filesystem::permissions(copy.program, std::filesystem::perms(0755));
        std::filesystem::permissions(copy.folder->path(), std::filesystem::perms(0755));
        try {
            const ProgramRun help = testing::run_program(
                copy.program, {"--help"}, {.working_folder = copy.folder->path(), .user = user});
            if (help.exit_status == 0) return copy;
        } catch (const std::runtime_error&) {
            // It could not be started from there (a noexec mount): the next place.
        }
    }
    return std::nullopt;
}

// The harness itself: a program that cannot start, or that ends without opening the FIFO it was
// to read, fails the test at once with the cause, never leaves it waiting.
TEST_F(CommandLine, AProgramThatCannotStartIsReportedWithItsCause) {
    const struct {
        const char* what;
        std::filesystem::path program;
        std::filesystem::path working_folder;
        std::string cause;
    } cases[] = {
        {"no working folder", LIMPA_LINHAS_PROGRAM, folder / "falta",
         "entering its working folder " + (folder / "falta").string() +
             " failed: " + std::strerror(ENOENT)},
        {"no program", folder / "falta", folder.path(),
         "execve failed: " + std::string(std::strerror(ENOENT))},
    };
    for (const auto& [what, program, working_folder, cause] : cases) {
        SCOPED_TRACE(what);
        try {
            testing::RunningProgram never(program, {}, {.working_folder = working_folder});
            ADD_FAILURE() << "it started";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), program.string() + " could not be started: " + cause);
        }
    }

    ASSERT_EQ(::mkfifo((folder / "tubo.txt").c_str(), 0600), 0);
    testing::RunningProgram unread(LIMPA_LINHAS_PROGRAM, {"falta.txt"},
                                   {.working_folder = folder.path()});
    try {
        const testing::FifoInput input(folder / "tubo.txt", unread, fifo_limit);
        ADD_FAILURE() << "a FIFO without a reader was opened";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "the program ended (status 1, signal 0) without opening " +
                                    (folder / "tubo.txt").string() +
                                    "; it said: " + testing::missing_source_report("falta.txt"));
    }
}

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
        // The program's name, not the path it was called by; Portuguese words only, where a
        // placeholder says what the argument is.
        EXPECT_NE(result.standard_output.find("\nUso: limpa-linhas [OPÇÕES] input_file\n"),
                  std::string::npos)
            << result.standard_output;
        EXPECT_NE(result.standard_output.find(std::string("  input_file ARQUIVO ") +
                                              texts::required_label + "\n"),
                  std::string::npos)
            << result.standard_output;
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

// English hyphenation rules split Portuguese words wrongly ("car-actere", "lim-ite"): the page
// is set without hyphenation, so that a line ends in a hyphen only where the word has one.
TEST_F(CommandLine, ManualPageSplitsNoWord) {
    const std::filesystem::path man = "/usr/bin/man";
    if (!std::filesystem::exists(man)) GTEST_SKIP() << "man is not installed";
    const std::string source = manual_page_text();
    const std::string hyphen = "\u2010";  // how groff prints a hyphen in UTF-8
    for (const char* width : {"60", "80", "120"}) {
        const ProgramRun page = testing::run_program(
            man, {"-l", LIMPA_MANUAL_PAGE},
            {.working_folder = folder.path(),
             .environment = {{"MANWIDTH", width}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}}});
        ASSERT_EQ(page.exit_status, 0) << page.standard_error;
        ASSERT_NE(page.standard_output.find("limpa-linhas"), std::string::npos);
        std::istringstream lines(page.standard_output);
        std::string line;
        std::string next;
        std::getline(lines, line);
        for (; std::getline(lines, next); line = next) {
            if (!line.ends_with(hyphen) && !line.ends_with('-')) continue;
            const std::size_t hyphen_size = line.ends_with('-') ? 1 : hyphen.size();
            const std::size_t start = line.find_last_of(' ') + 1;
            const std::string head = line.substr(start, line.size() - hyphen_size - start);
            const std::size_t next_start = next.find_first_not_of(' ');
            const std::string tail =
                next_start == std::string::npos
                    ? ""
                    : next.substr(next_start, next.find(' ', next_start) - next_start);
            if (head.empty()) continue;  // a lone dash, no word split
            EXPECT_NE(source.find(head + "-" + tail.substr(0, tail.find_first_of(".,;:)"))),
                      std::string::npos)
                << "at width " << width << ", a word is split: " << line << " / " << next;
        }
    }
}

// Each usage error names what is wrong, as the user wrote it; every argument that starts with a
// hyphen before "--" is an option.
TEST_F(CommandLine, UsageErrorsSayWhatIsWrongAndTouchNoFile) {
    write_file(folder / "a.txt", dirty);
    write_file(folder / "b.txt", dirty);
    write_file(folder / "-1.txt", dirty);
    const std::string surplus = texts::one_surplus_argument;
    const std::string unknown = texts::unknown_option;
    const std::vector<std::pair<std::vector<std::string>, std::string>> usages = {
        {{"a.txt", "b.txt"}, surplus + " b.txt"},
        {{"a.txt", "b.txt", "-1.txt", "--"}, unknown + "-1.txt" + texts::hyphen_hint},
        {{"--", "a.txt", "b.txt"}, surplus + " b.txt"},
        {{"a.txt", "--", "b.txt", "-1.txt"},
         texts::surplus_arguments + std::string(" b.txt -1.txt")},
        {{"--desconhecida", "a.txt"}, unknown + "--desconhecida"},
        {{"--bogus"}, unknown + "--bogus"},
        // The desktop's mark counts only first, where the desktop's commands put it.
        {{"a.txt", "--desde-o-desktop", "b.txt"}, unknown + "--desde-o-desktop"},
        {{"-x"}, unknown + "-x" + texts::hyphen_hint},
        {{"-1.txt"}, unknown + "-1.txt" + texts::hyphen_hint},
        {{"-hh"}, unknown + "-hh" + texts::hyphen_hint},
        {{"--help=1"}, texts::help_takes_no_value},
        {{"--"}, texts::missing_source},
    };
    for (const auto& [arguments, error] : usages) {
        const ProgramRun result = run(arguments);
        const std::string shown = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.exit_status, 2) << shown;
        EXPECT_EQ(result.standard_output, "") << shown;
        // What is wrong first, after the program's name (not the path it was called by), then
        // the usage.
        EXPECT_EQ(result.standard_error, "limpa-linhas: " + error +
                                             "\nUso: limpa-linhas [OPÇÕES] input_file\n" +
                                             texts::more_help + "\n")
            << shown;
        EXPECT_EQ(list_folder(folder.path()), "-1.txt\na.txt\nb.txt\n") << shown;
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

// A file name's control characters are written out in every message, the success line's too: a
// newline would split the line, an escape sequence would drive the terminal.
TEST_F(CommandLine, ControlCharactersInNamesAreShownWrittenOut) {
    write_file(folder / "duas\nlinhas.txt", dirty);
    ProgramRun result = run({"duas\nlinhas.txt"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output,
              "Processamento concluído. Arquivo salvo em: duas\\nlinhas - limpo.txt\n");
    EXPECT_EQ(read_file(folder / "duas\nlinhas - limpo.txt"), clean);

    result = run({"\x1b[31mfalta\t\x7f\xc2\x9b.txt"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              testing::missing_source_report("\\x1b[31mfalta\\t\\x7f\\u009b.txt"));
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
    const std::string expected = testing::missing_source_report("falta.txt");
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
    EXPECT_EQ(result.standard_error, std::string(texts::window_failed) +
                                         texts::no_graphical_environment +
                                         texts::command_line_instead);
}

// The toolkit lives in a module beside the program; the command line works without it.
TEST_F(CommandLine, RunsWithoutItsWindowModule) {
    const auto lone = runnable_copy_of_program();
    if (!lone) {
        GTEST_SKIP() << "no folder where a copy of the program can run: TMPDIR, /tmp, /var/tmp, "
                        "/dev/shm and the program's own folder were tried";
    }
    write_file(folder / "notas.txt", dirty);
    const auto in_folder = [&](const std::vector<std::string>& arguments) {
        return testing::run_program(
            lone->program, arguments,
            {.working_folder = folder.path(), .environment = {{"DISPLAY", ":7391"}}});
    };

    EXPECT_EQ(in_folder({"notas.txt"}).exit_status, 0);
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), clean);

    const ProgramRun failure = in_folder({"falta.txt"});
    EXPECT_EQ(failure.exit_status, 1);
    EXPECT_EQ(failure.standard_error, testing::missing_source_report("falta.txt"));

    const ProgramRun window = in_folder({});
    EXPECT_EQ(window.exit_status, 1);
    EXPECT_EQ(window.standard_error, std::string(texts::window_failed) +
                                         "o módulo limpa-linhas-gui.so" + texts::module_not_found +
                                         texts::reinstall + texts::command_line_instead);
}

// A large sparse file cleaned in place: the copy takes long enough to be caught half-way, on no
// real disk.
// The destination is derived, never chosen: when a link makes it the source itself, a copy
// would become a change of the source, so the program refuses and touches nothing.
TEST_F(CommandLine, RefusesADefaultDestinationThatIsTheSourceItself) {
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        write_file(folder / "notas.txt", dirty);
        if (symbolic) {
            std::filesystem::create_symlink("notas.txt", folder / "notas - limpo.txt");
        } else {
            std::filesystem::create_hard_link(folder / "notas.txt", folder / "notas - limpo.txt");
        }
        const ProgramRun result = run({"notas.txt"});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error,
                  "Erro ao processar arquivos: não foi possível criar o arquivo de destino " +
                      quoted_path("notas - limpo.txt") + ": " + texts::destination_links_to_source +
                      "\n");
        EXPECT_EQ(read_file(folder / "notas.txt"), dirty);
        EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
        std::filesystem::remove(folder / "notas - limpo.txt");
    }
}

// Two runs aimed at one destination end with one run's whole result there. An earlier result is
// locked by the first run for the length of its copy, so the second fails and leaves it alone; a
// destination that is new has nothing to lock, so both complete and the later one takes its place.
TEST_F(CommandLine, TwoRunsOnOneDestinationLeaveOneWholeResult) {
    for (const bool earlier_result : {true, false}) {
        SCOPED_TRACE(earlier_result ? "over an earlier result" : "a new destination");
        const auto destination = folder / "d - limpo.txt";
        if (earlier_result) write_file(destination, "anterior\n");
        // The first run reads from a pipe, so it stays in the middle of its copy until the test
        // ends the input.
        ASSERT_EQ(::mkfifo((folder / "d.txt").c_str(), 0600), 0);
        testing::RunningProgram first(LIMPA_LINHAS_PROGRAM, {"d.txt"},
                                      {.working_folder = folder.path()});
        testing::FifoInput input(folder / "d.txt", first, fifo_limit);
        input.write("primeira\n\n", fifo_limit);
        ASSERT_TRUE(first.wait_for_unnamed_file_in(folder.path(), std::chrono::seconds(30)))
            << "the first run never started";

        write_file(folder / "d.md", "segunda\n");
        const ProgramRun second = run({"d.md"});
        if (earlier_result) {
            EXPECT_EQ(second.exit_status, 1);
            EXPECT_EQ(second.standard_error,
                      "Erro ao processar arquivos: não foi possível criar o arquivo de destino " +
                          quoted_path("d - limpo.txt") + ": " + texts::another_program_writes +
                          "\n");
            EXPECT_EQ(read_file(destination), "anterior\n");
        } else {
            EXPECT_EQ(second.exit_status, 0) << second.standard_error;
            EXPECT_EQ(read_file(destination), "segunda\n");
        }

        input.write("  \nfim\n", fifo_limit);
        input.close();
        const auto first_run = first.wait(std::chrono::seconds(30));
        ASSERT_TRUE(first_run.has_value()) << "the first run did not end";
        EXPECT_EQ(first_run->exit_status, 0) << first_run->standard_error;
        EXPECT_EQ(read_file(destination), "primeira\nfim\n");
        EXPECT_EQ(list_folder(folder.path()), "d - limpo.txt\nd.md\nd.txt\n");
        std::filesystem::remove(folder / "d.txt");
        std::filesystem::remove(destination);
    }
}

// Stopped part-way by Ctrl+C, kill or a forced end, the program leaves the destination exactly as
// it was, an earlier result or nothing, and nothing new beside it.
TEST_F(CommandLine, StoppedPartWayLeavesTheDestinationAsItWas) {
    std::string lines;
    for (int line = 0; lines.size() < (std::size_t{1} << 20); ++line) {
        lines += "linha " + std::to_string(line) + "\n\n";
    }
    const std::string earlier = "resultado anterior\n";
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        for (const bool earlier_result : {true, false}) {
            SCOPED_TRACE(std::string(strsignal(signal)) +
                         (earlier_result ? ", over an earlier result" : ", a new destination"));
            const auto destination = folder / "entrada - limpo.txt";
            if (earlier_result) write_file(destination, earlier);
            // A pipe holds the program in the middle of its clean for as long as the test likes.
            ASSERT_EQ(::mkfifo((folder / "entrada.txt").c_str(), 0600), 0);
            testing::RunningProgram program(LIMPA_LINHAS_PROGRAM, {"entrada.txt"},
                                            {.working_folder = folder.path()});
            testing::FifoInput input(folder / "entrada.txt", program, fifo_limit);
            input.write(lines, fifo_limit);  // returns once the program has read most of it
            ASSERT_TRUE(program.wait_for_unnamed_file_in(folder.path(), std::chrono::seconds(30)));
            program.send(signal);
            const auto run = program.wait(std::chrono::seconds(30));
            ASSERT_TRUE(run.has_value()) << "the program did not stop";
            EXPECT_EQ(run->signal, signal);
            input.close();
            std::filesystem::remove(folder / "entrada.txt");
            if (earlier_result) {
                EXPECT_EQ(read_file(destination), earlier);
                EXPECT_EQ(list_folder(folder.path()), "entrada - limpo.txt\n");
            } else {
                EXPECT_EQ(list_folder(folder.path()), "");
            }
            std::filesystem::remove(destination);
        }
    }
}

// A new copy takes the source's permissions less the umask, as cp makes it, and stays its
// owner's to replace; an existing destination keeps its own.
TEST_F(CommandLine, ANewCopyIsNeverMoreOpenThanItsSource) {
    struct Case {
        mode_t source;
        mode_t umask;
        std::optional<mode_t> earlier_result;
        mode_t expected;
    };
    const Case cases[] = {
        {0600, 022, {}, 0600},   {0644, 022, {}, 0644}, {0644, 000, {}, 0644},
        {0640, 027, {}, 0640},   {0666, 022, {}, 0644}, {0666, 000, {}, 0666},
        {0755, 022, {}, 0755},   {0444, 022, {}, 0644}, {0644, 022, 0600, 0600},
        {0600, 022, 0664, 0664},
    };
    for (const auto& [source, umask, earlier_result, expected] : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << "source " << source << ", umask " << umask
                                          << (earlier_result ? ", an earlier result" : ""));
        write_file(folder / "notas.txt", dirty);
        ASSERT_EQ(::chmod((folder / "notas.txt").c_str(), source), 0);
        if (earlier_result) {
            write_file(folder / "notas - limpo.txt", "anterior\n");
            ASSERT_EQ(::chmod((folder / "notas - limpo.txt").c_str(), *earlier_result), 0);
        }
        const ProgramRun result = run({"notas.txt"}, {.umask = umask});
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        struct stat copy {};
        ASSERT_EQ(::stat((folder / "notas - limpo.txt").c_str(), &copy), 0);
        EXPECT_EQ(copy.st_mode & 07777, expected) << std::oct << (copy.st_mode & 07777);
        EXPECT_EQ(read_file(folder / "notas - limpo.txt"), clean);
        std::filesystem::remove(folder / "notas - limpo.txt");
        // A read-only source is not the next case's to write over.
        std::filesystem::remove(folder / "notas.txt");
    }
}

// A FIFO at the destination's name is written when something reads it, and fails at once,
// naming it, when nothing does: waiting for a reader would hang the run for ever.
TEST_F(CommandLine, AFifoDestinationIsWrittenOnlyWithAReader) {
    write_file(folder / "notas.txt", dirty);
    const auto fifo = folder / "notas - limpo.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ProgramRun unread = run({"notas.txt"});
    EXPECT_EQ(unread.exit_status, 1);
    EXPECT_EQ(unread.standard_error,
              "Erro ao processar arquivos: não foi possível criar o arquivo de destino " +
                  quoted_path("notas - limpo.txt") + ": " + texts::fifo_without_reader + "\n");

    // The output fits in the pipe's buffer: read once the program has ended.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const ProgramRun read = run({"notas.txt"});
    EXPECT_EQ(read.exit_status, 0) << read.standard_error;
    std::string received(4096, '\0');
    const ssize_t count = ::read(reader, received.data(), received.size());
    received.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    ::close(reader);
    EXPECT_EQ(received, clean);
}

// Another process keeps renaming links over the destination's name, one to a harmless file,
// one to the source: whatever each run meets, the source never changes. A run either refuses
// (it opened the source) or cleans into the harmless file.
TEST_F(CommandLine, LinksRacingOverTheDestinationNeverChangeTheSource) {
    write_file(folder / "x.txt", dirty);
    write_file(folder / "inofensivo.txt", "");
    std::filesystem::create_symlink("inofensivo.txt", folder / "x - limpo.txt");
    std::atomic<bool> racing = true;
    std::jthread renamer([&] {
        for (unsigned round = 0; racing; ++round) {
            const auto link = folder / ("link-" + std::to_string(round % 2));
            std::error_code ignored;
            std::filesystem::remove(link, ignored);
            std::filesystem::create_symlink(round % 2 == 0 ? "inofensivo.txt" : "x.txt", link,
                                            ignored);
            std::filesystem::rename(link, folder / "x - limpo.txt", ignored);
        }
    });
    int refused = 0;
    int cleaned = 0;
    for (int run_number = 0; run_number < 150; ++run_number) {
        const ProgramRun result = run({"x.txt"});
        ASSERT_EQ(read_file(folder / "x.txt"), dirty) << "run " << run_number << " changed it";
        if (result.exit_status == 0) {
            ++cleaned;
        } else {
            ASSERT_EQ(result.exit_status, 1);
            ASSERT_NE(result.standard_error.find(texts::destination_links_to_source),
                      std::string::npos)
                << result.standard_error;
            ++refused;
        }
    }
    racing = false;
    renamer.join();
    EXPECT_EQ(refused + cleaned, 150);
    if (cleaned > 0) {
        EXPECT_EQ(read_file(folder / "inofensivo.txt"), clean);
    }
}

// At the process limit no thread can start beside the main one, and none is needed: a pipe
// with over 8 MiB of output and a large file with a long run of leading whitespace are cleaned
// all the same. As root the limit binds only another user, so the program runs as nobody, in a
// folder of its own that nobody can reach, from a copy there: the build may be where nobody
// cannot go (under /root, a folder made under umask 077).
TEST_F(CommandLine, WithoutASecondThreadTheMainOneDoesTheWork) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "LeakSanitizer needs a thread of its own to check the program at its end";
#endif
    std::filesystem::path program = LIMPA_LINHAS_PROGRAM;
    std::filesystem::path work = folder.path();
    std::optional<ProgramCopy> copy;
    testing::ProgramOptions options{.process_limit = 1};
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr) GTEST_SKIP() << "no user nobody to run the program as";
        options.user = {nobody->pw_uid, nobody->pw_gid};
        copy = runnable_copy_of_program(options.user);
        if (!copy) {
            GTEST_SKIP() << "no folder that nobody can reach and run a program from: TMPDIR, "
                            "/tmp, /var/tmp, /dev/shm and the program's own folder were tried";
        }
        program = copy->program;
        work = copy->folder->path();
        ASSERT_EQ(::chown(work.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        // Its spill file too goes where it can write.
        options.environment = {{"TMPDIR", work.string()}};
    }
    options.working_folder = work;
    // Both sources, both results and the spill file of the long whitespace.
    SKIP_UNLESS_ROOM_FOR(work, 48);
    std::string lines;
    for (int line = 0; lines.size() < (std::size_t{9} << 20); ++line) {
        lines += "linha " + std::to_string(line) + "\n";
    }
    ASSERT_EQ(::mkfifo((work / "tubo.txt").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((work / "tubo.txt").c_str(), 0666), 0);
    testing::RunningProgram from_pipe(program, {"tubo.txt"}, options);
    {
        testing::FifoInput input(work / "tubo.txt", from_pipe, fifo_limit);
        input.write(lines, std::chrono::seconds(60));
    }
    const auto pipe_run = from_pipe.wait(std::chrono::seconds(60));
    ASSERT_TRUE(pipe_run.has_value());
    EXPECT_EQ(pipe_run->exit_status, 0) << pipe_run->standard_error;
    EXPECT_TRUE(read_file(work / "tubo - limpo.txt") == lines);

    const std::string indented = std::string(std::size_t{12} << 20, ' ') + "x\n";
    write_file(work / "recuado.txt", "a\n" + indented + "b\n");
    ASSERT_EQ(::chmod((work / "recuado.txt").c_str(), 0644), 0);
    const ProgramRun file_run = testing::run_program(program, {"recuado.txt"}, options);
    EXPECT_EQ(file_run.exit_status, 0) << file_run.standard_error;
    EXPECT_TRUE(read_file(work / "recuado - limpo.txt") == "a\n" + indented + "b\n");
}

// With almost no descriptors left (ulimit -n), a failure still reaches standard error, never a
// crash of the toolkit.
TEST_F(CommandLine, FailureWithFewDescriptorsGoesToStandardError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own reports need descriptors that the limit leaves none of";
#endif
    for (const std::uintmax_t limit : {4, 5, 8}) {
        SCOPED_TRACE(limit);
        const ProgramRun result = run({"falta.txt"}, {.descriptor_limit = limit});
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_error, testing::missing_source_report("falta.txt"));
    }
}

// A display that takes the connection and never answers (a forwarded X display whose link has
// died) costs a few seconds, not the run: the failure goes to standard error, and the window
// mode says there is no display.
TEST_F(CommandLine, ADisplayThatNeverAnswersIsNoDisplay) {
    // An X server's abstract socket, as Xlib looks for it first; listening, never accepting.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    std::string display;
    for (int number = 4000; number < 4100 && display.empty(); ++number) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(silent, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
            display = ":" + std::to_string(number);
        }
    }
    ASSERT_FALSE(display.empty());
    ASSERT_EQ(::listen(silent, 8), 0);

    const ProgramRun failure = run({"falta.txt"}, {.environment = {{"DISPLAY", display}}});
    EXPECT_EQ(failure.exit_status, 1);
    EXPECT_EQ(failure.standard_error, testing::missing_source_report("falta.txt"));
    const ProgramRun window = run({}, {.environment = {{"DISPLAY", display}}});
    EXPECT_EQ(window.exit_status, 1);
    EXPECT_NE(window.standard_error.find(texts::no_graphical_environment), std::string::npos)
        << window.standard_error;
    ::close(silent);
}

// A signal that would end the program leaves it ignored when it was ignored at start (nohup, a
// shell's background job), and ends it otherwise.
TEST_F(CommandLine, SignalIgnoredAtStartStaysIgnored) {
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "ignored at start" : "not ignored");
        // Reading from a pipe that nobody writes yet, the program waits for as long as the test.
        ASSERT_EQ(::mkfifo((folder / "entrada.txt").c_str(), 0600), 0);
        testing::RunningProgram program(
            LIMPA_LINHAS_PROGRAM, {"entrada.txt"},
            {.working_folder = folder.path(),
             .ignored_signals = ignored ? std::vector<int>{SIGHUP} : std::vector<int>{}});
        testing::FifoInput input(folder / "entrada.txt", program, fifo_limit);
        program.send(SIGHUP);
        const auto ended = program.wait(std::chrono::milliseconds(ignored ? 500 : 30'000));
        if (ignored) {
            EXPECT_FALSE(ended.has_value()) << "SIGHUP stopped a program started with it ignored";
            input.write("fim\n", fifo_limit);
            input.close();
            const auto run = program.wait(std::chrono::seconds(30));
            ASSERT_TRUE(run.has_value());
            EXPECT_EQ(run->exit_status, 0);
        } else {
            ASSERT_TRUE(ended.has_value()) << "SIGHUP did not stop the program";
            EXPECT_EQ(ended->signal, SIGHUP);
        }
        input.close();
        std::filesystem::remove(folder / "entrada.txt");
        std::filesystem::remove(folder / "entrada - limpo.txt");
    }
}

// Past the file-size limit (ulimit -f) the write fails and is reported like any failed write;
// the destination keeps the lines that were whole.
TEST_F(CommandLine, FileSizeLimitIsAReportedFailure) {
    std::string source;
    for (int line = 0; line < 1000; ++line) source += "linha " + std::to_string(line) + "\n";
    write_file(folder / "notas.txt", source);
    const ProgramRun result = run({"notas.txt"}, {.file_size_limit = 1024});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.standard_error,
              "Erro ao processar arquivos: não foi possível gravar o arquivo de destino " +
                  quoted_path("notas - limpo.txt") + ": " + std::strerror(EFBIG) + ". " +
                  texts::lines_before_failure_kept + "\n");
    EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
    EXPECT_EQ(read_file(folder / "notas.txt"), source);
    const std::string kept = read_file(folder / "notas - limpo.txt");
    EXPECT_TRUE(source.starts_with(kept) && kept.ends_with('\n') && kept.size() > 900) << kept;
}

// However long a line's leading whitespace, memory stays flat: 64 MiB of it cleaned within a
// 48 MiB allocation limit, which holding it in memory would exceed.
TEST_F(CommandLine, LongLeadingWhitespaceNeedsNoMoreMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own memory does not fit an allocation limit";
#else
    // The source, the result and the spill file of one line's leading whitespace at once.
    SKIP_UNLESS_ROOM_FOR(folder.path(), 336);
    const std::string whitespace(std::size_t{64} << 20, ' ');
    write_file(folder / "espacos.txt", whitespace + "x\n" + whitespace + "\n" + whitespace);
    const ProgramRun result = run({"espacos.txt"}, {.data_limit = std::uintmax_t{48} << 20});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(read_file(folder / "espacos - limpo.txt") == whitespace + "x\n");
#endif
}

TEST_F(CommandLine, InvalidUtf8FailsWithStatusOne) {
    write_file(folder / "notas.txt", "ok\n\xC0\xAF\n");
    const ProgramRun result = run({"notas.txt"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(
        result.standard_error,
        "Erro ao processar arquivos: o arquivo de origem " + quoted_path("notas.txt") +
            " contém uma sequência UTF-8 inválida na linha 2, a 3 bytes do início do arquivo. " +
            texts::lines_before_failure_kept + "\n");
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "ok\n");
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
