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

// Whether a person or a caller can see what goes to standard output. Not when the program was
// started from a file manager ("Open with", a file dropped on it): on Windows the window program
// then has no standard output at all; elsewhere it has no terminal, and its output goes to
// /dev/null or a log. A pipe or a file means a caller that reads it, and a terminal a person
// who does, even when a script sends the output to /dev/null.
bool standard_output_is_seen();

}  // namespace limpa::cli
