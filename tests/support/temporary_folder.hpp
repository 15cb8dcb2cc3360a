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
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Names in the folder, sorted, one per line: a readable picture of what a run left behind.
[[nodiscard]] std::string list_folder(const std::filesystem::path& folder);

}  // namespace limpa::testing
