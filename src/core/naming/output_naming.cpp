// The destination naming rule, written out because std::filesystem's stem() and parent_path()
// treat names such as "..txt" and paths such as "C:notas.txt" differently from it.
#include "limpa/output_naming.hpp"

namespace limpa {

namespace {

constexpr std::string_view suffix = " - limpo.txt";

struct Rules {
    std::string_view separators;
    char preferred_separator;
};

Rules rules_for(PathStyle style) {
    return style == PathStyle::windows ? Rules{"\\/", '\\'} : Rules{"/", '/'};
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the prefix that belongs to the folder whatever follows it: a drive ("C:") or a
// server and share ("\\servidor\pasta"). Zero when there is none.
std::size_t windows_prefix_length(std::string_view path) {
    constexpr std::string_view separators = "\\/";
    const auto is_separator = [&](char c) { return separators.find(c) != std::string_view::npos; };
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        const std::size_t server_end = path.find_first_of(separators, 2);
        if (server_end == std::string_view::npos || server_end == 2) return 0;
        const std::size_t share_end = path.find_first_of(separators, server_end + 1);
        if (share_end == server_end + 1) return 0;
        return share_end == std::string_view::npos ? path.size() : share_end;
    }
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
    return 0;
}

// The name less its last extension; a dot with only dots before it starts no extension.
std::string_view stem_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return name;
    const std::size_t first_non_dot = name.find_first_not_of('.');
    return first_non_dot < dot ? name.substr(0, dot) : name;
}

}  // namespace

std::string suggest_output_file(std::string_view input_file, PathStyle style) {
    const Rules rules = rules_for(style);
    const std::size_t prefix_length =
        style == PathStyle::windows ? windows_prefix_length(input_file) : 0;
    const std::string_view prefix = input_file.substr(0, prefix_length);
    const std::string_view rest = input_file.substr(prefix_length);

    const std::size_t last_separator = rest.find_last_of(rules.separators);
    const std::size_t name_begin =
        last_separator == std::string_view::npos ? 0 : last_separator + 1;
    std::string_view head = rest.substr(0, name_begin);
    // Separators that end the folder go, unless the folder is nothing but separators (a root).
    const std::size_t head_end = head.find_last_not_of(rules.separators);
    if (head_end != std::string_view::npos) head = head.substr(0, head_end + 1);

    std::string folder{prefix};
    folder += head;
    std::string_view name = rest.substr(name_begin);
    if (style == PathStyle::windows) {
        // Windows drops a name's trailing dots and spaces: "notas.txt." is notas.txt.
        const std::size_t last_kept = name.find_last_not_of(". ");
        if (last_kept != std::string_view::npos) name = name.substr(0, last_kept + 1);
    }
    std::string new_name{stem_of(name)};
    new_name += suffix;

    const bool is_bare_drive = prefix_length == 2 && head.empty() && prefix[1] == ':';
    if (folder.empty() || rules.separators.find(folder.back()) != std::string_view::npos ||
        is_bare_drive) {
        return folder + new_name;
    }
    return folder + rules.preferred_separator + new_name;
}

}  // namespace limpa
