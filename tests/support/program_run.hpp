// Runs the built program as a user would: its own process, a working folder, a chosen environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace limpa::testing {

struct ProgramRun {
    int exit_status = -1;  // -1 when the program did not exit normally
    int signal = 0;        // the signal that ended it, if one did
    std::string standard_output;
    std::string standard_error;
};

struct ProgramOptions {
    std::filesystem::path working_folder{};
    // Added to a minimal environment (PATH, LC_ALL=C, no display); an empty value removes.
    std::map<std::string, std::string> environment{};
    // Where standard output goes instead of being captured, e.g. "/dev/full".
    std::filesystem::path standard_output_file{};
    // Standard output is a pipe whose reader has already gone (as in `program | head -c0`).
    bool standard_output_reader_gone = false;
    // Signals ignored when the program starts, as nohup or a shell's background job leaves them.
    std::vector<int> ignored_signals{};
    // The largest file the program may write, in bytes (ulimit -f); none when zero.
    std::uintmax_t file_size_limit = 0;
    // The most memory the program may allocate, in bytes (ulimit -d); none when zero.
    std::uintmax_t data_limit = 0;
    // The most descriptors the program may hold open at once (ulimit -n); none when zero.
    std::uintmax_t descriptor_limit = 0;
    // The file-mode creation mask the program starts with; the test's own when none.
    std::optional<mode_t> umask{};
    // Run as this user (and its group, with no other groups), as a root test may ask.
    std::optional<std::pair<uid_t, gid_t>> user{};
    // The most processes and threads the program's user may have (ulimit -u); none when zero.
    std::uintmax_t process_limit = 0;
    // The program's controlling terminal: the test's own, none at all (a session of its own, as
    // a file manager starts a program), or a pseudo-terminal of its own, as a terminal window
    // gives the programs started in it.
    enum class Terminal { inherited, none, own };
    Terminal terminal = Terminal::inherited;
};

class TemporaryFolder;

// A program started in the background, for tests that act on it while it runs (a window).
// Destroying it kills the program if it is still running, so no test leaves one behind.
// A program that cannot be started (its folder or file out of the user's reach, a file system
// that runs nothing) is reported at once: the constructor throws, saying which step failed and
// why, so that no test waits on a program that never ran.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const ProgramOptions& options);
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    void send(int signal) const;
    // Waits until the program holds an unnamed file made in `folder` (a destination not yet in
    // its place); false if it still holds none after `limit`.
    [[nodiscard]] bool wait_for_unnamed_file_in(const std::filesystem::path& folder,
                                                std::chrono::milliseconds limit) const;
    // The outcome once the program has ended, or nothing if it is still running after `limit`.
    std::optional<ProgramRun> wait(std::chrono::milliseconds limit);

private:
    ProgramRun collect(int wait_status) const;
    void wait_for_exec(const std::string& program, const ProgramOptions& options, int report);

    std::unique_ptr<TemporaryFolder> capture_;
    std::filesystem::path standard_output_file_;
    bool output_captured_;
    int terminal_ = -1;  // the test's end of the program's pseudo-terminal, if it has one
    pid_t pid_ = -1;
};

// The writing end of a FIFO that a started program reads as its source. It is opened only once
// the program has opened the FIFO for reading, and written with a bound, so that a program that
// never opens it, ends or stops reading fails the test instead of hanging it.
class FifoInput {
public:
    FifoInput(const std::filesystem::path& fifo, RunningProgram& reader,
              std::chrono::milliseconds limit);
    FifoInput(const FifoInput&) = delete;
    FifoInput& operator=(const FifoInput&) = delete;
    ~FifoInput();

    // Returns once all of `bytes` is in the FIFO, that is once the program has read all but the
    // FIFO's buffer of it; throws if that takes longer than `limit`.
    void write(std::string_view bytes, std::chrono::milliseconds limit);
    // The end of the input, as the program sees it.
    void close() noexcept;

private:
    int fd_ = -1;
};

// What the program prints on standard error, with its line end, when the source `name` (as given)
// does not exist and no box can be shown.
[[nodiscard]] std::string missing_source_report(const std::string& name);

// Runs the program to its end.
ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, const ProgramOptions& options);

}  // namespace limpa::testing
