// Guesses, from the bytes around an ill-formed UTF-8 sequence, how the file was really saved.
#pragma once

#include <string>
#include <string_view>

#include "text/blank_line_filter.hpp"

namespace limpa::detail {

// A sentence telling the user what the file looks like and how to save it as UTF-8, when the
// bytes suggest UTF-16 or Windows-1252 ("ANSI"); empty otherwise. It only advises: nothing is
// converted.
[[nodiscard]] std::string encoding_hint(const InvalidUtf8& error);

}  // namespace limpa::detail
