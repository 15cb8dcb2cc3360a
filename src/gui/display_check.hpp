// Whether the toolkit can be started safely: a display that answers, and descriptors to spare.
#pragma once

namespace limpa::gui {

// GTK gives up with a fatal error (SIGTRAP), not a return value, when it runs out of
// descriptors, and waits for ever on a display that accepts the connection and never answers (a
// forwarded X display whose link has died). So before it starts: some descriptors must be free,
// and the display named by WAYLAND_DISPLAY or DISPLAY must take a connection, an X server
// answering its greeting within a few seconds. False, having printed nothing, otherwise. Always
// true on Windows, whose desktop is always there.
[[nodiscard]] bool display_answers();

}  // namespace limpa::gui
