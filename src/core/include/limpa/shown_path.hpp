// A path as the program's messages show it.
#pragma once

#include <string>
#include <string_view>

namespace limpa {

// `path` with every control character written out, so that a file name can neither break a
// message into lines nor drive the terminal it is printed on (an escape sequence): a C0 control
// or DEL as \n, \r, \t or \xHH, a C1 control (U+0080 to U+009F) as \u0080 to \u009F. A byte that
// is not part of well-formed UTF-8 is written out as \xHH too, so that the message stays UTF-8
// and its own accents show whatever the name holds. Every other byte stays as it is, backslashes
// too, which separate folders on Windows.
std::string shown_path(std::string_view path);

}  // namespace limpa
