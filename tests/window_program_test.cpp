// The built program with a display: its window driven with xdotool, and its error box.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.hpp"
#include "support/temporary_folder.hpp"
#include "support/virtual_display.hpp"

namespace limpa {
namespace {

using namespace std::chrono_literals;
using testing::list_folder;
using testing::ProgramOptions;
using testing::read_file;
using testing::RunningProgram;
using testing::write_file;

const std::string window_caption = "Remover Linhas em Branco";
// Every wait has a bound; a program slow to start under the sanitizers still fits.
constexpr auto window_limit = 30s;

// Where the buttons are in the 500 by 300 window at the default GTK theme's sizes.
struct Point {
    int x;
    int y;
};
constexpr Point input_button{250, 26};
constexpr Point output_button{250, 127};
constexpr Point process_button{250, 228};

class ProgramWithDisplay : public ::testing::Test {
protected:
    // Starts the program in the test's folder on the test's display, with `options` besides.
    std::unique_ptr<RunningProgram> start(const std::vector<std::string>& arguments,
                                          ProgramOptions options = {}) {
        options.working_folder = folder.path();
        // No session bus here: GTK is told not to look for the accessibility bus or dconf,
        // which can only cost time.
        options.environment.insert(
            {{"DISPLAY", display.name()}, {"NO_AT_BRIDGE", "1"}, {"GSETTINGS_BACKEND", "memory"}});
        auto program = std::make_unique<RunningProgram>(LIMPA_LINHAS_PROGRAM, arguments, options);
        running = program.get();
        return program;
    }

    // Waits for the window, and says why at once if the program ends instead.
    std::string wait_for(const std::string& caption) {
        const auto deadline = std::chrono::steady_clock::now() + window_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto window = display.wait_for_window(caption, 250ms)) return *window;
            if (const auto ended = running->wait(0ms)) {
                throw std::runtime_error(
                    "the program ended (status " + std::to_string(ended->exit_status) +
                    ", signal " + std::to_string(ended->signal) + ") before a window \"" + caption +
                    "\" appeared; it said: " + ended->standard_error);
            }
        }
        throw std::runtime_error("no window captioned \"" + caption + "\"");
    }

    void click(const std::string& window, Point point) {
        const auto where = display.geometry(window);
        display.click(where.x + point.x, where.y + point.y);
    }

    // Typed paths get completed by the chooser as they are typed; a pasted one arrives whole.
    // A chooser still busy setting itself up can miss the keys, so they are given again.
    void choose_in_file_chooser(const std::string& caption, const std::string& path) {
        const std::string chooser = wait_for(caption);
        display.put_on_clipboard(path);
        for (int attempt = 0; attempt < 3; ++attempt) {
            display.press_keys_in(chooser, {"ctrl+l", "ctrl+a", "ctrl+v", "Return"});
            if (display.wait_until_gone(caption, 10s)) return;
        }
        FAIL() << "the file chooser did not take " << path;
    }

    void dismiss(const std::string& caption) {
        display.press_keys_in(wait_for(caption), {"Return"});
        ASSERT_TRUE(display.wait_until_gone(caption, window_limit));
    }

    testing::VirtualDisplay display;
    testing::TemporaryFolder folder;
    RunningProgram* running = nullptr;  // the one the test started last
};

TEST_F(ProgramWithDisplay, WindowOpensWithItsThreeButtons) {
    const auto program = start({});
    const std::string window = wait_for(window_caption);
    const auto size = display.geometry(window);
    EXPECT_EQ(size.width, 500);
    EXPECT_EQ(size.height, 300);

    click(window, input_button);
    display.press_keys_in(wait_for("Selecionar arquivo de origem"), {"Escape"});
    ASSERT_TRUE(display.wait_until_gone("Selecionar arquivo de origem", window_limit));
    click(window, output_button);
    display.press_keys_in(wait_for("Selecionar arquivo de destino"), {"Escape"});
    ASSERT_TRUE(display.wait_until_gone("Selecionar arquivo de destino", window_limit));
    click(window, process_button);
    dismiss("Erro");  // nothing chosen yet

    display.close(window);
    const auto run = program->wait(window_limit);
    ASSERT_TRUE(run.has_value()) << "the program did not end when its window closed";
    EXPECT_EQ(run->exit_status, 0);
    EXPECT_EQ(list_folder(folder.path()), "");
}

// Everything works without a mouse: focus starts on the first button, Tab moves through the
// controls in order, Space and Enter press the focused button, Esc and Enter dismiss the boxes.
TEST_F(ProgramWithDisplay, WindowWorksFromTheKeyboard) {
    write_file(folder / "notas.txt", "um\n\n dois\n");
    const auto program = start({});
    const std::string window = wait_for(window_caption);

    display.press_keys_in(window, {"space"});
    choose_in_file_chooser("Selecionar arquivo de origem", (folder / "notas.txt").string());
    // The source field, then the destination button.
    display.press_keys_in(window, {"Tab", "Tab", "Return"});
    display.press_keys_in(wait_for("Selecionar arquivo de destino"), {"Escape"});
    ASSERT_TRUE(display.wait_until_gone("Selecionar arquivo de destino", window_limit));
    // The destination field, then "Processar".
    display.press_keys_in(window, {"Tab", "Tab", "space"});
    dismiss("Sucesso");
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "um\n dois\n");

    // Focus comes back to "Processar"; this time its box goes with Esc.
    std::filesystem::remove(folder / "notas.txt");
    display.press_keys_in(window, {"Return"});
    display.press_keys_in(wait_for("Erro"), {"Escape"});
    ASSERT_TRUE(display.wait_until_gone("Erro", window_limit));

    display.close(window);
    const auto run = program->wait(window_limit);
    ASSERT_TRUE(run.has_value()) << "the program did not end when its window closed";
    EXPECT_EQ(run->exit_status, 0);
}

TEST_F(ProgramWithDisplay, CleansTheChosenFileAndSaysSo) {
    write_file(folder / "notas.txt", "um\r\n\r\n \t \rdois\n\n");
    const auto program = start({});
    const std::string window = wait_for(window_caption);

    click(window, input_button);
    choose_in_file_chooser("Selecionar arquivo de origem", (folder / "notas.txt").string());
    click(window, process_button);
    dismiss("Sucesso");
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "um\ndois\n");
    EXPECT_EQ(read_file(folder / "notas.txt"), "um\r\n\r\n \t \rdois\n\n");

    display.close(window);
    const auto run = program->wait(window_limit);
    ASSERT_TRUE(run.has_value()) << "the program did not end when its window closed";
    EXPECT_EQ(run->exit_status, 0);
}

TEST_F(ProgramWithDisplay, CommandLineFailureShowsTheErrorBox) {
    const auto program = start({"falta.txt"});
    dismiss("Erro");
    const auto run = program->wait(window_limit);
    ASSERT_TRUE(run.has_value()) << "the program did not end when its box was dismissed";
    EXPECT_EQ(run->exit_status, 1);
    EXPECT_EQ(run->standard_output, "");
    EXPECT_EQ(run->standard_error, "");  // the box said it all
    EXPECT_EQ(list_folder(folder.path()), "");
}

// Started by the desktop (the menu entry's, the file managers' and Explorer's commands all begin
// with the mark), the program tells the outcome in a box, a success too, whatever the session did
// with its standard output: /dev/null, or the log file that Debian's Xsession gives every program
// of a session (~/.xsession-errors).
TEST_F(ProgramWithDisplay, StartedByTheDesktopTellsTheOutcomeInABox) {
    write_file(folder / "notas.txt", "um\n\n dois\n");
    write_file(folder / "ruim.txt", "um\n\xFF\n");
    struct Case {
        const char* file;
        const char* standard_output;  // empty: a regular file, as a session's log is
        const char* box;
        int exit_status;
    };
    for (const auto& [file, standard_output, box, exit_status] :
         {Case{"notas.txt", "/dev/null", "Sucesso", 0}, Case{"notas.txt", "", "Sucesso", 0},
          Case{"ruim.txt", "", "Erro", 1}}) {
        SCOPED_TRACE(std::string(file) + ", output to " +
                     (*standard_output == '\0' ? "a file" : standard_output));
        const auto program = start(
            {"--desde-o-desktop", (folder / file).string()},
            {.standard_output_file = standard_output, .terminal = ProgramOptions::Terminal::none});
        dismiss(box);
        const auto run = program->wait(window_limit);
        ASSERT_TRUE(run.has_value()) << "the program did not end when its box was dismissed";
        EXPECT_EQ(run->exit_status, exit_status);
        EXPECT_EQ(run->standard_output, "");
        EXPECT_EQ(run->standard_error, "");
    }
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "um\n dois\n");
}

// Without the desktop's mark the success line goes to standard output and no box comes, whatever
// standard output is and whether or not there is a terminal: a script's, a terminal's, or nobody's.
TEST_F(ProgramWithDisplay, WithoutTheDesktopsMarkSuccessIsNeverABox) {
    write_file(folder / "notas.txt", "um\n\n dois\n");
    struct Case {
        const char* what;
        ProgramOptions::Terminal terminal;
        const char* standard_output;  // empty: captured in a file
    };
    for (const auto& [what, terminal, standard_output] :
         {Case{"a terminal, output to /dev/null", ProgramOptions::Terminal::own, "/dev/null"},
          Case{"a terminal, output to a file", ProgramOptions::Terminal::own, ""},
          Case{"no terminal, output to a file", ProgramOptions::Terminal::none, ""},
          Case{"no terminal, output to /dev/null", ProgramOptions::Terminal::none, "/dev/null"}}) {
        SCOPED_TRACE(what);
        std::filesystem::remove(folder / "notas - limpo.txt");
        const auto program =
            start({"notas.txt"}, {.standard_output_file = standard_output, .terminal = terminal});
        const auto run = program->wait(window_limit);
        ASSERT_TRUE(run.has_value()) << "the program did not end: a box waits for a click";
        EXPECT_EQ(run->exit_status, 0);
        if (*standard_output == '\0') {
            EXPECT_EQ(run->standard_output,
                      "Processamento concluído. Arquivo salvo em: notas - limpo.txt\n");
        }
        EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "um\n dois\n");
    }
}

// Several files from the desktop (a drop on the icon, a file manager's action on a selection) are
// one run: each cleaned by the command line's rules, then one box for all of them. The menu
// entry's mark with no file opens the window.
TEST_F(ProgramWithDisplay, SeveralFilesFromTheDesktopAreOneRunWithOneBox) {
    write_file(folder / "a.txt", "um\n\n");
    write_file(folder / "b c.txt", " \ndois\r\n");
    write_file(folder / "-d.txt", "tres\n\n");
    write_file(folder / "ruim.txt", "\xFF\n");
    struct Case {
        std::vector<std::string> files;
        const char* box;
        int exit_status;
    };
    for (const auto& [files, box, exit_status] :
         {Case{{"a.txt", "b c.txt", "-d.txt"}, "Sucesso", 0},
          Case{{"a.txt", "ruim.txt", "falta.txt", "b c.txt"}, "Erro", 1}}) {
        SCOPED_TRACE(files.size());
        for (const char* result : {"a - limpo.txt", "b c - limpo.txt"}) {
            std::filesystem::remove(folder / result);
        }
        std::vector<std::string> arguments = {"--desde-o-desktop"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        const auto program = start(arguments, {.standard_output_file = "/dev/null",
                                               .terminal = ProgramOptions::Terminal::none});
        dismiss(box);
        // One box: the program ends with it, before any other could come.
        const auto run = program->wait(window_limit);
        ASSERT_TRUE(run.has_value()) << "the program did not end when its one box was dismissed";
        EXPECT_EQ(run->exit_status, exit_status);
        EXPECT_EQ(run->standard_error, "");
        EXPECT_EQ(read_file(folder / "a - limpo.txt"), "um\n");
        EXPECT_EQ(read_file(folder / "b c - limpo.txt"), "dois\n");
    }
    EXPECT_EQ(read_file(folder / "-d - limpo.txt"), "tres\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "falta - limpo.txt"));

    const auto program = start({"--desde-o-desktop"});
    const std::string window = wait_for(window_caption);
    display.close(window);
    const auto run = program->wait(window_limit);
    ASSERT_TRUE(run.has_value()) << "the program did not end when its window closed";
    EXPECT_EQ(run->exit_status, 0);
}

// A long batch shows its progress with "Cancelar": the file being cleaned is left as it was, and
// so is every file after it. The second file is a FIFO that the test feeds until the dialog has
// come, and then until the program has taken the cancel.
TEST_F(ProgramWithDisplay, CancellingABatchLeavesTheRestAsItWas) {
    write_file(folder / "a.txt", "um\n\n");
    write_file(folder / "c.txt", "tres\n\n");
    ASSERT_EQ(::mkfifo((folder / "b.txt").c_str(), 0600), 0) << std::strerror(errno);
    const auto program = start({"--desde-o-desktop", "a.txt", "b.txt", "c.txt"},
                               {.terminal = ProgramOptions::Terminal::none});
    testing::FifoInput input(folder / "b.txt", *program, window_limit);
    const std::string piece(4096, 'x');
    const auto feed_until = [&](const std::string& caption) -> std::optional<std::string> {
        const auto deadline = std::chrono::steady_clock::now() + window_limit;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                input.write(piece + "\n", window_limit);
            } catch (const std::runtime_error&) {
                // The program stopped reading: what it does next comes without more input.
            }
            if (const auto window = display.wait_for_window(caption, 250ms)) return window;
        }
        return std::nullopt;
    };
    const auto progress = feed_until("Processando");
    ASSERT_TRUE(progress.has_value()) << "no progress dialog";
    display.press_keys_in(*progress, {"Return"});  // "Cancelar" has the focus
    const auto summary = feed_until("Cancelado");
    ASSERT_TRUE(summary.has_value()) << "no box after the cancel";
    display.press_keys_in(*summary, {"Return"});
    const auto run = program->wait(window_limit);
    ASSERT_TRUE(run.has_value()) << "the program did not end when its box was dismissed";
    EXPECT_EQ(run->exit_status, 1);
    EXPECT_EQ(read_file(folder / "a - limpo.txt"), "um\n");
    EXPECT_EQ(list_folder(folder.path()), "a - limpo.txt\na.txt\nb.txt\nc.txt\n");
}

// Where no session bus can be found, GLib would start one through dbus-launch for the file
// chooser: a daemon of the program's own, tied to the display, that outlives the window. The
// program starts none. A dbus-launch of the test's own says whether it was called; told to
// autolaunch, the program does call it, which shows that the test would see it.
TEST_F(ProgramWithDisplay, StartsNoSessionBusOfItsOwn) {
    // Beside the program, where programs run whatever the mount of TMPDIR.
    const testing::TemporaryFolder tools(std::filesystem::path(LIMPA_LINHAS_PROGRAM).parent_path());
    const auto called = tools / "called";
    write_file(tools / "dbus-launch",
               "#!/bin/sh\necho \"$*\" >> '" + called.string() + "'\nexit 1\n");
    std::filesystem::permissions(tools / "dbus-launch", std::filesystem::perms(0755));
    for (const bool autolaunch : {true, false}) {
        SCOPED_TRACE(autolaunch ? "told to autolaunch" : "no bus named");
        ProgramOptions options{
            .environment = {{"PATH", tools.path().string() + ":/usr/local/bin:/usr/bin:/bin"}}};
        if (autolaunch) options.environment["DBUS_SESSION_BUS_ADDRESS"] = "autolaunch:";
        const auto program = start({}, options);
        const std::string window = wait_for(window_caption);
        click(window, input_button);
        display.press_keys_in(wait_for("Selecionar arquivo de origem"), {"Escape"});
        ASSERT_TRUE(display.wait_until_gone("Selecionar arquivo de origem", window_limit));
        display.close(window);
        const auto run = program->wait(window_limit);
        ASSERT_TRUE(run.has_value()) << "the program did not end when its window closed";
        EXPECT_EQ(run->exit_status, 0);
        EXPECT_EQ(std::filesystem::exists(called), autolaunch);
        std::filesystem::remove(called);
    }
}

// With too few descriptors for the toolkit (ulimit -n), the box gives way to standard error
// instead of GTK ending the program with a fatal error.
TEST_F(ProgramWithDisplay, CommandLineFailureWithFewDescriptorsGoesToStandardError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own reports need descriptors that the limit leaves none of";
#endif
    for (const std::uintmax_t limit : {5, 8, 16}) {
        SCOPED_TRACE(limit);
        const auto run = testing::run_program(
            LIMPA_LINHAS_PROGRAM, {"falta.txt"},
            {.working_folder = folder.path(),
             .environment = {{"DISPLAY", display.name()}, {"NO_AT_BRIDGE", "1"}},
             .descriptor_limit = limit});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.standard_error, testing::missing_source_report("falta.txt"));
    }
}

// A large file cleaned in place from the window: its proposed destination is a link to it.
class CleaningInPlace : public ProgramWithDisplay {
protected:
    // What a clean in place may write before it is stopped: the whole file, a single line.
    static constexpr unsigned needed_mebibytes = 4 << 10;
    static constexpr unsigned long_needed_mebibytes = 32 << 10;

    void SetUp() override {
        SKIP_UNLESS_ROOM_FOR(folder.path(), needed_mebibytes);
        write_file(file, "início\n");
        std::filesystem::resize_file(file, std::uintmax_t{4} << 30);
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
    }

    // Starts the clean from the window and returns once its temporary file exists.
    std::unique_ptr<RunningProgram> start_clean(std::vector<int> ignored_signals = {}) {
        std::filesystem::create_symlink(file, folder / "grande - limpo.txt");
        auto program = start({}, {.ignored_signals = std::move(ignored_signals)});
        const std::string window = wait_for(window_caption);
        click(window, input_button);
        choose_in_file_chooser("Selecionar arquivo de origem", file.string());
        click(window, process_button);
        EXPECT_TRUE(program->wait_for_unnamed_file_in(folder.path(), window_limit))
            << "the copy never started";
        return program;
    }

    // The program ends by `signal` (0: it exits, with status 0), leaving the file as it was and
    // nothing beside it but the link.
    void expect_ended_by(RunningProgram& program, int signal) {
        const auto run = program.wait(window_limit);
        ASSERT_TRUE(run.has_value()) << "the program did not stop";
        EXPECT_EQ(run->signal, signal);
        if (signal == 0) {
            EXPECT_EQ(run->exit_status, 0);
        }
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

// Stopped in the middle of the clean by any signal that ends it (Ctrl+C in the terminal that
// started it, the session ending, kill), the program leaves the file as it was and no temporary
// file beside it, and still ends by that signal.
TEST_F(CleaningInPlace, StoppedBySignalLeavesTheFileWhole) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                             SIGPROF, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(signal));
        const auto program = start_clean();
        program->send(signal);
        expect_ended_by(*program, signal);
    }
}

// A clean that takes a while shows its progress; "Cancelar" stops it with no box, leaves the file
// as it was and nothing beside it, and the window stays for the next file.
TEST_F(CleaningInPlace, CancelLeavesTheFileWholeAndTheWindowOpen) {
    // Large enough that the clean is far from done when the click comes.
    SKIP_UNLESS_ROOM_FOR(folder.path(), long_needed_mebibytes);
    std::filesystem::resize_file(file, std::uintmax_t{32} << 30);
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto program = start_clean();
    const std::string dialog = wait_for("Processando");
    // "Cancelar" sits in the dialog's bottom right corner.
    const auto size = display.geometry(dialog);
    click(dialog, {size.width - 60, size.height - 25});
    ASSERT_TRUE(display.wait_until_gone("Processando", window_limit)) << "the cancel was not taken";

    for (const char* caption : {"Erro", "Sucesso"}) {
        EXPECT_FALSE(display.wait_for_window(caption, 500ms)) << "a box \"" << caption << "\"";
    }
    EXPECT_EQ(list_folder(folder.path()), "grande - limpo.txt\ngrande.txt\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);

    display.close(wait_for(window_caption));
    const auto run = program->wait(window_limit);
    ASSERT_TRUE(run.has_value()) << "the program did not end when its window closed";
    EXPECT_EQ(run->exit_status, 0);
}

// Closing the window during a clean cancels it, as "Cancelar" does, and ends the program with no
// box: the file stays as it was, with nothing beside it.
TEST_F(CleaningInPlace, ClosingTheWindowCancelsTheCleanAndEnds) {
    SKIP_UNLESS_ROOM_FOR(folder.path(), long_needed_mebibytes);
    std::filesystem::resize_file(file, std::uintmax_t{32} << 30);
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const auto program = start_clean();
    wait_for("Processando");
    display.close(wait_for(window_caption));
    expect_ended_by(*program, 0);
}

// Under nohup (SIGHUP ignored at start) a closing terminal does not stop the clean.
TEST_F(CleaningInPlace, SignalIgnoredAtStartStaysIgnored) {
    const auto program = start_clean({SIGHUP});
    program->send(SIGHUP);
    EXPECT_FALSE(program->wait(std::chrono::milliseconds(500)).has_value())
        << "SIGHUP stopped a program started with it ignored";
    program->send(SIGTERM);
    expect_ended_by(*program, SIGTERM);
}

}  // namespace
}  // namespace limpa
