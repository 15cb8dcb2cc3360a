// The built program with a display: its window driven with xdotool, and its error box.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/program_run.hpp"
#include "support/temporary_folder.hpp"
#include "support/virtual_display.hpp"

namespace limpa {
namespace {

using namespace std::chrono_literals;
using testing::list_folder;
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
    std::unique_ptr<RunningProgram> start(const std::vector<std::string>& arguments) {
        auto program = std::make_unique<RunningProgram>(
            LIMPA_LINHAS_PROGRAM, arguments,
            testing::ProgramOptions{.working_folder = folder.path(),
                                    // No session bus here: GTK is told not to look for the
                                    // accessibility bus or dconf, which can only cost time.
                                    .environment = {{"DISPLAY", display.name()},
                                                    {"NO_AT_BRIDGE", "1"},
                                                    {"GSETTINGS_BACKEND", "memory"}}});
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

}  // namespace
}  // namespace limpa
