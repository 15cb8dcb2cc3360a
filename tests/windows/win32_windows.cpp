// Finds, reads and drives another process's windows with the messages Windows itself sends.
#include "win32_windows.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

namespace limpa::testing {

namespace {

using namespace std::chrono_literals;

// The common file dialog's controls (dlgs.h): the file type list and the file name box.
constexpr int file_type_list_id = 0x470;
constexpr int file_name_combo_id = 0x47c;
constexpr int file_name_edit_id = 0x480;

// Every message to the other process has a bound: a hung program fails the test, not the run.
constexpr UINT message_limit_ms = 5000;

// Wraps one argument in quotes and puts a backslash before each quote inside it, so the started
// program's parser sees a single argument: say "hi" becomes "say \"hi\"". An empty argument
// becomes a pair of quotes and still counts as one.
std::wstring quoted(const std::wstring& argument) {
    std::wstring result = L"\"";
    for (const wchar_t character : argument) {
        if (character == L'"') result += L'\\';
        result += character;
    }
    return result + L"\"";
}

// Carries what is sought into the EnumWindows callback and the result back out; `found` stays null
// when nothing matches.
struct WindowSearch {
    DWORD process_id;
    std::wstring caption;
    HWND found = nullptr;
};

BOOL CALLBACK look_at_window(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // The order matters: text_of sends messages that can each wait up to message_limit_ms, so only
    // visible windows of the right process are asked for their text.
    if (owner == search->process_id && ::IsWindowVisible(window) &&
        text_of(window) == search->caption) {
        search->found = window;
        // FALSE ends the enumeration, so the first match is the one kept.
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collect_control(HWND window, LPARAM parameter) {
    auto* controls = reinterpret_cast<std::vector<Control>*>(parameter);
    wchar_t kind[256] = {};
    ::GetClassNameW(window, kind, 256);
    // The text comes through text_of because GetWindowTextW cannot read a control in another
    // process. `place` starts empty and is filled in screen coordinates just below.
    Control control{
        window, kind, text_of(window), static_cast<LONG>(::GetWindowLongW(window, GWL_STYLE)), {}};
    ::GetWindowRect(window, &control.place);
    controls->push_back(std::move(control));
    return TRUE;
}

}  // namespace

Program::Program(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                 const std::filesystem::path& working_folder) {
    std::wstring command_line = quoted(program.wstring());
    for (const auto& argument : arguments) command_line += L" " + quoted(argument);
    // No standard handles, as Explorer and the Start menu start a program.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // CreateProcessW may write into the command line, hence the modifiable buffer from data() and
    // not c_str().
    if (!::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          0, nullptr, working_folder.wstring().c_str(), &startup, &process_)) {
        throw std::runtime_error("could not start " + utf8(program.wstring()) + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
}

Program::Program(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                 const std::filesystem::path& working_folder, const std::wstring& desktop,
                 const std::filesystem::path& error_file) {
    std::wstring command_line = quoted(program.wstring());
    for (const auto& argument : arguments) command_line += L" " + quoted(argument);
    // The child can use the error file only if both hold: the handle is marked inheritable here,
    // and CreateProcessW is told to inherit handles.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const HANDLE error = ::CreateFileW(error_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                       &inherited, CREATE_ALWAYS, 0, nullptr);
    if (error == INVALID_HANDLE_VALUE) throw std::runtime_error("could not make the error file");
    // lpDesktop takes a pointer to non-const characters, so the name is copied; the copy must live
    // until CreateProcessW returns.
    std::wstring desktop_name = desktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error;
    startup.lpDesktop = desktop_name.data();
    const BOOL started =
        ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                         nullptr, working_folder.wstring().c_str(), &startup, &process_);
    // Saved before CloseHandle, which may replace the thread's last error. The child holds its own
    // inherited handle, so closing ours does not cut off its output.
    const DWORD start_error = ::GetLastError();
    ::CloseHandle(error);
    if (!started) {
        throw std::runtime_error("could not start " + utf8(program.wstring()) + " (error " +
                                 std::to_string(start_error) + ")");
    }
}

// A wait of 0 only asks whether the program still runs. TerminateProcess returns before the
// process is gone, so a second wait of up to 10 s follows; a caller can then delete the files the
// program had open. The handles are closed last because these calls need them.
Program::~Program() {
    if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.hProcess, 99);
        ::WaitForSingleObject(process_.hProcess, 10000);
    }
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
}

// One look, without waiting. EnumWindows covers the desktop of the calling thread, so the windows
// of a program started on another desktop are not found.
HWND Program::find_window(const std::wstring& caption) const {
    WindowSearch search{process_.dwProcessId, caption};
    ::EnumWindows(look_at_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Polls every 50 ms. Each round looks for the window before it checks the exit and the deadline,
// so even a limit of 0 gets one look.
HWND Program::wait_for_window(const std::wstring& caption, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const HWND window = find_window(caption)) return window;
        DWORD status = STILL_ACTIVE;
        // Checked before the deadline, so a program that ends early is reported at once with its
        // exit status and not as a missing window after the full limit.
        if (::WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) {
            ::GetExitCodeProcess(process_.hProcess, &status);
            throw std::runtime_error("the program ended with status " + std::to_string(status) +
                                     " before a window \"" + utf8(caption) + "\" appeared");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("no window \"" + utf8(caption) + "\" appeared");
        }
        std::this_thread::sleep_for(50ms);
    }
}

DWORD Program::wait_for_exit(std::chrono::milliseconds limit) {
    // Throwing leaves the program running; the destructor ends it.
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) !=
        WAIT_OBJECT_0) {
        throw std::runtime_error("the program is still running");
    }
    DWORD status = 0;
    ::GetExitCodeProcess(process_.hProcess, &status);
    return status;
}

std::vector<Control> controls_of(HWND window) {
    std::vector<Control> controls;
    ::EnumChildWindows(window, collect_control, reinterpret_cast<LPARAM>(&controls));
    // Sorts by top edge alone. Being stable, it keeps controls with the same top in the order
    // Windows listed them, not from left to right.
    std::stable_sort(controls.begin(), controls.end(),
                     [](const Control& a, const Control& b) { return a.place.top < b.place.top; });
    return controls;
}

HWND button_labelled(HWND window, const std::wstring& label) {
    for (const Control& control : controls_of(window)) {
        if (control.kind == L"Button" && control.text == label) return control.window;
    }
    throw std::runtime_error("no button \"" + utf8(label) + "\"");
}

// Empty fields are kept, so an index always matches a position: in a window with two fields, 0 is
// the upper and 1 the lower.
std::vector<std::wstring> fields_of(HWND window) {
    std::vector<std::wstring> texts;
    for (const Control& control : controls_of(window)) {
        if (control.kind == L"Edit") texts.push_back(control.text);
    }
    return texts;
}

std::wstring text_of(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, message_limit_ms,
                               &length)) {
        // A hung or vanished window gives an empty text, which callers cannot tell from a window
        // that has none.
        return {};
    }
    // WM_GETTEXT counts the terminator in the buffer size but not in its result. For "Erro" the
    // length is 4, the buffer 5 and `copied` 4, so the resize below drops the terminator.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXT, text.size(),
                               reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                               message_limit_ms, &copied)) {
        return {};
    }
    text.resize(copied);
    return text;
}

void click(HWND button) {
    // Posted: the click opens modal boxes, and a sent message would wait for them to close.
    ::PostMessageW(button, BM_CLICK, 0, 0);
}

std::wstring message_box_text(HWND box) {
    for (const Control& control : controls_of(box)) {
        // Static controls without text, such as the one that holds a box's icon, are passed over.
        if (control.kind == L"Static" && !control.text.empty()) return control.text;
    }
    throw std::runtime_error("the message box holds no text");
}

// Posts the WM_COMMAND a clicked button sends its parent. It returns before the dialog has
// reacted, so follow it with wait_until_closed.
void press_dialog_button(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

std::wstring dialog_filter(HWND dialog) {
    const HWND list = ::GetDlgItem(dialog, file_type_list_id);
    if (list == nullptr) throw std::runtime_error("the dialog has no file type list");
    return text_of(list);
}

void set_dialog_file_name(HWND dialog, const std::wstring& name) {
    HWND field = ::GetDlgItem(dialog, file_name_combo_id);
    // Dialogs differ in which control holds the name, so the plain edit box is tried when there is
    // no combo box.
    if (field == nullptr) field = ::GetDlgItem(dialog, file_name_edit_id);
    if (field == nullptr) throw std::runtime_error("the dialog has no file name field");
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()),
                          SMTO_ABORTIFHUNG, message_limit_ms, &ignored);
}

// A hidden window counts as closed. Running out of time returns false instead of throwing, so the
// caller chooses how to fail.
bool wait_until_closed(HWND window, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::IsWindow(window) && ::IsWindowVisible(window)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string utf8(const std::wstring& text) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text returns early.
    if (text.empty()) return {};
    // The first call only measures and the second fills the string. The explicit length keeps a
    // terminator out of the count: "ç" is one wide character and gives 2 bytes.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

}  // namespace limpa::testing
