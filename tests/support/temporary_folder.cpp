// Temporary folders and whole-file reads and writes for the tests.
#include "temporary_folder.hpp"

#ifndef _WIN32
#include <grp.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace limpa::testing {

// Gives each test a uniquely named folder that is deleted with its contents when the object goes,
// along with small helpers for paths, files and free space. Both public ways to make a folder end
// in the constructor that takes a parent, which has one form for Windows and one for POSIX. On
// POSIX, folder_reachable_by goes through temporary_folder_parents in order, has user_can_reach
// test each in a forked child, and makes the folder in the first that passes. Failing to create,
// read or write throws, while removal ignores its errors.
TemporaryFolder::TemporaryFolder() : TemporaryFolder(std::filesystem::temp_directory_path()) {}

#ifdef _WIN32
TemporaryFolder::TemporaryFolder(const std::filesystem::path& parent) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        path_ = parent / ("limpa-linhas-test-" + std::to_string(random()));
        // False means that the name already exists, so a folder left by someone else is never
        // adopted; another number is tried, up to 100 times.
        if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("no temporary folder could be created");
}
#else
TemporaryFolder::TemporaryFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "limpa-linhas-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards. The folder
    // is made with mode 0700, which keeps other users out until a test opens it.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder could be made in " + parent.string() + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
}

std::vector<std::filesystem::path> temporary_folder_parents() {
    std::vector<std::filesystem::path> parents;
    std::error_code ignored;
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* candidate : {tmpdir, "/tmp", "/var/tmp", "/dev/shm"}) {
        if (candidate == nullptr || *candidate == '\0') continue;
        const auto parent = std::filesystem::weakly_canonical(candidate, ignored);
        if (!std::filesystem::is_directory(parent, ignored)) continue;
        // Candidates are compared after links are resolved: if /var/tmp is a link to /tmp, only
        // /tmp is listed.
        if (std::find(parents.begin(), parents.end(), parent) == parents.end()) {
            parents.push_back(parent);
        }
    }
    return parents;
}

bool user_can_reach(const std::filesystem::path& folder, unsigned user, unsigned group) {
    // Built before the fork, so that the child makes only system calls and allocates nothing.
    const std::string path = folder.string();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // The user changes last: once root is given up, the process could no longer drop its
        // groups or change its group.
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) {
            ::_exit(2);
        }
        ::_exit(::access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    // The child asks the file system one question; seconds without an answer mean a hung mount.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        // Only exit status 0 is a yes; 1 (no access), 2 (identity not taken) and death by a signal
        // all count as no.
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if ((ended < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::unique_ptr<TemporaryFolder> folder_reachable_by(unsigned user, unsigned group) {
    for (const auto& parent : temporary_folder_parents()) {
        if (user_can_reach(parent, user, group)) return std::make_unique<TemporaryFolder>(parent);
    }
    return nullptr;
}

std::uintmax_t free_space(const std::filesystem::path& folder) {
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0) {
        throw std::runtime_error("statvfs failed on " + folder.string());
    }
    // Blocks times block size, widened first so that the product is computed in 64 bits: 1000
    // blocks of 4096 bytes give 4096000.
    return std::uintmax_t{status.f_bavail} * status.f_frsize;
}
#endif

std::filesystem::path TemporaryFolder::operator/(std::string_view name) const {
    return path_ / path_from_utf8(name);
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return {std::u8string(text.begin(), text.end())};
}

TemporaryFolder::~TemporaryFolder() {
    // With an error code remove_all reports failure instead of throwing, which in a destructor
    // would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out a full disk as an exception; left to the stream's destructor, the
    // error would be lost. A failed open ends here too.
    if (!out.flush()) throw std::runtime_error("cannot write " + utf8(path));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + utf8(path));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string list_folder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(utf8(entry.path().filename()));
    }
    // directory_iterator gives entries in no set order, so sorting is what lets tests compare the
    // listing with a fixed text.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const auto& name : names) listing += name + '\n';
    return listing;
}

}  // namespace limpa::testing
