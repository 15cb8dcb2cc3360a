// A fresh folder per test, removed with everything in it, plus small file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace limpa::testing {

class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // `name` in UTF-8, whatever the platform's narrow encoding.
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// Paths as the program takes them: UTF-8 text (on Windows a path's narrow form is in the ANSI code
// page instead).
[[nodiscard]] std::string utf8(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Names in the folder, sorted, one per line: a readable picture of what a run left behind.
[[nodiscard]] std::string list_folder(const std::filesystem::path& folder);

}  // namespace limpa::testing
