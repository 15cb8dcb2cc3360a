// Loading of the GUI module, found relative to the running executable: dlopen, or LoadLibrary on
// Windows.
#include "gui_module_loader.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <bit>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "limpa/user_texts.hpp"

namespace limpa::cli {

namespace {

#ifdef _WIN32
using Library = HMODULE;

std::filesystem::path executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    // The call returns the length without the terminator when the path fits, and the full buffer
    // size when it was cut. A size equal to the buffer's therefore means "try again", with room
    // for 260 characters, then 520, then 1040.
    for (;;) {
        const DWORD size =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (size == 0) throw std::runtime_error(texts::own_path_unknown);
        if (size < path.size()) return path.substr(0, size);
        path.resize(path.size() * 2);
    }
}

// With the module's folder searched first for the toolkit's own DLLs.
Library open_library(const std::filesystem::path& path) {
    // This flag needs an absolute path, which holds because the folder comes from the executable's
    // own path.
    if (Library library = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        return library;
    }
    throw std::runtime_error("não foi possível carregar " + path.filename().string() +
                             texts::reinstall);
}

void* find_symbol(Library library, const char* name) {
    // The function pointer becomes a void*, as dlsym gives, so that find_function serves both
    // systems; a null stays null for it to test.
    return std::bit_cast<void*>(::GetProcAddress(library, name));
}
#else
using Library = void*;

std::filesystem::path executable_path() {
    std::error_code error;
    // Reading the link gives the real file, so starting the program through a symbolic link
    // elsewhere still leads to the module's folder.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error(texts::own_path_unknown);
    return path;
}

Library open_library(const std::filesystem::path& path) {
    // The toolkit is never unloaded: GTK does not survive it.
    if (Library library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
    // dlerror clears its message once read, so it is read a single time and kept.
    const char* reason = ::dlerror();
    throw std::runtime_error((reason != nullptr ? reason : path.string()) + texts::reinstall);
}

void* find_symbol(Library library, const char* name) { return ::dlsym(library, name); }
#endif

// The first candidate that exists decides: if it fails to load, open_library throws and the second
// is not tried.
Library load_library(const std::filesystem::path& folder) {
    // Beside the program in the build tree; in its own folder under lib/ once installed.
    const std::vector<std::filesystem::path> candidates = {
        folder / gui::module_file_name,
        folder / LIMPA_GUI_MODULE_INSTALLED_FOLDER / gui::module_file_name,
    };
    for (const auto& candidate : candidates) {
        std::error_code error;
        // With the error argument, a path that cannot be examined counts as absent instead of
        // throwing.
        if (std::filesystem::exists(candidate, error)) return open_library(candidate);
    }
    throw std::runtime_error(std::string("o módulo ") + gui::module_file_name +
                             texts::module_not_found + texts::reinstall);
}

// Nothing checks that Function matches the symbol's real signature; the caller must pair the type
// and the name correctly.
template <typename Function>
Function* find_function(Library library, const char* name) {
    if (void* symbol = find_symbol(library, name)) return reinterpret_cast<Function*>(symbol);
    throw std::runtime_error(std::string("o módulo ") + gui::module_file_name +
                             texts::module_lacks_function + name + texts::reinstall);
}

}  // namespace

const GuiModule& GuiModule::load() {
    // Initialised on the first call, even with several threads. If anything here throws, the
    // static stays unset and the next call tries again. One absent symbol out of the four fails
    // the whole load.
    static const GuiModule module = [] {
        const Library library = load_library(executable_path().parent_path());
        return GuiModule(
            find_function<limpa_gui_run_window_function>(library, gui::run_window_symbol),
            find_function<limpa_gui_show_error_box_function>(library, gui::show_error_box_symbol),
            find_function<limpa_gui_show_success_box_function>(library,
                                                               gui::show_success_box_symbol),
            find_function<limpa_gui_clean_files_function>(library, gui::clean_files_symbol));
    }();
    return module;
}

}  // namespace limpa::cli
