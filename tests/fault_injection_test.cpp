// Every system call of the file layer made to fail in turn: the copy must fail cleanly, report
// once, close everything and leave the source as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/posix/system_calls.hpp"
#include "limpa/interruption.hpp"
#include "limpa/process_file.hpp"
#include "limpa/user_texts.hpp"
#include "support/blank_line_model.hpp"
#include "support/quoted_path.hpp"
#include "support/temporary_folder.hpp"

namespace limpa {
namespace {

namespace fs = std::filesystem;
using detail::SystemCalls;
using testing::quoted_path;
using testing::read_file;
using testing::write_file;

enum class Call {
    open,
    open_at,
    make_temporary,
    stat_at,
    fstat,
    stat_extended,
    read_link,
    file_control,
    read,
    write,
    write_at,
    allocate,
    lock,
    truncate,
    fchmod,
    fchown,
    list_attributes,
    get_attribute,
    set_attribute,
    fsync,
    close,
    link_at,
    rename_at,
    unlink_at,
    unlink
};

const std::map<Call, const char*> call_names = {
    {Call::open, "open"},
    {Call::open_at, "openat"},
    {Call::make_temporary, "mkostemp"},
    {Call::stat_at, "fstatat"},
    {Call::fstat, "fstat"},
    {Call::stat_extended, "statx"},
    {Call::read_link, "readlinkat"},
    {Call::file_control, "fcntl"},
    {Call::read, "read"},
    {Call::write, "write"},
    {Call::write_at, "pwrite"},
    {Call::allocate, "fallocate"},
    {Call::lock, "flock"},
    {Call::truncate, "ftruncate"},
    {Call::fchmod, "fchmod"},
    {Call::fchown, "fchown"},
    {Call::list_attributes, "flistxattr"},
    {Call::get_attribute, "fgetxattr"},
    {Call::set_attribute, "fsetxattr"},
    {Call::fsync, "fsync"},
    {Call::close, "close"},
    {Call::link_at, "linkat"},
    {Call::rename_at, "renameat"},
    {Call::unlink_at, "unlinkat"},
    {Call::unlink, "unlink"},
};

constexpr int short_write = -1;  // as an error: the call writes only part of what it is given

struct Fault {
    Call call;
    int nth;    // 1 for the first call of that kind
    int error;  // an errno value, short_write, or 0 for a call that goes through after `before`
    std::function<void()> before = {};  // done just before the call, as another process might
};

// Counts the file layer's calls and fails the planned ones. One at a time, through globals,
// since the table holds plain function pointers.
class FaultInjector {
public:
    explicit FaultInjector(std::vector<Fault> faults) : faults_(std::move(faults)) {
        active = this;
        detail::system_calls() = {
            .open =
                [](const char* path, int flags, mode_t mode) {
                    return active->fails(Call::open) ? -1 : real.open(path, flags, mode);
                },
            .open_at =
                [](int folder, const char* path, int flags, mode_t mode) {
                    return active->fails(Call::open_at) ? -1
                                                        : real.open_at(folder, path, flags, mode);
                },
            .make_temporary =
                [](char* path_template, int flags) {
                    return active->fails(Call::make_temporary)
                               ? -1
                               : real.make_temporary(path_template, flags);
                },
            .stat_at =
                [](int folder, const char* path, struct stat* status, int flags) {
                    return active->fails(Call::stat_at) ? -1
                                                        : real.stat_at(folder, path, status, flags);
                },
            .fstat =
                [](int fd, struct stat* status) {
                    return active->fails(Call::fstat) ? -1 : real.fstat(fd, status);
                },
            .stat_extended =
                [](int folder, const char* path, int flags, unsigned mask, struct statx* status) {
                    return active->fails(Call::stat_extended)
                               ? -1
                               : real.stat_extended(folder, path, flags, mask, status);
                },
            .read_link = [](int folder, const char* path, char* target,
                            std::size_t size) -> ssize_t {
                return active->fails(Call::read_link) ? -1
                                                      : real.read_link(folder, path, target, size);
            },
            .file_control =
                [](int fd, int command, int argument) {
                    return active->fails(Call::file_control)
                               ? -1
                               : real.file_control(fd, command, argument);
                },
            .read = [](int fd, void* buffer, std::size_t size) -> ssize_t {
                return active->fails(Call::read) ? -1 : real.read(fd, buffer, size);
            },
            // Reading at an offset counts as reading: the copy of a large file reads so.
            .read_at = [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
                if (!active->fails(Call::read)) return real.read_at(fd, buffer, size, offset);
                active->failed_read_offset_ = offset;
                return -1;
            },
            .write = [](int fd, const void* buffer, std::size_t size) -> ssize_t {
                const int error = active->planned_error(Call::write);
                if (error == 0) return real.write(fd, buffer, size);
                if (error != short_write) return -1;
                return real.write(fd, buffer, size > 1 ? size / 2 : size);
            },
            // The copy of a regular file writes each piece of its output at its place.
            .write_at = [](int fd, const void* buffer, std::size_t size, off_t offset) -> ssize_t {
                const int error = active->planned_error(Call::write_at);
                if (error == 0) return real.write_at(fd, buffer, size, offset);
                if (error != short_write) {
                    active->failed_write_offset_ = offset;
                    return -1;
                }
                return real.write_at(fd, buffer, size > 1 ? size / 2 : size, offset);
            },
            .allocate =
                [](int fd, off_t offset, off_t size) {
                    return active->fails(Call::allocate) ? -1 : real.allocate(fd, offset, size);
                },
            .lock =
                [](int fd, int operation) {
                    return active->fails(Call::lock) ? -1 : real.lock(fd, operation);
                },
            .truncate =
                [](int fd, off_t size) {
                    return active->fails(Call::truncate) ? -1 : real.truncate(fd, size);
                },
            // Only the spill file seeks, which these copies never need.
            .seek = real.seek,
            .fchmod =
                [](int fd, mode_t mode) {
                    return active->fails(Call::fchmod) ? -1 : real.fchmod(fd, mode);
                },
            .fchown =
                [](int fd, uid_t owner, gid_t group) {
                    return active->fails(Call::fchown) ? -1 : real.fchown(fd, owner, group);
                },
            .list_attributes = [](int fd, char* names, std::size_t size) -> ssize_t {
                return active->fails(Call::list_attributes) ? -1
                                                            : real.list_attributes(fd, names, size);
            },
            .get_attribute = [](int fd, const char* name, void* value,
                                std::size_t size) -> ssize_t {
                return active->fails(Call::get_attribute)
                           ? -1
                           : real.get_attribute(fd, name, value, size);
            },
            .set_attribute =
                [](int fd, const char* name, const void* value, std::size_t size, int flags) {
                    return active->fails(Call::set_attribute)
                               ? -1
                               : real.set_attribute(fd, name, value, size, flags);
                },
            .fsync = [](int fd) { return active->fails(Call::fsync) ? -1 : real.fsync(fd); },
            // Linux frees the descriptor even when close reports an error.
            .close =
                [](int fd) {
                    const bool failing = active->fails(Call::close);
                    const int result = real.close(fd);
                    return failing ? -1 : result;
                },
            .link_at =
                [](int from_folder, const char* from, int to_folder, const char* to, int flags) {
                    return active->fails(Call::link_at)
                               ? -1
                               : real.link_at(from_folder, from, to_folder, to, flags);
                },
            .rename_at =
                [](int from_folder, const char* from, int to_folder, const char* to) {
                    return active->fails(Call::rename_at)
                               ? -1
                               : real.rename_at(from_folder, from, to_folder, to);
                },
            .unlink_at =
                [](int folder, const char* path, int flags) {
                    return active->fails(Call::unlink_at) ? -1
                                                          : real.unlink_at(folder, path, flags);
                },
            .unlink =
                [](const char* path) {
                    return active->fails(Call::unlink) ? -1 : real.unlink(path);
                },
        };
    }
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;
    ~FaultInjector() {
        detail::system_calls() = real;
        active = nullptr;
    }

    [[nodiscard]] const std::map<Call, int>& counts() const { return counts_; }
    // Where the read that was made to fail would have read, for one at an offset.
    [[nodiscard]] std::optional<off_t> failed_read_offset() const { return failed_read_offset_; }
    // Where the write at an offset that was made to fail would have written.
    [[nodiscard]] std::optional<off_t> failed_write_offset() const { return failed_write_offset_; }

private:
    // Counts the call; the error it is to fail with, errno set, or 0 (a short write sets
    // nothing). Writes come from the writing thread while the scan reads, hence the lock.
    int planned_error(Call call) {
        const std::lock_guard lock(mutex_);
        const int nth = ++counts_[call];
        for (const Fault& fault : faults_) {
            if (fault.call == call && fault.nth == nth) {
                if (fault.before) fault.before();
                if (fault.error != short_write) errno = fault.error;
                return fault.error;
            }
        }
        return 0;
    }
    bool fails(Call call) { return planned_error(call) != 0; }

    static inline FaultInjector* active = nullptr;
    static inline const SystemCalls real = detail::real_system_calls();
    std::vector<Fault> faults_;
    std::mutex mutex_;
    std::map<Call, int> counts_;
    std::optional<off_t> failed_read_offset_;
    std::optional<off_t> failed_write_offset_;
};

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

std::size_t temporary_files(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".limpa-linhas-")) ++count;
    }
    return count;
}

// What a failed call is reported as, by call and by which of its kind failed. The source is
// opened and examined first, then the destination, then the folder it is in; the source is
// closed before the temporary file and the file it replaces.
std::string expected_description(Call call, int nth) {
    switch (call) {
        case Call::open:
            return nth == 1 ? "não foi possível abrir o arquivo de origem"
                            : "não foi possível criar o arquivo de destino";
        case Call::fstat:
            return nth == 1 ? "não foi possível abrir o arquivo de origem"
                            : "não foi possível criar o arquivo de destino";
        case Call::lock:
            return "não foi possível criar o arquivo de destino";
        case Call::file_control:
            // Twice to make the destination blocking again, once to keep the temporary file's lock
            // while it closes.
            return nth <= 2 ? "não foi possível criar o arquivo de destino"
                            : "não foi possível fechar o arquivo de destino";
        case Call::stat_at:
        case Call::read_link:
            return texts::locate_destination;
        case Call::open_at:
            // The folder first, then the temporary file in it.
            return nth == 1 ? texts::locate_destination
                            : "não foi possível criar um arquivo temporário na pasta";
        case Call::make_temporary:
            return "não foi possível criar um arquivo temporário na pasta";
        case Call::read:
            return "não foi possível ler o arquivo de origem";
        case Call::write:
        case Call::write_at:
        case Call::truncate:  // the output cut to its size, once written
        case Call::fsync:
            return "não foi possível gravar o arquivo de destino";
        case Call::fchmod:
            return "não foi possível ajustar as permissões do arquivo temporário";
        case Call::close:
            return nth == 1 ? "não foi possível fechar o arquivo de origem"
                            : "não foi possível fechar o arquivo de destino";
        case Call::fchown:
            return "não foi possível manter o dono do arquivo de destino";
        case Call::list_attributes:
        case Call::get_attribute:
        case Call::set_attribute:
            return "não foi possível copiar os atributos estendidos do arquivo de destino";
        case Call::link_at:
        case Call::rename_at:
            return "não foi possível substituir o arquivo de destino";
        case Call::stat_extended:
        case Call::allocate:
        case Call::unlink_at:
        case Call::unlink:
            break;
    }
    return "?";
}

// The temporary names an earlier run on the destination may have left, looked for first.
constexpr int leftover_names = 8;

// Failures that the copy goes round: /proc not telling the opened file's path (readlinkat #1: its
// name is resolved instead), a look for an earlier run's leftovers (stat_at #2 on, one per name),
// the unnamed temporary file not reachable through /proc (stat_at after those: a named one is
// made instead), its lock (lock #2: a file system without locks), the question whether the
// destination is a mount point of its own (then it is taken as none), and a file system that
// cannot reserve the output's room, or has none to spare (it is written as it comes).
bool has_a_way_round(Call call, int nth) {
    return (call == Call::read_link && nth == 1) ||
           (call == Call::stat_at && nth >= 2 && nth <= leftover_names + 2) ||
           (call == Call::lock && nth == 2) || call == Call::stat_extended ||
           call == Call::allocate;
}

// The calls that tell the ways of writing apart: an existing file is opened and locked, then
// replaced by a temporary file made in its folder, locked too and given its owner and
// permissions, its room reserved and cut to the output's size at the end, named and renamed over
// it; only the source itself is synced first.
std::map<Call, int> destination_calls(const std::map<Call, int>& counts) {
    std::map<Call, int> calls;
    for (const Call call :
         {Call::open, Call::open_at, Call::lock, Call::allocate, Call::truncate, Call::fchown,
          Call::fchmod, Call::fsync, Call::link_at, Call::rename_at}) {
        if (counts.contains(call)) calls[call] = counts.at(call);
    }
    return calls;
}

const std::string earlier_text(1'000'000, 'x');
const std::string note = std::string(". ") + texts::lines_before_failure_kept;
const std::string no_line_note = std::string(". ") + texts::no_line_kept;

class FaultInjection : public ::testing::TestWithParam<bool> {
protected:
    // Several reads and writes: a few segments, and the 256 KiB output buffers fill many times.
    FaultInjection() { use_source_of(2'600'000); }

    void use_source_of(std::size_t size) {
        std::string text;
        for (int line = 0; text.size() < size; ++line) {
            text += line % 5 == 0 ? " \t\r\n" : "linha número " + std::to_string(line) + "\r\n";
        }
        source_text = text;
        expected = testing::clean_in_memory(text).output;
    }

    bool same_file() const { return GetParam(); }
    fs::path source() const { return folder / "notas.txt"; }
    fs::path destination() const { return same_file() ? source() : folder / "limpo.txt"; }

    struct Outcome {
        bool succeeded;
        std::vector<std::string> reports;
        std::map<Call, int> counts;
        std::optional<off_t> failed_read_offset;
        std::optional<off_t> failed_write_offset;
    };

    // A longer earlier result is left where a new destination goes; without it, the destination
    // is made new.
    Outcome run(std::vector<Fault> faults, bool earlier_result = true,
                SameFile when_same = SameFile::clean_in_place) {
        write_file(source(), source_text);
        fs::remove(folder / "limpo.txt");
        if (earlier_result) write_file(folder / "limpo.txt", earlier_text);
        Outcome outcome{};
        const FaultInjector injector(std::move(faults));
        outcome.succeeded = process_file(
            source().string(), destination().string(),
            [&](std::string_view message) { outcome.reports.emplace_back(message); }, when_same);
        outcome.counts = injector.counts();
        outcome.failed_read_offset = injector.failed_read_offset();
        outcome.failed_write_offset = injector.failed_write_offset();
        return outcome;
    }

    // A worker that has cleaned its segments tries the next one, past the input's end, and stops
    // there: that read failing changes nothing, as the input has been read whole by then, while
    // the read that finds the end of the last segment fails the copy as any other. Which read is
    // which depends on the order the workers run in.
    bool read_past_the_end(const Outcome& outcome) const {
        return outcome.failed_read_offset &&
               static_cast<std::size_t>(*outcome.failed_read_offset) >= source_text.size();
    }

    // How many reads past the end a copy makes depends on that order too: one that the clean run
    // made may not come at all.
    static bool read_not_made(const Outcome& outcome, Call call, int nth) {
        return call == Call::read && outcome.counts.at(Call::read) < nth;
    }

    // After a failure: the source whole, and the destination either as it was or, with the note
    // saying so, the clean text up to a line end, or nothing.
    void expect_nothing_lost(const std::string& report) const {
        EXPECT_TRUE(read_file(source()) == source_text) << "the source changed";
        EXPECT_EQ(temporary_files(folder.path()), 0u);
        if (same_file()) return;
        const std::string left = read_file(destination());
        if (report.ends_with(note)) {
            EXPECT_TRUE(expected.starts_with(left)) << "not the start of the clean text";
            EXPECT_TRUE(!left.empty() && left.ends_with('\n')) << "no line, or a line cut short";
        } else if (report.ends_with(no_line_note)) {
            EXPECT_TRUE(left.empty()) << "lines kept where the message says none";
        } else {
            EXPECT_TRUE(left == earlier_text) << "the earlier result changed";
        }
    }

    testing::TemporaryFolder folder;
    std::string source_text;
    std::string expected;
};

// Each call in turn, each of its occurrences in a clean run, with two errors.
TEST_P(FaultInjection, EveryFailingCallFailsTheCopyCleanly) {
    const Outcome clean_run = run({});
    ASSERT_TRUE(clean_run.succeeded);
    ASSERT_TRUE(read_file(destination()) == expected);
    EXPECT_GE(clean_run.counts.at(Call::read), 3);
    EXPECT_GE(clean_run.counts.at(Call::write_at), 2);
    std::map<Call, int> expected_calls = {
        {Call::open, 2},     {Call::open_at, 2},  {Call::lock, 2},
        {Call::allocate, 1}, {Call::truncate, 1}, {Call::fchown, 1},
        {Call::fchmod, 1},   {Call::link_at, 1},  {Call::rename_at, 1}};
    if (same_file()) expected_calls[Call::fsync] = 1;
    EXPECT_EQ(destination_calls(clean_run.counts), expected_calls);
    if (!same_file()) {
        const Outcome to_no_earlier_result = run({}, false);
        ASSERT_TRUE(to_no_earlier_result.succeeded);
        EXPECT_TRUE(read_file(destination()) == expected);
        EXPECT_EQ(destination_calls(to_no_earlier_result.counts),
                  (std::map<Call, int>{{Call::open, 2},
                                       {Call::open_at, 2},
                                       {Call::lock, 1},
                                       {Call::allocate, 1},
                                       {Call::truncate, 1},
                                       {Call::link_at, 1},
                                       {Call::rename_at, 1}}));
    }

    int scenarios = 0;
    for (const auto& [call, count] : clean_run.counts) {
        for (int nth = 1; nth <= count; ++nth) {
            for (const int error : {EIO, ENOSPC}) {
                SCOPED_TRACE(std::string(call_names.at(call)) + " #" + std::to_string(nth) +
                             " fails with " + std::strerror(error));
                const std::size_t descriptors = open_descriptors();
                const Outcome outcome = run({{call, nth, error}});
                ++scenarios;
                EXPECT_EQ(open_descriptors(), descriptors);
                if (has_a_way_round(call, nth) ||
                    ((read_past_the_end(outcome) || read_not_made(outcome, call, nth)) &&
                     outcome.succeeded)) {
                    EXPECT_TRUE(outcome.succeeded);
                    EXPECT_TRUE(read_file(destination()) == expected);
                    EXPECT_EQ(temporary_files(folder.path()), 0u);
                    continue;
                }
                EXPECT_FALSE(outcome.succeeded);
                ASSERT_EQ(outcome.reports.size(), 1u);
                const std::string& report = outcome.reports.front();
                const std::string prefix =
                    "Erro ao processar arquivos: " + expected_description(call, nth) + " " +
                    texts::open_quote;
                EXPECT_TRUE(report.starts_with(prefix)) << report;
                const std::string system_text =
                    texts::close_quote + std::string(": ") + std::strerror(error);
                EXPECT_TRUE(report.ends_with(system_text) || report.ends_with(system_text + note) ||
                            report.ends_with(system_text + no_line_note))
                    << report;
                expect_nothing_lost(report);
            }
        }
    }
    EXPECT_GE(scenarios, 30);
}

// A large file is cleaned by several workers, each writing its output at its place while the
// others go on; a write failing on any of them stops the copy the same way, and what is kept is
// every whole line before the place of the write that failed, nothing after it.
TEST_P(FaultInjection, AWriteFailingOnAnyWorkerFailsTheCopyCleanly) {
    use_source_of(12'000'000);
    const Outcome clean_run = run({});
    ASSERT_TRUE(clean_run.succeeded);
    ASSERT_GE(clean_run.counts.at(Call::write_at), 40);
    for (const int error : {EIO, ENOSPC}) {
        const std::size_t descriptors = open_descriptors();
        const Outcome outcome = run({{Call::write_at, 40, error}});
        EXPECT_FALSE(outcome.succeeded);
        ASSERT_EQ(outcome.reports.size(), 1u);
        EXPECT_TRUE(outcome.reports.front().starts_with(
            "Erro ao processar arquivos: não foi possível gravar o arquivo de destino " +
            std::string(texts::open_quote)));
        EXPECT_NE(outcome.reports.front().find(texts::close_quote + std::string(": ") +
                                               std::strerror(error)),
                  std::string::npos);
        EXPECT_EQ(open_descriptors(), descriptors);
        expect_nothing_lost(outcome.reports.front());
        if (!same_file()) {
            ASSERT_TRUE(outcome.failed_write_offset);
            const std::string before =
                expected.substr(0, static_cast<std::size_t>(*outcome.failed_write_offset));
            EXPECT_TRUE(read_file(destination()) == before.substr(0, before.rfind('\n') + 1))
                << "not exactly the whole lines before the failed write at "
                << *outcome.failed_write_offset << ": " << outcome.reports.front() << ", "
                << read_file(destination()).size() << " bytes kept";
        }
    }
}

// An interrupted call and a short write are no failures: the copy goes on and completes.
TEST_P(FaultInjection, InterruptedAndShortCallsAreCompleted) {
    const std::vector<std::vector<Fault>> cases = {
        {{Call::read, 1, EINTR}},
        {{Call::read, 2, EINTR}, {Call::read, 3, EINTR}},
        {{Call::write_at, 1, EINTR}},
        {{Call::write_at, 1, short_write}, {Call::write_at, 2, short_write}},
        {{Call::write_at, 2, short_write}, {Call::write_at, 3, EINTR}},
    };
    for (const auto& faults : cases) {
        SCOPED_TRACE(std::string(call_names.at(faults.front().call)) + " case");
        const std::size_t descriptors = open_descriptors();
        const Outcome outcome = run(faults);
        EXPECT_TRUE(outcome.succeeded);
        EXPECT_TRUE(outcome.reports.empty());
        EXPECT_TRUE(read_file(destination()) == expected) << "the result is not the clean text";
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_EQ(temporary_files(folder.path()), 0u);
    }
}

// A file system without unnamed files gets a named temporary file, removed on every way out.
TEST_P(FaultInjection, WithoutUnnamedFilesANamedTemporaryFileServes) {
    const Fault no_unnamed_files{Call::open_at, 2, EOPNOTSUPP};
    const Outcome done = run({no_unnamed_files});
    EXPECT_TRUE(done.succeeded);
    EXPECT_TRUE(read_file(destination()) == expected);
    EXPECT_EQ(temporary_files(folder.path()), 0u);
    EXPECT_EQ(done.counts.at(Call::open_at), 3);

    const Outcome failed = run({no_unnamed_files, {Call::write_at, 2, EIO}});
    EXPECT_FALSE(failed.succeeded);
    ASSERT_EQ(failed.reports.size(), 1u);
    expect_nothing_lost(failed.reports.front());
}

// When even removing the named temporary file fails, the original is still whole and the
// failure that stopped the copy is the one reported.
TEST_P(FaultInjection, FailedCleanupKeepsTheOriginalAndTheFirstError) {
    const Outcome outcome =
        run({{Call::open_at, 2, EOPNOTSUPP}, {Call::fchmod, 1, EIO}, {Call::unlink_at, 1, EIO}});
    EXPECT_FALSE(outcome.succeeded);
    ASSERT_EQ(outcome.reports.size(), 1u);
    EXPECT_TRUE(outcome.reports.front().starts_with(
        "Erro ao processar arquivos: não foi possível ajustar as permissões"));
    EXPECT_TRUE(read_file(source()) == source_text) << "the source changed";
    EXPECT_TRUE(read_file(folder / "limpo.txt") == earlier_text) << "the earlier result changed";
    EXPECT_EQ(temporary_files(folder.path()), 1u);  // the one thing nobody could remove
}

// What a forced end left (a temporary file with a name, which only SIGKILL leaves, made here by
// a removal that fails) is removed by the next run on the destination; while another process
// holds it locked, as a run still writing it does, it is left alone.
TEST_P(FaultInjection, ALaterRunRemovesALeftoverThatNoRunHolds) {
    run({{Call::open_at, 2, EOPNOTSUPP}, {Call::fchmod, 1, EIO}, {Call::unlink_at, 1, EIO}});
    ASSERT_EQ(temporary_files(folder.path()), 1u);
    fs::path leftover;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (entry.path().filename().string().starts_with(".limpa-linhas-")) leftover = entry.path();
    }
    const int holder = ::open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    const Outcome beside_a_live_one = run({});
    EXPECT_TRUE(beside_a_live_one.succeeded);
    EXPECT_TRUE(read_file(destination()) == expected);
    EXPECT_TRUE(fs::exists(leftover)) << "a file another process holds was removed";

    ::close(holder);
    const Outcome after = run({});
    EXPECT_TRUE(after.succeeded);
    EXPECT_TRUE(read_file(destination()) == expected);
    EXPECT_EQ(temporary_files(folder.path()), 0u);
}

std::atomic<int> signals_handled = 0;

extern "C" void remove_unfinished_file_and_count(int) {
    remove_unfinished_file();
    ++signals_handled;
}

// The program's handler, as far as the file layer sees it, on a signal of its own.
class UnfinishedFileHandler {
public:
    UnfinishedFileHandler() {
        struct sigaction action {};
        action.sa_handler = remove_unfinished_file_and_count;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &earlier_);
        signals_handled = 0;
    }
    UnfinishedFileHandler(const UnfinishedFileHandler&) = delete;
    UnfinishedFileHandler& operator=(const UnfinishedFileHandler&) = delete;
    ~UnfinishedFileHandler() { ::sigaction(SIGUSR1, &earlier_, nullptr); }

private:
    struct sigaction earlier_ {};
};

// A signal at the moment a temporary file gets its name, or takes the destination's place: the
// handler finds the name made and removes it, or finds it gone with the rename and leaves the
// result alone. Either way nothing is left beside the destination.
TEST_P(FaultInjection, ASignalAsATemporaryFileIsNamedLeavesNothing) {
    const auto signal_now = [] { ::raise(SIGUSR1); };
    struct Case {
        const char* moment;
        std::vector<Fault> faults;
        bool completes;
    };
    const Case cases[] = {
        {"named at the end", {{Call::link_at, 1, 0, signal_now}}, false},
        {"named from the start",
         {{Call::open_at, 2, EOPNOTSUPP}, {Call::open_at, 3, 0, signal_now}},
         false},
        {"renamed over the destination", {{Call::rename_at, 1, 0, signal_now}}, true},
    };
    for (const auto& [moment, faults, completes] : cases) {
        SCOPED_TRACE(moment);
        const UnfinishedFileHandler handler;
        const Outcome outcome = run(faults);
        EXPECT_EQ(signals_handled, 1);
        EXPECT_EQ(temporary_files(folder.path()), 0u);
        EXPECT_EQ(outcome.succeeded, completes);
        if (completes) {
            EXPECT_TRUE(read_file(destination()) == expected);
        } else {
            // The copy went on without its file, and could not put it in place.
            ASSERT_EQ(outcome.reports.size(), 1u);
            EXPECT_TRUE(outcome.reports.front().starts_with(
                "Erro ao processar arquivos: não foi possível substituir o arquivo de destino"))
                << outcome.reports.front();
            expect_nothing_lost(outcome.reports.front());
        }
    }
}

// A lease another program holds on the destination (a file server's): the open that does not
// wait fails, and the copy then waits for the lease to be let go, as cp does.
TEST_P(FaultInjection, ALeaseOnTheDestinationIsWaitedFor) {
    for (const auto& faults : std::vector<std::vector<Fault>>{
             {{Call::open, 2, EWOULDBLOCK}},
             {{Call::open, 2, EWOULDBLOCK}, {Call::open, 3, EINTR}},
         }) {
        const Outcome outcome = run(faults);
        EXPECT_TRUE(outcome.succeeded);
        EXPECT_TRUE(read_file(destination()) == expected);
        EXPECT_EQ(outcome.counts.at(Call::open), static_cast<int>(faults.size()) + 2);
        EXPECT_EQ(temporary_files(folder.path()), 0u);
    }
}

// A file system that keeps no owners or permissions of its own (FAT through FUSE) answers that it
// cannot change them: a file it gave the same ones anyway is replaced as usual; one it gave others
// is written in place, as cp writes it, unless it is the source, which stays whole instead.
TEST_P(FaultInjection, AFileSystemWithoutOwnersIsTakenAsItIs) {
    const Outcome same_owner = run({{Call::fchown, 1, ENOSYS}});
    EXPECT_TRUE(same_owner.succeeded);
    EXPECT_TRUE(read_file(destination()) == expected);
    EXPECT_EQ(same_owner.counts.count(Call::rename_at), 1u) << "not replaced";

    // A mode the temporary file was not made with.
    const auto open_to_group = [this] { ::chmod(destination().c_str(), 0664); };
    const Outcome other_mode = run({{Call::open, 2, 0, open_to_group}, {Call::fchmod, 1, ENOSYS}});
    EXPECT_EQ(temporary_files(folder.path()), 0u);
    if (same_file()) {
        EXPECT_FALSE(other_mode.succeeded);
        ASSERT_EQ(other_mode.reports.size(), 1u);
        EXPECT_TRUE(other_mode.reports.front().starts_with(
            "Erro ao processar arquivos: não foi possível ajustar as permissões"));
        EXPECT_TRUE(read_file(source()) == source_text);
    } else {
        EXPECT_TRUE(other_mode.succeeded);
        EXPECT_TRUE(read_file(destination()) == expected);
        EXPECT_EQ(other_mode.counts.count(Call::rename_at), 0u) << "replaced, not written in place";
    }
}

// A destination that is a mount point of its own (a file bind-mounted over it, as in a
// container) cannot be renamed over: it is written in place, the same file, or refused when it is
// the source.
TEST_P(FaultInjection, ABindMountedDestinationIsWrittenInPlace) {
    write_file(source(), source_text);
    write_file(folder / "limpo.txt", earlier_text);
    struct stat before {};
    ASSERT_EQ(::stat(destination().c_str(), &before), 0);
    std::vector<std::string> reports;
    bool succeeded = false;
    {
        const FaultInjector injector({});
        detail::system_calls().stat_extended = [](int folder, const char* path, int flags,
                                                  unsigned mask, struct statx* status) {
            const int result =
                detail::real_system_calls().stat_extended(folder, path, flags, mask, status);
            status->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
            status->stx_attributes |= STATX_ATTR_MOUNT_ROOT;
            return result;
        };
        succeeded = process_file(
            source().string(), destination().string(),
            [&](std::string_view message) { reports.emplace_back(message); },
            SameFile::clean_in_place);
    }
    EXPECT_EQ(temporary_files(folder.path()), 0u);
    if (same_file()) {
        EXPECT_FALSE(succeeded);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports.front().find(texts::bind_mounted), std::string::npos) << reports.front();
        EXPECT_TRUE(read_file(source()) == source_text);
    } else {
        EXPECT_TRUE(succeeded);
        EXPECT_TRUE(read_file(destination()) == expected);
        struct stat after {};
        ASSERT_EQ(::stat(destination().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced, not written in place";
    }
}

// A temporary folder without unnamed files: the long line's held-back whitespace goes to a named
// file there, removed at once.
INSTANTIATE_TEST_SUITE_P(Destinations, FaultInjection, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SameFile" : "NewFile"; });

// Only a pipe's long leading whitespace waits in a spill file (a regular file's is read again from
// the file); where TMPDIR has no unnamed files, the named one made instead is gone at the end.
TEST(SpillFile, WithoutUnnamedFilesLeavesNothingInTheTemporaryFolder) {
    const std::string text = "antes\n" + std::string(std::size_t{3} << 20, ' ') + "x\n\n depois\n";
    const std::string expected = testing::clean_in_memory(text).output;
    const testing::TemporaryFolder folder;
    const testing::TemporaryFolder temporary_folder;
    const auto source = folder / "tubo.txt";
    const auto destination = folder / "tubo - limpo.txt";
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    const char* earlier_folder = std::getenv("TMPDIR");
    const std::string earlier = earlier_folder != nullptr ? earlier_folder : "";
    ::setenv("TMPDIR", temporary_folder.path().c_str(), 1);
    // The destination's temporary file is opened in its folder, through openat: an unnamed file
    // asked of open is the spill file.
    const auto no_unnamed_spill = [](const char* path, int flags, mode_t mode) {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return detail::real_system_calls().open(path, flags, mode);
    };
    // The writer opens the pipe read-write, so that its open never waits for the copy's; what the
    // copy leaves unread is drained below, so that the writer always ends.
    std::atomic<bool> all_written = false;
    std::thread writer([&] {
        const int pipe = ::open(source.c_str(), O_RDWR);
        for (std::size_t written = 0; pipe >= 0 && written < text.size();) {
            const ssize_t step = ::write(pipe, text.data() + written, text.size() - written);
            if (step <= 0) break;
            written += static_cast<std::size_t>(step);
        }
        if (pipe >= 0) ::close(pipe);
        all_written = true;
    });
    bool succeeded = false;
    int named_spills = 0;
    {
        const FaultInjector injector({});
        detail::system_calls().open = no_unnamed_spill;
        succeeded = process_file(
            source.string(), destination.string(), [](std::string_view) {},
            SameFile::clean_in_place);
        named_spills = injector.counts().count(Call::make_temporary) != 0
                           ? injector.counts().at(Call::make_temporary)
                           : 0;
    }
    const int drain = ::open(source.c_str(), O_RDONLY | O_NONBLOCK);
    for (char bytes[65536]; drain >= 0 && !all_written;) {
        if (::read(drain, bytes, sizeof bytes) <= 0) std::this_thread::yield();
    }
    if (drain >= 0) ::close(drain);
    writer.join();
    if (earlier_folder != nullptr) {
        ::setenv("TMPDIR", earlier.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(read_file(destination) == expected);
    EXPECT_GE(named_spills, 1);
    EXPECT_EQ(testing::list_folder(temporary_folder.path()), "");
}

// Another process changing names while the copy runs, at the worst moments: the destination is
// the source or not according to the file opened, and no rename ever replaces the source.
class RacingNames : public ::testing::Test {
protected:
    RacingNames() {
        write_file(folder / "notas.txt", "um\n\n  \ndois\n");
        write_file(folder / "outro.txt", "outro\n");
        fs::create_symlink("outro.txt", folder / "limpo.txt");
    }

    // Points limpo.txt at the source, as a process renaming links over it would.
    std::function<void()> link_destination_to_source() {
        return [this] {
            fs::create_symlink("notas.txt", folder / "novo-link");
            fs::rename(folder / "novo-link", folder / "limpo.txt");
        };
    }

    bool run(std::vector<Fault> faults, SameFile when_same) {
        const FaultInjector injector(std::move(faults));
        return process_file((folder / "notas.txt").string(), (folder / "limpo.txt").string(),
                            [this](std::string_view message) { reports.emplace_back(message); },
                            when_same);
    }

    testing::TemporaryFolder folder;
    std::vector<std::string> reports;
};

// Between the source's open (open #1) and the destination's (open #2).
TEST_F(RacingNames, ADestinationThatBecomesTheSourceBeforeItOpensIsRefused) {
    EXPECT_FALSE(run({{Call::open, 2, 0, link_destination_to_source()}}, SameFile::refuse));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports.front().find(texts::destination_links_to_source), std::string::npos)
        << reports.front();
    EXPECT_EQ(read_file(folder / "notas.txt"), "um\n\n  \ndois\n");
    EXPECT_EQ(read_file(folder / "outro.txt"), "outro\n");
    EXPECT_EQ(temporary_files(folder.path()), 0u);
}

TEST_F(RacingNames, ADestinationThatBecomesTheSourceBeforeItOpensIsCleanedInPlace) {
    EXPECT_TRUE(run({{Call::open, 2, 0, link_destination_to_source()}}, SameFile::clean_in_place));
    EXPECT_EQ(read_file(folder / "notas.txt"), "um\ndois\n");
    EXPECT_TRUE(fs::is_symlink(folder / "limpo.txt"));
    EXPECT_EQ(read_file(folder / "outro.txt"), "outro\n");
}

// After the destination opened (another file) and before its replacement takes its place: the
// file opened is the one replaced, and the new link to the source is left alone.
TEST_F(RacingNames, ADestinationThatBecomesTheSourceAfterItOpensLeavesTheSourceWhole) {
    EXPECT_TRUE(run({{Call::rename_at, 1, 0, link_destination_to_source()}}, SameFile::refuse));
    EXPECT_EQ(read_file(folder / "notas.txt"), "um\n\n  \ndois\n");
    EXPECT_EQ(read_file(folder / "outro.txt"), "um\ndois\n");
    EXPECT_TRUE(fs::is_symlink(folder / "limpo.txt"));
    EXPECT_EQ(temporary_files(folder.path()), 0u);
}

// A symbolic link to a missing file: the file is made where it leads, at the end, as any new
// file; a link that cannot be read stops the copy before anything is made.
TEST(LinkToAMissingFile, IsMadeWhereItLeadsOrNothingIsMade) {
    const testing::TemporaryFolder folder;
    write_file(folder / "notas.txt", "um\n\n  \ndois\n");
    fs::create_directory(folder / "outra");
    fs::create_symlink("outra/alvo.txt", folder / "limpo.txt");
    std::vector<std::string> reports;
    const auto clean = [&](std::vector<Fault> faults) {
        const FaultInjector injector(std::move(faults));
        return process_file((folder / "notas.txt").string(), (folder / "limpo.txt").string(),
                            [&](std::string_view message) { reports.emplace_back(message); });
    };
    EXPECT_FALSE(clean({{Call::read_link, 1, EIO}}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front(),
              "Erro ao processar arquivos: não foi possível criar o arquivo de destino " +
                  quoted_path((folder / "limpo.txt").string()) + ": " + std::strerror(EIO));
    EXPECT_EQ(testing::list_folder(folder / "outra"), "");

    EXPECT_TRUE(clean({}));
    EXPECT_TRUE(fs::is_symlink(folder / "limpo.txt"));
    EXPECT_EQ(read_file(folder / "outra" / "alvo.txt"), "um\ndois\n");
    EXPECT_EQ(testing::list_folder(folder / "outra"), "alvo.txt\n");
}

}  // namespace
}  // namespace limpa
