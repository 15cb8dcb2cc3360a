// Another process's windows seen and used through Win32: started, found by caption, read, clicked.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace limpa::testing {

// A program started with its arguments in a working folder, without standard handles as from
// Explorer; ended when this is destroyed.
class Program {
public:
    Program(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
            const std::filesystem::path& working_folder);
    // The same on `desktop` ("station\\desktop"), its standard error going to `error_file`.
    Program(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
            const std::filesystem::path& working_folder, const std::wstring& desktop,
            const std::filesystem::path& error_file);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program();

    // Its visible top-level window captioned exactly `caption`. Throws when none appears in
    // time, or at once when the program ends first.
    HWND wait_for_window(const std::wstring& caption,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    HWND find_window(const std::wstring& caption) const;  // nullptr when there is none

    // Its exit status; throws when it is still running after `limit`.
    DWORD wait_for_exit(std::chrono::milliseconds limit);

private:
    PROCESS_INFORMATION process_{};
};

struct Control {
    HWND window;
    std::wstring kind;  // the window class: Button, Edit, Static…
    std::wstring text;
    LONG style;
    RECT place;  // on the screen
};

// Every control inside `window`, at any depth, from the top of the window down.
std::vector<Control> controls_of(HWND window);
HWND button_labelled(HWND window, const std::wstring& label);
// The texts of the window's single-line text fields, from the top down.
std::vector<std::wstring> fields_of(HWND window);

std::wstring text_of(HWND window);
// As a click of the mouse would: the button is pressed and released.
void click(HWND button);
// The text of a message box.
std::wstring message_box_text(HWND box);
// A dialog's button by its command id (IDOK…), as if clicked.
void press_dialog_button(HWND dialog, int id);
// The file type filter shown by an open or save dialog, and its file name field.
std::wstring dialog_filter(HWND dialog);
void set_dialog_file_name(HWND dialog, const std::wstring& name);

bool wait_until_closed(HWND window, std::chrono::milliseconds limit);

std::string utf8(const std::wstring& text);

}  // namespace limpa::testing
