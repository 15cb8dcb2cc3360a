// Every system call of the file layer made to fail in turn: the copy must fail cleanly, report
// once, close everything and leave the source as it was.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "limpa/process_file.hpp"
#include "support/blank_line_model.hpp"
#include "support/temporary_folder.hpp"
#include "system_calls.hpp"

namespace limpa {
namespace {

namespace fs = std::filesystem;
using detail::SystemCalls;
using testing::read_file;
using testing::write_file;

enum class Call {
    open,
    make_temporary,
    stat,
    fstat,
    realpath,
    read,
    write,
    lock,
    truncate,
    fchmod,
    fchown,
    list_attributes,
    get_attribute,
    set_attribute,
    fsync,
    close,
    rename,
    unlink
};

const std::map<Call, const char*> call_names = {
    {Call::open, "open"},
    {Call::make_temporary, "mkostemp"},
    {Call::stat, "stat"},
    {Call::fstat, "fstat"},
    {Call::realpath, "realpath"},
    {Call::read, "read"},
    {Call::write, "write"},
    {Call::lock, "flock"},
    {Call::truncate, "ftruncate"},
    {Call::fchmod, "fchmod"},
    {Call::fchown, "fchown"},
    {Call::list_attributes, "llistxattr"},
    {Call::get_attribute, "lgetxattr"},
    {Call::set_attribute, "fsetxattr"},
    {Call::fsync, "fsync"},
    {Call::close, "close"},
    {Call::rename, "rename"},
    {Call::unlink, "unlink"},
};

constexpr int short_write = -1;  // as an error: the call writes only part of what it is given

struct Fault {
    Call call;
    int nth;    // 1 for the first call of that kind
    int error;  // an errno value, or short_write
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
            .make_temporary =
                [](char* path_template, int flags) {
                    return active->fails(Call::make_temporary)
                               ? -1
                               : real.make_temporary(path_template, flags);
                },
            .stat =
                [](const char* path, struct stat* status) {
                    return active->fails(Call::stat) ? -1 : real.stat(path, status);
                },
            .fstat =
                [](int fd, struct stat* status) {
                    return active->fails(Call::fstat) ? -1 : real.fstat(fd, status);
                },
            .realpath =
                [](const char* path, char* resolved) {
                    return active->fails(Call::realpath) ? nullptr : real.realpath(path, resolved);
                },
            .read = [](int fd, void* buffer, std::size_t size) -> ssize_t {
                return active->fails(Call::read) ? -1 : real.read(fd, buffer, size);
            },
            // Reading at an offset counts as reading: the copy of a large file reads so.
            .read_at = [](int fd, void* buffer, std::size_t size, off_t offset) -> ssize_t {
                return active->fails(Call::read) ? -1 : real.read_at(fd, buffer, size, offset);
            },
            .write = [](int fd, const void* buffer, std::size_t size) -> ssize_t {
                const int error = active->planned_error(Call::write);
                if (error == 0) return real.write(fd, buffer, size);
                if (error != short_write) return -1;
                return real.write(fd, buffer, size > 1 ? size / 2 : size);
            },
            .lock =
                [](int fd, int operation) {
                    return active->fails(Call::lock) ? -1 : real.lock(fd, operation);
                },
            .truncate =
                [](int fd, off_t size) {
                    return active->fails(Call::truncate) ? -1 : real.truncate(fd, size);
                },
            .fchmod =
                [](int fd, mode_t mode) {
                    return active->fails(Call::fchmod) ? -1 : real.fchmod(fd, mode);
                },
            .fchown =
                [](int fd, uid_t owner, gid_t group) {
                    return active->fails(Call::fchown) ? -1 : real.fchown(fd, owner, group);
                },
            .list_attributes = [](const char* path, char* names, std::size_t size) -> ssize_t {
                return active->fails(Call::list_attributes)
                           ? -1
                           : real.list_attributes(path, names, size);
            },
            .get_attribute = [](const char* path, const char* name, void* value,
                                std::size_t size) -> ssize_t {
                return active->fails(Call::get_attribute)
                           ? -1
                           : real.get_attribute(path, name, value, size);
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
            .rename =
                [](const char* from, const char* to) {
                    return active->fails(Call::rename) ? -1 : real.rename(from, to);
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

private:
    // Counts the call; the error it is to fail with, errno set, or 0 (a short write sets
    // nothing). Writes come from the writing thread while the scan reads, hence the lock.
    int planned_error(Call call) {
        const std::lock_guard lock(mutex_);
        const int nth = ++counts_[call];
        for (const Fault& fault : faults_) {
            if (fault.call == call && fault.nth == nth) {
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
// opened and examined first, then the destination; in place, the destination is two files when
// closed, the temporary one and the file it replaces.
std::string expected_description(Call call, int nth, bool same_file) {
    switch (call) {
        case Call::open:
        case Call::fstat:
            return nth == 1 ? "não foi possível abrir o arquivo de origem"
                            : "não foi possível criar o arquivo de destino";
        case Call::lock:
        case Call::truncate:
            return "não foi possível criar o arquivo de destino";
        case Call::stat:
            return "não foi possível examinar o arquivo de destino";
        case Call::make_temporary:
            return "não foi possível criar um arquivo temporário na pasta";
        case Call::realpath:
            return "não foi possível resolver o caminho de destino";
        case Call::read:
            return "não foi possível ler o arquivo de origem";
        case Call::write:
        case Call::fsync:
            return "não foi possível gravar o arquivo de destino";
        case Call::fchmod:
            return "não foi possível ajustar as permissões do arquivo temporário";
        case Call::close:
            // The destination is closed first.
            return nth <= (same_file ? 2 : 1) ? "não foi possível fechar o arquivo de destino"
                                              : "não foi possível fechar o arquivo de origem";
        case Call::fchown:
            return "não foi possível manter o dono do arquivo de destino";
        case Call::list_attributes:
        case Call::get_attribute:
        case Call::set_attribute:
            return "não foi possível copiar os atributos estendidos do arquivo de destino";
        case Call::rename:
            return "não foi possível substituir o arquivo de destino";
        case Call::unlink:
            break;
    }
    return "?";
}

// The calls that tell the two ways of writing apart: a new destination is opened, locked and
// emptied; the source itself is opened for writing and locked, then replaced by a temporary file
// given its owner and permissions, synced and renamed.
std::map<Call, int> destination_calls(const std::map<Call, int>& counts) {
    std::map<Call, int> calls;
    for (const Call call : {Call::open, Call::lock, Call::truncate, Call::make_temporary,
                            Call::fchown, Call::fchmod, Call::fsync, Call::rename}) {
        if (counts.contains(call)) calls[call] = counts.at(call);
    }
    return calls;
}

class FaultInjection : public ::testing::TestWithParam<bool> {
protected:
    // Several reads and writes: the 256 KiB buffers fill a few times over.
    FaultInjection() { use_source_of(700'000); }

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
    };

    // A longer earlier result is left where a new destination goes, so emptying it is one of the
    // calls; a destination that does not exist yet needs no emptying.
    Outcome run(std::vector<Fault> faults, bool earlier_result = true) {
        write_file(source(), source_text);
        fs::remove(folder / "limpo.txt");
        if (earlier_result) write_file(folder / "limpo.txt", std::string(1'000'000, 'x'));
        Outcome outcome{};
        const FaultInjector injector(std::move(faults));
        outcome.succeeded =
            process_file(source().string(), destination().string(),
                         [&](std::string_view message) { outcome.reports.emplace_back(message); });
        outcome.counts = injector.counts();
        return outcome;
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
    EXPECT_GE(clean_run.counts.at(Call::write), 2);
    const std::map<Call, int> expected_calls =
        same_file()
            ? std::map<Call, int>{{Call::open, 2},   {Call::lock, 1},   {Call::make_temporary, 1},
                                  {Call::fchown, 1}, {Call::fchmod, 1}, {Call::fsync, 1},
                                  {Call::rename, 1}}
            : std::map<Call, int>{{Call::open, 2}, {Call::lock, 1}, {Call::truncate, 1}};
    EXPECT_EQ(destination_calls(clean_run.counts), expected_calls);
    const Outcome to_no_earlier_result = run({}, false);
    ASSERT_TRUE(to_no_earlier_result.succeeded);
    EXPECT_TRUE(read_file(destination()) == expected);
    EXPECT_FALSE(to_no_earlier_result.counts.contains(Call::truncate));

    int scenarios = 0;
    for (const auto& [call, count] : clean_run.counts) {
        for (int nth = 1; nth <= count; ++nth) {
            for (const int error : {EIO, ENOSPC}) {
                SCOPED_TRACE(std::string(call_names.at(call)) + " #" + std::to_string(nth) +
                             " fails with " + std::strerror(error));
                const std::size_t descriptors = open_descriptors();
                const Outcome outcome = run({{call, nth, error}});
                ++scenarios;

                EXPECT_FALSE(outcome.succeeded);
                ASSERT_EQ(outcome.reports.size(), 1u);
                const std::string& report = outcome.reports.front();
                const std::string prefix =
                    "Erro ao processar arquivos: " + expected_description(call, nth, same_file()) +
                    " \"";
                EXPECT_TRUE(report.starts_with(prefix)) << report;
                EXPECT_TRUE(report.ends_with(std::string("\": ") + std::strerror(error))) << report;
                EXPECT_EQ(open_descriptors(), descriptors);
                EXPECT_TRUE(read_file(source()) == source_text) << "the source changed";
                EXPECT_EQ(temporary_files(folder.path()), 0u);
            }
        }
    }
    EXPECT_GE(scenarios, same_file() ? 30 : 20);
}

// Past its first 8 MiB, the output is written by a thread of its own; a write failing there
// stops the copy the same way.
TEST_P(FaultInjection, AWriteFailingOnTheWritingThreadFailsTheCopyCleanly) {
    use_source_of(12'000'000);
    const Outcome clean_run = run({});
    ASSERT_TRUE(clean_run.succeeded);
    ASSERT_GE(clean_run.counts.at(Call::write), 40);
    for (const int error : {EIO, ENOSPC}) {
        const std::size_t descriptors = open_descriptors();
        const Outcome outcome = run({{Call::write, 40, error}});
        EXPECT_FALSE(outcome.succeeded);
        ASSERT_EQ(outcome.reports.size(), 1u);
        EXPECT_TRUE(outcome.reports.front().starts_with(
            "Erro ao processar arquivos: não foi possível gravar o arquivo de destino \""));
        EXPECT_TRUE(outcome.reports.front().ends_with(std::string("\": ") + std::strerror(error)));
        EXPECT_EQ(outcome.counts.at(Call::write), 40) << "writing went on after the failure";
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_TRUE(read_file(source()) == source_text) << "the source changed";
        EXPECT_EQ(temporary_files(folder.path()), 0u);
    }
}

// An interrupted call and a short write are no failures: the copy goes on and completes.
TEST_P(FaultInjection, InterruptedAndShortCallsAreCompleted) {
    const std::vector<std::vector<Fault>> cases = {
        {{Call::read, 1, EINTR}},
        {{Call::read, 2, EINTR}, {Call::read, 3, EINTR}},
        {{Call::write, 1, EINTR}},
        {{Call::write, 1, short_write}, {Call::write, 2, short_write}},
        {{Call::write, 2, short_write}, {Call::write, 3, EINTR}},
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

// When even removing the temporary file fails, the original is still whole and the failure that
// stopped the copy is the one reported.
// Only the same-file copy has a temporary file to remove.
class SameFileFaultInjection : public FaultInjection {};

TEST_P(SameFileFaultInjection, FailedCleanupKeepsTheOriginalAndTheFirstError) {
    const Outcome outcome = run({{Call::write, 2, EIO}, {Call::unlink, 1, EIO}});
    EXPECT_FALSE(outcome.succeeded);
    ASSERT_EQ(outcome.reports.size(), 1u);
    EXPECT_TRUE(outcome.reports.front().starts_with(
        "Erro ao processar arquivos: não foi possível gravar o arquivo de destino"));
    EXPECT_TRUE(read_file(source()) == source_text) << "the source changed";
    EXPECT_EQ(temporary_files(folder.path()), 1u);  // the one thing nobody could remove
}

INSTANTIATE_TEST_SUITE_P(Destinations, FaultInjection, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SameFile" : "NewFile"; });
INSTANTIATE_TEST_SUITE_P(Destinations, SameFileFaultInjection, ::testing::Values(true),
                         [](const auto&) { return "SameFile"; });

}  // namespace
}  // namespace limpa
