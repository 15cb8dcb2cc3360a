// Derives the default destination path, "<folder>/<stem> - limpo.txt", from the source path.
#pragma once

#include <string>
#include <string_view>

namespace limpa {

enum class PathStyle {
    posix,    // only "/" separates
    windows,  // "\" and "/" separate; drive and server-and-share prefixes belong to the folder
};

#ifdef _WIN32
inline constexpr PathStyle native_path_style = PathStyle::windows;
#else
inline constexpr PathStyle native_path_style = PathStyle::posix;
#endif

// Works on the text alone: the file system is never consulted.
[[nodiscard]] std::string suggest_output_file(std::string_view input_file,
                                              PathStyle style = native_path_style);

}  // namespace limpa
