// The toolkit's modal error box, for a failure reported outside the window.
#pragma once

#include <string_view>

namespace limpa::gui {

// Starts the toolkit just for one modal box captioned "Erro" and shuts it down once the user
// dismisses it. Returns false, having shown nothing, when the toolkit cannot start (no display).
bool show_error_box(std::string_view message);

}  // namespace limpa::gui
