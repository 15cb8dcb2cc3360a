// The toolkit's modal message boxes, for what the command line reports where there is no console.
#pragma once

#include <string_view>

namespace limpa::gui {

// Starts the toolkit just for one modal box captioned "Erro" and shuts it down once the user
// dismisses it. Returns false when nothing could be shown (no display, no desktop).
bool show_error_box(std::string_view message);

// The same for the box captioned "Sucesso", for a program that has no console to print to.
bool show_success_box(std::string_view message);

}  // namespace limpa::gui
