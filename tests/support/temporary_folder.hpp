// A fresh folder per test, removed with everything in it, plus small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace limpa::testing {

class TemporaryFolder {
public:
    // Under TMPDIR (or the system's temporary folder).
    TemporaryFolder();
    // Under `parent` instead.
    explicit TemporaryFolder(const std::filesystem::path& parent);
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // `name` in UTF-8, whatever the platform's narrow encoding.
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const;

private:
    std::filesystem::path path_;
};

#ifndef _WIN32
// Where a test may make its folders: TMPDIR first, then the system's usual temporary folders, each
// once and only if it exists.
[[nodiscard]] std::vector<std::filesystem::path> temporary_folder_parents();

// Whether the user `user` (and its group `group`) can pass through `folder` and every folder
// above it, as the system itself answers in a child that takes that identity: mode bits alone
// would miss ACLs and mount options. Only root can ask; false if the answer cannot be had.
[[nodiscard]] bool user_can_reach(const std::filesystem::path& folder, unsigned user,
                                  unsigned group);

// A fresh folder, under the first of temporary_folder_parents() that `user` can pass through, for
// a test that acts as that user; null when there is none. The folder itself is still the test's
// to open to the user.
[[nodiscard]] std::unique_ptr<TemporaryFolder> folder_reachable_by(unsigned user, unsigned group);

// The bytes free to an unprivileged user on the file system that holds `folder`.
[[nodiscard]] std::uintmax_t free_space(const std::filesystem::path& folder);

// In a test that writes large files: skips it, saying how much room it needs, when `folder` has
// less than that free.
#define SKIP_UNLESS_ROOM_FOR(folder, mebibytes)                                     \
    if (const std::uintmax_t free_bytes = ::limpa::testing::free_space(folder);     \
        free_bytes < (std::uintmax_t{mebibytes} << 20))                             \
    GTEST_SKIP() << "needs " << (mebibytes) << " MiB free in " << (folder).string() \
                 << ", which has " << (free_bytes >> 20) << " MiB"
#endif

// Paths as the program takes them: UTF-8 text (on Windows a path's narrow form is in the ANSI code
// page instead).
[[nodiscard]] std::string utf8(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Names in the folder, sorted, one per line: a readable picture of what a run left behind.
[[nodiscard]] std::string list_folder(const std::filesystem::path& folder);

}  // namespace limpa::testing
