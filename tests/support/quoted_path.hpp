// A path as the program's messages quote it.
#pragma once

#include <string>
#include <string_view>

#include "limpa/user_texts.hpp"

namespace limpa::testing {

inline std::string quoted_path(std::string_view path) {
    return std::string(texts::open_quote) + std::string(path) + texts::close_quote;
}

}  // namespace limpa::testing
