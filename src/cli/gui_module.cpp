// dlopen of the GUI module, found relative to the running executable.
#include "gui_module.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace limpa::cli {

namespace {

std::filesystem::path executable_folder() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("não foi possível localizar o próprio programa");
    return executable.parent_path();
}

void* load_library(const std::filesystem::path& folder) {
    // Beside the program in the build tree; in its own folder under lib/ once installed.
    const std::vector<std::filesystem::path> candidates = {
        folder / gui::module_file_name,
        folder / LIMPA_GUI_MODULE_INSTALLED_FOLDER / gui::module_file_name,
    };
    for (const auto& candidate : candidates) {
        if (::access(candidate.c_str(), F_OK) != 0) continue;
        // The toolkit is never unloaded: GTK does not survive it.
        if (void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
        const char* reason = ::dlerror();
        throw std::runtime_error(reason != nullptr ? reason : candidate.string());
    }
    throw std::runtime_error(std::string("o módulo ") + gui::module_file_name +
                             " não foi encontrado junto ao programa");
}

template <typename Function>
Function* find_function(void* library, const char* name) {
    if (void* symbol = ::dlsym(library, name)) return reinterpret_cast<Function*>(symbol);
    throw std::runtime_error(std::string("o módulo ") + gui::module_file_name +
                             " não tem a função " + name);
}

}  // namespace

const GuiModule& GuiModule::load() {
    static const GuiModule module = [] {
        void* library = load_library(executable_folder());
        return GuiModule(
            find_function<limpa_gui_run_window_function>(library, gui::run_window_symbol),
            find_function<limpa_gui_show_error_box_function>(library, gui::show_error_box_symbol));
    }();
    return module;
}

}  // namespace limpa::cli
