// The Windows program's window, driven from another process through Win32 as a person would use
// it: its controls read, its buttons clicked, its dialogs and message boxes answered.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "win32_windows.hpp"

namespace limpa {
namespace {

using namespace std::chrono_literals;
using testing::Control;
using testing::Program;

const std::wstring window_caption = L"Remover Linhas em Branco";
const std::wstring source_dialog_caption = L"Selecionar arquivo de origem";
const std::wstring destination_dialog_caption = L"Selecionar arquivo de destino";

std::filesystem::path program_folder() {
    wchar_t own_path[MAX_PATH];
    const DWORD size = ::GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    return std::filesystem::path(std::wstring(own_path, size)).parent_path() /
           LIMPA_PROGRAM_FOLDER_FROM_TESTS;
}

std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

class WindowOnWindows : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 (L"limpa-linhas-janela-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(::GetTickCount64())) /
                 L"pasta ç";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        program.reset();  // ends it, should a failed test have left it running
        std::error_code ignored;
        std::filesystem::remove_all(folder.parent_path(), ignored);
    }

    // The window program started as from the Start menu: no argument.
    HWND start_window() {
        program.emplace(program_folder() / L"limpa-linhas.exe", std::vector<std::wstring>{},
                        folder);
        return program->wait_for_window(window_caption);
    }

    // The window with `bytes` written to `source` and chosen through the source dialog.
    HWND start_window_with_source(const std::filesystem::path& source, const std::string& bytes) {
        write_bytes(source, bytes);
        const HWND window = start_window();
        press(window, L"Selecionar Arquivo de Origem");
        choose_in_dialog(source_dialog_caption, source);
        return window;
    }

    static void press(HWND window, const std::wstring& label) {
        testing::click(testing::button_labelled(window, label));
    }

    // Takes the open or save dialog captioned `caption`, checks its filter, enters `path` as the
    // file name and confirms it.
    void choose_in_dialog(const std::wstring& caption, const std::filesystem::path& path) {
        const HWND dialog = program->wait_for_window(caption);
        EXPECT_EQ(testing::dialog_filter(dialog), L"Arquivos TXT (*.txt)");
        testing::set_dialog_file_name(dialog, path.wstring());
        testing::press_dialog_button(dialog, IDOK);
        ASSERT_TRUE(testing::wait_until_closed(dialog, 10s)) << "the dialog stayed open";
    }

    // Reads the message box captioned `caption`, dismisses it with its OK button and returns
    // its message.
    std::wstring answer_message_box(const std::wstring& caption) {
        const HWND box = program->wait_for_window(caption);
        const std::wstring message = testing::message_box_text(box);
        testing::press_dialog_button(box, IDOK);
        if (!testing::wait_until_closed(box, 10s)) throw std::runtime_error("the box stayed open");
        return message;
    }

    // The same for a box whose message has several paragraphs: Windows shows the first as its
    // heading and the rest in a text of its own, and this joins them again with a blank line.
    std::wstring answer_long_message_box(const std::wstring& caption) {
        const HWND box = program->wait_for_window(caption);
        std::wstring message;
        for (const Control& control : testing::controls_of(box)) {
            if (control.kind != L"Static" || control.text.empty()) continue;
            message += (message.empty() ? L"" : L"\n\n") + control.text;
        }
        testing::press_dialog_button(box, IDOK);
        if (!testing::wait_until_closed(box, 10s)) throw std::runtime_error("the box stayed open");
        return message;
    }

    std::filesystem::path folder;
    std::optional<Program> program;
};

TEST_F(WindowOnWindows, ShowsItsThreeButtonsAndTwoReadOnlyFieldsAndEndsWhenClosed) {
    const HWND window = start_window();

    RECT frame{};
    ::GetWindowRect(window, &frame);
    EXPECT_EQ(frame.right - frame.left, 500);
    EXPECT_EQ(frame.bottom - frame.top, 300);

    std::vector<std::wstring> buttons;
    std::vector<Control> fields;
    for (const Control& control : testing::controls_of(window)) {
        if (control.kind == L"Button") buttons.push_back(control.text);
        if (control.kind == L"Edit") fields.push_back(control);
    }
    EXPECT_EQ(buttons, (std::vector<std::wstring>{L"Selecionar Arquivo de Origem",
                                                  L"Selecionar Arquivo de Destino", L"Processar"}));
    ASSERT_EQ(fields.size(), 2u);
    for (const Control& field : fields) {
        EXPECT_TRUE(field.style & ES_READONLY);
        EXPECT_EQ(field.text, L"");
    }

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->wait_for_exit(10s), 0u);
}

// At 200 % scaling (192 dpi), the default of many laptops, the frame is 500 by 300 scaled, and
// every control lies whole inside it.
TEST_F(WindowOnWindows, EveryControlIsWholeAt200PercentScaling) {
    // The user's scaling, as the display settings keep it; read by each program as it starts.
    HKEY desktop = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, &desktop),
              ERROR_SUCCESS);
    DWORD earlier = 0;
    DWORD size = sizeof earlier;
    const bool had_value =
        ::RegQueryValueExW(desktop, L"LogPixels", nullptr, nullptr,
                           reinterpret_cast<BYTE*>(&earlier), &size) == ERROR_SUCCESS;
    const DWORD scaled = 192;
    ::RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&scaled),
                     sizeof scaled);
    struct Restore {
        HKEY key;
        bool had_value;
        DWORD value;
        ~Restore() {
            if (had_value) {
                ::RegSetValueExW(key, L"LogPixels", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&value), sizeof value);
            } else {
                ::RegDeleteValueW(key, L"LogPixels");
            }
            ::RegCloseKey(key);
        }
    } restore{desktop, had_value, earlier};

    const HWND window = start_window();
    RECT frame{};
    ::GetWindowRect(window, &frame);
    EXPECT_EQ(frame.right - frame.left, 1000);
    EXPECT_EQ(frame.bottom - frame.top, 600);
    RECT inside{};
    ::GetClientRect(window, &inside);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&inside), 2);
    int buttons_and_fields = 0;
    for (const Control& control : testing::controls_of(window)) {
        if (control.kind != L"Button" && control.kind != L"Edit") continue;
        ++buttons_and_fields;
        EXPECT_TRUE(control.place.left >= inside.left && control.place.top >= inside.top &&
                    control.place.right <= inside.right && control.place.bottom <= inside.bottom)
            << "cut off: " << std::string(control.text.begin(), control.text.end());
    }
    EXPECT_EQ(buttons_and_fields, 5);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->wait_for_exit(10s), 0u);
}

TEST_F(WindowOnWindows, ProcessingWithNothingChosenAsksForTheFilesAndTouchesNothing) {
    const HWND window = start_window();
    press(window, L"Processar");
    EXPECT_EQ(answer_message_box(L"Erro"),
              L"Por favor, selecione os arquivos de origem e destino.");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_TRUE(::IsWindowVisible(window)) << "the window must stay for another try";
}

TEST_F(WindowOnWindows, ChosenSourceProposesItsDestinationAndIsCleanedWithCrLfEnds) {
    const auto source = folder / L"notas.txt";
    const HWND window =
        start_window_with_source(source, "um\n\n  \t\r\ndois\r\xC2\xA0\rtr\xC3\xAAs");

    const auto fields = testing::fields_of(window);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], source.wstring());
    EXPECT_EQ(fields[1], (folder / L"notas - limpo.txt").wstring());
    EXPECT_NE(fields[1].find(L"\\pasta ç\\notas - limpo.txt"), std::wstring::npos)
        << "Windows path syntax expected";

    press(window, L"Processar");
    EXPECT_EQ(answer_message_box(L"Sucesso"), L"Processamento concluído com sucesso!");
    EXPECT_EQ(read_bytes(folder / L"notas - limpo.txt"), "um\r\ndois\r\ntr\xC3\xAAs");
    EXPECT_EQ(read_bytes(source), "um\n\n  \t\r\ndois\r\xC2\xA0\rtr\xC3\xAAs");

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->wait_for_exit(10s), 0u);
}

TEST_F(WindowOnWindows, ChosenDestinationReplacesTheProposedOne) {
    const auto destination = folder / L"saída 日本.txt";
    const HWND window = start_window_with_source(folder / L"relatório.txt", "a\r\n\r\nb\n");
    press(window, L"Selecionar Arquivo de Destino");
    choose_in_dialog(destination_dialog_caption, destination);
    EXPECT_EQ(testing::fields_of(window).at(1), destination.wstring());

    press(window, L"Processar");
    EXPECT_EQ(answer_message_box(L"Sucesso"), L"Processamento concluído com sucesso!");
    EXPECT_EQ(read_bytes(destination), "a\r\nb\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder / L"relatório - limpo.txt"));
}

TEST_F(WindowOnWindows, FailedCopyShowsOnlyTheErrorBox) {
    const HWND window = start_window_with_source(folder / L"notas.txt", "bom\n\xFF ruim\n");
    press(window, L"Processar");
    const std::wstring message = answer_message_box(L"Erro");
    EXPECT_EQ(message.rfind(L"Erro ao processar arquivos: ", 0), 0u) << testing::utf8(message);
    // No success box follows the error box.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(program->find_window(L"Sucesso"), nullptr);
    EXPECT_TRUE(::IsWindowVisible(window));
}

// A clean that takes a while shows its progress in a dialog whose "Cancelar" stops it: no box
// follows, the destination keeps what had been written, as after a failure, and the window is
// ready again.
// Names in the folder, sorted, hidden ones included: what a run left behind.
std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A clean of a large source over an earlier result, under way with its progress shown.
class LongCleanOnWindows : public WindowOnWindows {
protected:
    HWND start_long_clean() {
        write_bytes(source(), "início\n");
        // Sparse: large enough that the clean is far from done when the test acts.
        std::filesystem::resize_file(source(), std::uintmax_t{16} << 30);
        write_bytes(destination(), earlier_result);
        window = start_window();
        press(window, L"Selecionar Arquivo de Origem");
        choose_in_dialog(source_dialog_caption, source());
        press(window, L"Processar");
        return program->wait_for_window(L"Processando");
    }

    // The earlier result byte for byte, and nothing new beside it.
    void expect_destination_as_it_was() {
        EXPECT_EQ(read_bytes(destination()), earlier_result);
        EXPECT_EQ(names_in(folder),
                  (std::vector<std::wstring>{L"grande - limpo.txt", L"grande.txt"}));
    }

    const std::string earlier_result = "resultado anterior\r\n";
    // The folder is made in SetUp().
    std::filesystem::path source() const { return folder / L"grande.txt"; }
    std::filesystem::path destination() const { return folder / L"grande - limpo.txt"; }
    HWND window = nullptr;
};

TEST_F(LongCleanOnWindows, ShowsItsProgressAndCancelLeavesTheEarlierResult) {
    const HWND dialog = start_long_clean();
    // The buttons wait; the window itself does not, so that its close button still answers.
    for (const wchar_t* label :
         {L"Selecionar Arquivo de Origem", L"Selecionar Arquivo de Destino", L"Processar"}) {
        EXPECT_FALSE(::IsWindowEnabled(testing::button_labelled(window, label)))
            << "a button answers during the clean";
    }
    EXPECT_TRUE(::IsWindowEnabled(window)) << "the window cannot be closed during the clean";
    // Sizes in Explorer's units, where 1 KB is 1024 bytes: the 16 GiB source is 16,0 GB.
    const auto tells_the_size = [&] {
        const auto controls = testing::controls_of(dialog);
        return std::any_of(controls.begin(), controls.end(), [](const Control& control) {
            return control.text.ends_with(L" de 16,0 GB lidos");
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!tells_the_size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(tells_the_size()) << "the dialog does not say \"… de 16,0 GB lidos\"";
    press(dialog, L"Cancelar");
    ASSERT_TRUE(testing::wait_until_closed(dialog, 30s)) << "the cancel was not taken";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(program->find_window(L"Sucesso"), nullptr);
    EXPECT_EQ(program->find_window(L"Erro"), nullptr);
    EXPECT_TRUE(::IsWindowEnabled(window));
    expect_destination_as_it_was();

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->wait_for_exit(10s), 0u);
}

// Closing the window during the clean cancels it, as "Cancelar" does, and ends the program with
// no box.
TEST_F(LongCleanOnWindows, ClosingTheWindowCancelsTheCleanAndEnds) {
    start_long_clean();
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->wait_for_exit(30s), 0u) << "the program did not end";
    expect_destination_as_it_was();
}

// Ended by force in the middle of the clean (Task Manager, taskkill /f): the system removes the
// unfinished file with the process.
TEST_F(LongCleanOnWindows, AForcedEndLeavesNothingBehind) {
    start_long_clean();
    program.reset();  // TerminateProcess, as taskkill /f does
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (names_in(folder).size() > 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    expect_destination_as_it_was();
}

// Keyboard use: focus starts on the first button, Tab moves from button to button, Space and
// Enter press the one with the focus, focus comes back to it after its dialog, Esc dismisses a box.
TEST_F(WindowOnWindows, ButtonsAreReachedWithTabAndPressedFromTheKeyboard) {
    const HWND window = start_window();
    const HWND first_button = testing::button_labelled(window, L"Selecionar Arquivo de Origem");
    const auto focused = [&] {
        GUITHREADINFO thread{};
        thread.cbSize = sizeof(thread);
        ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread);
        return thread.hwndFocus;
    };
    const auto wait_for_focus_on = [&](HWND control) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (focused() != control && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return focused() == control;
    };
    ASSERT_TRUE(wait_for_focus_on(first_button));
    const auto key = [&](WPARAM virtual_key) {
        ::PostMessageW(focused(), WM_KEYDOWN, virtual_key, 0x00000001);
        ::PostMessageW(focused(), WM_KEYUP, virtual_key, 0xC0000001);
    };

    key(VK_SPACE);
    const HWND dialog = program->wait_for_window(source_dialog_caption);
    testing::press_dialog_button(dialog, IDCANCEL);
    ASSERT_TRUE(testing::wait_until_closed(dialog, 10s));
    ASSERT_TRUE(wait_for_focus_on(first_button)) << "focus did not come back to the button";

    // The read-only fields are left out, as Windows does for read-only text.
    key(VK_TAB);
    EXPECT_TRUE(
        wait_for_focus_on(testing::button_labelled(window, L"Selecionar Arquivo de Destino")));
    key(VK_TAB);
    ASSERT_TRUE(wait_for_focus_on(testing::button_labelled(window, L"Processar")));
    key(VK_SPACE);
    EXPECT_EQ(answer_message_box(L"Erro"),
              L"Por favor, selecione os arquivos de origem e destino.");
    // Enter presses it too, and Esc dismisses the box.
    ASSERT_TRUE(wait_for_focus_on(testing::button_labelled(window, L"Processar")));
    key(VK_RETURN);
    const HWND box = program->wait_for_window(L"Erro");
    ::Sleep(300);  // the box gives its button the focus as it opens
    key(VK_ESCAPE);
    EXPECT_TRUE(testing::wait_until_closed(box, 10s)) << "Esc did not dismiss the box";

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(program->wait_for_exit(10s), 0u);
}

// Given a file from Explorer (dropped on its icon, "Open with"), the window program has no console
// for its success line, and tells it in a box.
TEST_F(WindowOnWindows, WindowProgramGivenAFileTellsItsSuccessInABox) {
    write_bytes(folder / L"notas.txt", "um\n\n\t\ndois\n");
    program.emplace(program_folder() / L"limpa-linhas.exe", std::vector<std::wstring>{L"notas.txt"},
                    folder);
    EXPECT_EQ(answer_message_box(L"Sucesso"),
              L"Processamento concluído. Arquivo salvo em: notas - limpo.txt");
    EXPECT_EQ(program->wait_for_exit(10s), 0u);
    EXPECT_EQ(read_bytes(folder / L"notas - limpo.txt"), "um\r\ndois\r\n");
}

// Several files from Explorer (Send To and the right-click entry pass the desktop's mark; a drop on
// the icon passes none, and the window program then has no standard output): one run, each file
// cleaned by the command line's rules, and one box that counts them and names each failure.
TEST_F(WindowOnWindows, SeveralFilesFromExplorerAreOneRunWithOneBox) {
    write_bytes(folder / L"a.txt", "um\n\n");
    write_bytes(folder / L"b ç.txt", " \ndois\n");
    write_bytes(folder / L"ruim.txt", "\xFF\n");
    struct Case {
        std::vector<std::wstring> arguments;
        std::wstring caption;
        std::wstring message_start;
        DWORD exit_status;
    };
    const std::vector<Case> cases = {
        {{L"--desde-o-desktop", L"a.txt", L"b ç.txt"},
         L"Sucesso",
         L"Processamento concluído: 2 arquivos foram limpos",
         0},
        {{L"a.txt", L"b ç.txt"},
         L"Sucesso",
         L"Processamento concluído: 2 arquivos foram limpos",
         0},
        {{L"--desde-o-desktop", L"a.txt", L"ruim.txt", L"b ç.txt"},
         L"Erro",
         L"2 de 3 arquivos foram limpos.\n\nUm não pôde ser limpo:\n\nErro ao processar arquivos: ",
         1},
    };
    for (const auto& [arguments, caption, message_start, exit_status] : cases) {
        SCOPED_TRACE(testing::utf8(caption));
        std::filesystem::remove(folder / L"a - limpo.txt");
        std::filesystem::remove(folder / L"b ç - limpo.txt");
        program.emplace(program_folder() / L"limpa-linhas.exe", arguments, folder);
        const std::wstring message = answer_long_message_box(caption);
        EXPECT_EQ(message.rfind(message_start, 0), 0u) << testing::utf8(message);
        if (caption == L"Erro") {
            EXPECT_NE(message.find(L"ruim.txt"), std::wstring::npos) << testing::utf8(message);
        }
        // One box: the program ends with it.
        EXPECT_EQ(program->wait_for_exit(10s), exit_status);
        EXPECT_EQ(read_bytes(folder / L"a - limpo.txt"), "um\r\n");
        EXPECT_EQ(read_bytes(folder / L"b ç - limpo.txt"), "dois\r\n");
    }
}

// A long batch shows its progress with "Cancelar"; cancelled, it leaves the file it was cleaning
// and every file after it as they were.
TEST_F(WindowOnWindows, CancellingABatchLeavesTheRestAsItWas) {
    write_bytes(folder / L"a.txt", "um\n\n");
    write_bytes(folder / L"grande.txt", "início\n");
    // Sparse: large enough that the clean is far from done when the test acts.
    std::filesystem::resize_file(folder / L"grande.txt", std::uintmax_t{16} << 30);
    write_bytes(folder / L"c.txt", "tres\n\n");
    program.emplace(
        program_folder() / L"limpa-linhas.exe",
        std::vector<std::wstring>{L"--desde-o-desktop", L"a.txt", L"grande.txt", L"c.txt"}, folder);
    const HWND dialog = program->wait_for_window(L"Processando");
    const auto controls = testing::controls_of(dialog);
    EXPECT_TRUE(std::any_of(controls.begin(), controls.end(), [](const Control& control) {
        return control.text.starts_with(L"Arquivo 2 de 3:") &&
               control.text.ends_with(L"\u201Cgrande.txt\u201D");
    })) << "the dialog does not name the file it cleans, and which of the three it is";
    press(dialog, L"Cancelar");
    const std::wstring message = answer_message_box(L"Cancelado");
    EXPECT_EQ(message.rfind(L"Processamento cancelado: 1 de 3 arquivos foi limpo", 0), 0u)
        << testing::utf8(message);
    EXPECT_EQ(program->wait_for_exit(10s), 1u);
    EXPECT_EQ(names_in(folder),
              (std::vector<std::wstring>{L"a - limpo.txt", L"a.txt", L"c.txt", L"grande.txt"}));
}

// A failure on the command line is shown in the same box by both programs, and ends with 1.
class CommandLineFailureOnWindows : public WindowOnWindows,
                                    public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(CommandLineFailureOnWindows, ShowsTheErrorBoxAndEndsWithStatusOne) {
    program.emplace(program_folder() / GetParam(), std::vector<std::wstring>{L"falta ç.txt"},
                    folder);
    const std::wstring message = answer_message_box(L"Erro");
    EXPECT_EQ(message.rfind(L"Erro ao processar arquivos: ", 0), 0u) << testing::utf8(message);
    EXPECT_NE(message.find(L"falta ç.txt"), std::wstring::npos) << testing::utf8(message);
    EXPECT_EQ(program->wait_for_exit(10s), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Where nobody sees the desktop (a service, a task run whether the user is logged on or not, an
// OpenSSH session: a window station that is not the visible one), a box would wait for ever: the
// failure goes to standard error instead, and the program ends.
TEST_P(CommandLineFailureOnWindows, WithoutTheVisibleDesktopGoesToStandardError) {
    const HWINSTA station =
        ::CreateWindowStationW(L"limpa-linhas-invisivel", 0, WINSTA_ALL_ACCESS, nullptr);
    ASSERT_NE(station, nullptr) << ::GetLastError();
    const HWINSTA own_station = ::GetProcessWindowStation();
    ASSERT_TRUE(::SetProcessWindowStation(station));
    const HDESK desktop = ::CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ::SetProcessWindowStation(own_station);
    ASSERT_NE(desktop, nullptr) << ::GetLastError();
    USEROBJECTFLAGS flags{};
    ASSERT_TRUE(::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr));
    ASSERT_EQ(flags.dwFlags & WSF_VISIBLE, 0u);

    const std::filesystem::path errors = folder.parent_path() / L"erros.txt";
    program.emplace(program_folder() / GetParam(), std::vector<std::wstring>{L"falta ç.txt"},
                    folder, L"limpa-linhas-invisivel\\Default", errors);
    EXPECT_EQ(program->wait_for_exit(30s), 1u);
    EXPECT_EQ(read_bytes(errors).rfind("Erro ao processar arquivos: não foi possível abrir o "
                                       "arquivo de origem",
                                       0),
              0u)
        << read_bytes(errors);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    ::CloseDesktop(desktop);
    ::CloseWindowStation(station);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandLineFailureOnWindows,
                         ::testing::Values(L"limpa-linhas.exe", L"limpa-linhas.com"),
                         [](const auto& info) {
                             return std::wstring(info.param) == L"limpa-linhas.exe"
                                        ? std::string("WindowProgram")
                                        : std::string("ConsoleProgram");
                         });

}  // namespace
}  // namespace limpa
