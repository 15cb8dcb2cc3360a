// Opens the window from the GUI module, or explains on standard error why it cannot.
#include "window_mode.hpp"

#include <iostream>
#include <stdexcept>
#include <string>

#include "gui_module.hpp"

namespace limpa::cli {

int run_window_mode() {
    std::string reason;
    try {
        if (GuiModule::load().run_window()) return success;
        reason = "não há tela disponível";
    } catch (const std::runtime_error& error) {
        reason = error.what();
    }
    std::cerr << "Erro: não foi possível abrir a janela: " << reason
              << ".\nPara limpar um arquivo pela linha de comando: limpa-linhas ARQUIVO\n";
    return failed;
}

}  // namespace limpa::cli
