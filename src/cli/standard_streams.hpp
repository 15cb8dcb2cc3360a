// The program's texts on standard output and standard error, whatever the console.
#pragma once

#include <cstdio>
#include <string_view>

namespace limpa::cli {

// Writes `text` (UTF-8) to `stream`, stdout or stderr, and flushes it; false when that failed (a
// full disk, a pipe whose reader has gone). A Windows console gets it through WriteConsoleW, as
// UTF-16: it would show UTF-8 bytes in its own code page (850 in Brazil, "concluÃ­do"). A file or
// a pipe gets the UTF-8 bytes, there and everywhere else.
bool write_text(std::FILE* stream, std::string_view text);

#ifdef _WIN32
// Whether the program has a standard output at all. The window program started from Explorer
// (a file dropped on its icon, "Open with") has none; started from a console or a script whose
// output it takes, it has one.
bool standard_output_is_seen();
#endif

}  // namespace limpa::cli
