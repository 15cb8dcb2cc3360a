// The built program against destinations a hostile folder or a forced end can make: links to
// missing files, odd umasks, FIFOs, sockets, locks, leases, mounts, long paths and leftovers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "limpa/user_texts.hpp"
#include "support/program_run.hpp"
#include "support/quoted_path.hpp"
#include "support/temporary_folder.hpp"

namespace limpa {
namespace {

namespace fs = std::filesystem;
using testing::list_folder;
using testing::ProgramRun;
using testing::read_file;
using testing::write_file;

const std::string dirty = "um\r\n\r\n  \t\rdois\n\xC2\xA0\ntrês";
const std::string clean = "um\ndois\ntrês";
constexpr auto limit = std::chrono::seconds(30);

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// The temporary files a run left in `folder`.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".limpa-linhas-")) names.push_back(name);
    }
    return names;
}

// Waits, within `limit`, until the program has a temporary file with a name in `folder`.
bool wait_for_named_file_in(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (leftovers(folder).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The write end of a FIFO, once the program has opened the read end (within `limit`).
int open_fifo_for_writing(const fs::path& fifo) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void write_all(int fd, const std::string& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        ASSERT_GT(count, 0) << std::strerror(errno);
        written += static_cast<std::size_t>(count);
    }
}

// The lines of a source large enough that a run is still copying when the test acts on it.
std::string many_lines() {
    std::string lines;
    for (int line = 0; lines.size() < (std::size_t{1} << 20); ++line) {
        lines += "linha " + std::to_string(line) + "\n\n";
    }
    return lines;
}

class HostileDestination : public ::testing::Test {
protected:
    ProgramRun run(const std::vector<std::string>& arguments,
                   testing::ProgramOptions options = {}) {
        if (options.working_folder.empty()) options.working_folder = folder.path();
        return testing::run_program(LIMPA_LINHAS_PROGRAM, arguments, options);
    }

    static std::string failure(const std::string& path, const std::string& why) {
        return "Erro ao processar arquivos: não foi possível criar o arquivo de destino " +
               testing::quoted_path(path) + ": " + why + "\n";
    }

    // Runs `command` (with `arguments`) through sh in user and mount namespaces of its own, where
    // `setup` may mount what it likes; nothing when this machine gives no such namespaces.
    std::vector<std::string> in_namespaces(const std::string& setup) const {
        return {"-rm", "/bin/sh", "-c", setup + " || exit 99; exec \"$@\"", "sh"};
    }

    static bool namespaces_available() {
        if (!fs::exists("/usr/bin/unshare")) return false;
        return testing::run_program("/usr/bin/unshare", {"-rm", "/bin/true"},
                                    {.working_folder = "/"})
                   .exit_status == 0;
    }

    testing::TemporaryFolder folder;
};

// A symbolic link to a missing file: the file is made where the link leads, once the copy is done,
// never more open than the source and always its owner's to read and write; the link stays a
// link, and nothing else is left.
TEST_F(HostileDestination, ALinkToAMissingFileGetsANewFileAsPrivateAsTheSource) {
    struct Case {
        mode_t source;
        mode_t umask;
        mode_t expected;
    };
    const Case cases[] = {
        {0600, 022, 0600}, {0600, 000, 0600}, {0644, 000, 0644},
        {0666, 022, 0644}, {0640, 077, 0600}, {0644, 0277, 0600},
    };
    fs::create_directory(folder / "outra");
    for (const auto& [source, umask, expected] : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::oct << "source " << source << ", umask " << umask);
        write_file(folder / "notas.txt", dirty);
        ASSERT_EQ(::chmod((folder / "notas.txt").c_str(), source), 0);
        fs::create_symlink("outra/alvo.txt", folder / "notas - limpo.txt");
        const ProgramRun result = run({"notas.txt"}, {.umask = umask});
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_TRUE(fs::is_symlink(folder / "notas - limpo.txt"));
        EXPECT_EQ(read_file(folder / "outra" / "alvo.txt"), clean);
        EXPECT_EQ(mode_of(folder / "outra" / "alvo.txt"), expected)
            << std::oct << mode_of(folder / "outra" / "alvo.txt");
        EXPECT_EQ(list_folder(folder / "outra"), "alvo.txt\n");
        fs::remove(folder / "outra" / "alvo.txt");
        fs::remove(folder / "notas - limpo.txt");
    }
}

// Under a umask that takes the owner's own rights, a new result is still its owner's to read and
// write, so the next run replaces it.
TEST_F(HostileDestination, AnOddUmaskStillLetsTheNextRunReplaceTheResult) {
    write_file(folder / "notas.txt", dirty);
    for (int round = 0; round < 2; ++round) {
        const ProgramRun result = run({"notas.txt"}, {.umask = 0277});
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(mode_of(folder / "notas - limpo.txt"), 0600u)
            << std::oct << mode_of(folder / "notas - limpo.txt");
        EXPECT_EQ(read_file(folder / "notas - limpo.txt"), round == 0 ? clean : clean + "\nmais");
        write_file(folder / "notas.txt", dirty + "\nmais");
    }
    EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
}

// A link that another user put in a folder others may write, to a file that does not exist, is
// how a program running as root is made to create a file where it should not: it is not
// followed. The same link in a folder nobody else may write is followed.
TEST_F(HostileDestination, AnotherUsersLinkToAMissingFileInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    const fs::path shared = folder / "partilhada";
    fs::create_directory(shared);
    write_file(shared / "notas.txt", dirty);
    fs::create_symlink(folder / "alvo.txt", shared / "notas - limpo.txt");
    ASSERT_EQ(::lchown((shared / "notas - limpo.txt").c_str(), 65534, 65534), 0);
    for (const mode_t folder_mode : {01777, 0775, 0757}) {
        SCOPED_TRACE(::testing::Message() << std::oct << "folder " << folder_mode);
        ASSERT_EQ(::chmod(shared.c_str(), folder_mode), 0);
        const ProgramRun refused = run({"partilhada/notas.txt"});
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(refused.standard_error,
                  failure("partilhada/notas - limpo.txt", texts::untrusted_link));
        EXPECT_FALSE(fs::exists(folder / "alvo.txt"));
        EXPECT_EQ(list_folder(shared), "notas - limpo.txt\nnotas.txt\n");
    }
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    const ProgramRun followed = run({"partilhada/notas.txt"});
    EXPECT_EQ(followed.exit_status, 0) << followed.standard_error;
    EXPECT_EQ(read_file(folder / "alvo.txt"), clean);
}

// A private FIFO as the source gives a private result, as cp makes it.
TEST_F(HostileDestination, APrivateFifoSourceGivesAPrivateResult) {
    ASSERT_EQ(::mkfifo((folder / "tubo.txt").c_str(), 0600), 0);
    testing::RunningProgram program(LIMPA_LINHAS_PROGRAM, {"tubo.txt"},
                                    {.working_folder = folder.path(), .umask = 022});
    const int input = open_fifo_for_writing(folder / "tubo.txt");
    ASSERT_GE(input, 0) << "the program never opened its source";
    write_all(input, dirty);
    ::close(input);
    const auto result = program.wait(limit);
    ASSERT_TRUE(result.has_value()) << "the program did not end";
    EXPECT_EQ(result->exit_status, 0) << result->standard_error;
    EXPECT_EQ(read_file(folder / "tubo - limpo.txt"), clean);
    EXPECT_EQ(mode_of(folder / "tubo - limpo.txt"), 0600u)
        << std::oct << mode_of(folder / "tubo - limpo.txt");
}

// A socket at the destination's name is called what it is.
TEST_F(HostileDestination, ASocketAtTheDestinationsNameIsCalledASocket) {
    write_file(folder / "notas.txt", dirty);
    const std::string socket_path = (folder / "notas - limpo.txt").string();
    sockaddr_un address{};
    if (socket_path.size() >= sizeof address.sun_path) {
        GTEST_SKIP() << "the temporary folder's path is too long for a socket's address";
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const ProgramRun result = run({"notas.txt"});
    ::close(listening);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, failure("notas - limpo.txt", texts::destination_is_socket));
    EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
}

// A reader's shared lock is a reader's, not another run writing; the destination stays whole.
TEST_F(HostileDestination, AReadersSharedLockIsToldAsAReaders) {
    write_file(folder / "notas.txt", dirty);
    write_file(folder / "notas - limpo.txt", "anterior\n");
    const int reader = ::open((folder / "notas - limpo.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    const ProgramRun result = run({"notas.txt"});
    ::close(reader);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, failure("notas - limpo.txt", texts::another_program_reads));
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "anterior\n");
    EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
}

// A lease on the destination (what a file server takes for a client's cache): the program waits
// for its holder to let it go, as cp does, and then cleans; stopped while it waits, it leaves the
// destination as it was.
TEST_F(HostileDestination, ALeaseOnTheDestinationIsWaitedFor) {
    write_file(folder / "notas.txt", dirty);
    const fs::path destination = folder / "notas - limpo.txt";
    write_file(destination, "anterior\n");
    // The holder hears of a break through SIGIO, taken here with sigtimedwait instead.
    sigset_t lease_signal;
    sigemptyset(&lease_signal);
    sigaddset(&lease_signal, SIGIO);
    sigset_t earlier_mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &lease_signal, &earlier_mask), 0);
    const auto drop_pending_breaks = [&] {
        const timespec now{};
        while (::sigtimedwait(&lease_signal, nullptr, &now) > 0) {
        }
    };
    const auto take_lease = [&]() -> int {
        const int fd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    const auto wait_for_break = [&] {
        const timespec bound{limit.count(), 0};
        return ::sigtimedwait(&lease_signal, nullptr, &bound) == SIGIO;
    };

    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped while it waits" : "let go");
        const int lease = take_lease();
        if (lease < 0) {
            ::pthread_sigmask(SIG_SETMASK, &earlier_mask, nullptr);
            GTEST_SKIP() << "no lease could be taken here: " << std::strerror(errno);
        }
        testing::RunningProgram program(LIMPA_LINHAS_PROGRAM, {"notas.txt"},
                                        {.working_folder = folder.path()});
        const bool broken = wait_for_break();
        EXPECT_TRUE(broken) << "the program never asked for the destination";
        if (stopped) program.send(SIGTERM);
        ::fcntl(lease, F_SETLEASE, F_UNLCK);
        ::close(lease);
        const auto result = program.wait(limit);
        ASSERT_TRUE(result.has_value()) << "the program did not end";
        if (stopped) {
            EXPECT_EQ(result->signal, SIGTERM);
            EXPECT_EQ(read_file(destination), "anterior\n");
        } else {
            EXPECT_EQ(result->exit_status, 0) << result->standard_error;
            EXPECT_EQ(read_file(destination), clean);
        }
        EXPECT_EQ(list_folder(folder.path()), "notas - limpo.txt\nnotas.txt\n");
        drop_pending_breaks();
    }
    ::pthread_sigmask(SIG_SETMASK, &earlier_mask, nullptr);
}

// A file bind-mounted over the destination's name (as a container is given one) cannot be
// renamed over: it is written in place, as cp writes it, and nothing is left beside it.
TEST_F(HostileDestination, ABindMountedDestinationIsWrittenInPlace) {
    if (!namespaces_available()) GTEST_SKIP() << "no user and mount namespaces here (unshare -rm)";
    write_file(folder / "notas.txt", dirty);
    write_file(folder / "notas - limpo.txt", "");
    fs::create_directory(folder / "montado");
    write_file(folder / "montado" / "real.txt", "anterior\n");
    std::vector<std::string> arguments =
        in_namespaces("mount --bind montado/real.txt 'notas - limpo.txt'");
    arguments.insert(arguments.end(), {LIMPA_LINHAS_PROGRAM, "notas.txt"});
    const ProgramRun result =
        testing::run_program("/usr/bin/unshare", arguments, {.working_folder = folder.path()});
    if (result.exit_status == 99) GTEST_SKIP() << "a bind mount is refused here";
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(read_file(folder / "montado" / "real.txt"), clean);
    EXPECT_EQ(read_file(folder / "notas - limpo.txt"), "") << "the mount point itself changed";
    EXPECT_EQ(list_folder(folder.path()), "montado\nnotas - limpo.txt\nnotas.txt\n");
    EXPECT_EQ(list_folder(folder / "montado"), "real.txt\n");
}

// A FAT file system keeps no owners: every run there works, the later ones replacing the first
// one's result, and nothing is left beside it. Mounted from an image in a mount namespace of its
// own, which needs root and mkfs.vfat.
TEST_F(HostileDestination, AFileSystemWithoutOwnersTakesRunAfterRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount a vfat image";
    const fs::path make_fat =
        fs::exists("/usr/sbin/mkfs.vfat") ? "/usr/sbin/mkfs.vfat" : "/sbin/mkfs.vfat";
    if (!fs::exists(make_fat)) GTEST_SKIP() << "mkfs.vfat is not installed";
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "unshare is not installed";
    const fs::path image = folder / "fat.img";
    write_file(image, "");
    fs::resize_file(image, std::uintmax_t{16} << 20);
    ASSERT_EQ(testing::run_program(make_fat, {image.string()}, {.working_folder = folder.path()})
                  .exit_status,
              0);
    fs::create_directory(folder / "fat");
    const std::string script =
        "mount -t vfat -o loop \"$2\" \"$3\" || exit 99\n"
        "cd \"$3\" && printf 'um\\n\\n dois\\n' > notas.txt || exit 1\n"
        "for round in 1 2 3; do \"$1\" notas.txt > /dev/null || exit 1; done\n"
        "ls -A; cat 'notas - limpo.txt'\n";
    const ProgramRun result =
        testing::run_program("/usr/bin/unshare",
                             {"-m", "/bin/sh", "-c", script, "sh", LIMPA_LINHAS_PROGRAM,
                              image.string(), (folder / "fat").string()},
                             {.working_folder = folder.path()});
    if (result.exit_status == 99) GTEST_SKIP() << "the vfat image could not be mounted";
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output, "notas - limpo.txt\nnotas.txt\num\n dois\n");
}

// A folder deeper than the longest path the system takes whole (PATH_MAX), reached through two
// links: every run there works, the second one replacing the first one's result.
class DeepFolder : public HostileDestination {
protected:
    static constexpr int depth = 150;  // names of 30 bytes: 4,650 bytes of path

    static std::string component(int level) {
        char name[32];
        std::snprintf(name, sizeof name, "pasta-de-nome-bem-comprido-%03d", level);
        return name;
    }

    DeepFolder() {
        std::string first_half;
        std::string second_half;
        int at = ::open(folder.path().c_str(), O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < depth; ++level) {
            (level < depth / 2 ? first_half : second_half) += component(level) + "/";
            ::mkdirat(at, component(level).c_str(), 0755);
            const int next = ::openat(at, component(level).c_str(), O_DIRECTORY | O_CLOEXEC);
            ::close(at);
            at = next;
            if (level == depth / 2 - 1) middle_ = ::dup(at);
        }
        ::close(at);
        made_ = ::symlinkat(first_half.c_str(), AT_FDCWD, (folder / "atalho").c_str()) == 0 &&
                ::symlinkat(second_half.c_str(), middle_, "mais") == 0;
    }

    // Removed from the bottom up through descriptors: no path reaches that far.
    ~DeepFolder() override {
        std::vector<int> folders = {::open(folder.path().c_str(), O_DIRECTORY | O_CLOEXEC)};
        for (int level = 0; level < depth && folders.back() >= 0; ++level) {
            folders.push_back(
                ::openat(folders.back(), component(level).c_str(), O_DIRECTORY | O_CLOEXEC));
        }
        for (int level = depth; level > 0; --level) {
            const int here = folders[static_cast<std::size_t>(level)];
            if (here < 0) continue;
            // The folder below is gone by now; a file or a link goes with its name.
            for (const auto& name : list_in(here)) ::unlinkat(here, name.c_str(), 0);
            ::close(here);
            ::unlinkat(folders[static_cast<std::size_t>(level) - 1], component(level - 1).c_str(),
                       AT_REMOVEDIR);
        }
        ::close(folders.front());
        ::close(middle_);
    }

    static std::vector<std::string> list_in(int folder) {
        std::vector<std::string> names;
        for (const auto& entry :
             fs::directory_iterator("/proc/self/fd/" + std::to_string(folder))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    fs::path deepest() const { return folder / "atalho" / "mais"; }

    int middle_ = -1;
    bool made_ = false;
};

TEST_F(DeepFolder, EveryRunInAFolderDeeperThanPathMaxWorks) {
    ASSERT_TRUE(made_) << "the deep folder could not be made";
    write_file(deepest() / "notas.txt", dirty);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a new destination" : "over the first result");
        const ProgramRun result = run({"notas.txt"}, {.working_folder = deepest()});
        EXPECT_EQ(result.exit_status, 0) << result.standard_error;
        EXPECT_EQ(read_file(deepest() / "notas - limpo.txt"), round == 0 ? clean : clean + "\nfim");
        EXPECT_TRUE(leftovers(deepest()).empty());
        write_file(deepest() / "notas.txt", dirty + "\n\nfim");
    }
}

// On a system without /proc (here: hidden in a mount namespace of the run's own) the temporary
// file has a name from the start. Stopped by a signal, the run removes it; killed outright, it
// leaves it, and the next run on the destination removes it; a file that a live run holds is
// left to that run.
class WithoutProc : public HostileDestination {
protected:
    WithoutProc() { lines = many_lines(); }

    // Starts a run reading the FIFO entrada.txt with /proc hidden, and returns once its temporary
    // file has a name; `input` is the FIFO's write end, which still holds the run.
    void start_held_run(std::optional<testing::RunningProgram>& program, int& input) {
        ASSERT_EQ(::mkfifo((folder / "entrada.txt").c_str(), 0600), 0);
        std::vector<std::string> arguments = in_namespaces("mount -t tmpfs none /proc");
        arguments.insert(arguments.end(), {LIMPA_LINHAS_PROGRAM, "entrada.txt"});
        program.emplace("/usr/bin/unshare", arguments,
                        testing::ProgramOptions{.working_folder = folder.path()});
        input = open_fifo_for_writing(folder / "entrada.txt");
        ASSERT_GE(input, 0) << "the run never opened its source";
        write_all(input, lines);
        ASSERT_TRUE(wait_for_named_file_in(folder.path())) << "no named temporary file";
    }

    std::string lines;
};

TEST_F(WithoutProc, AForcedEndsLeftoverIsRemovedByTheNextRun) {
    if (!namespaces_available()) GTEST_SKIP() << "no user and mount namespaces here (unshare -rm)";
    const fs::path destination = folder / "entrada - limpo.txt";
    write_file(folder / "entrada.md", "outra\n\nfonte\n");
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        std::optional<testing::RunningProgram> program;
        int input = -1;
        start_held_run(program, input);
        if (HasFatalFailure()) return;
        program->send(signal);
        const auto stopped = program->wait(limit);
        ::close(input);
        ASSERT_TRUE(stopped.has_value()) << "the program did not stop";
        EXPECT_EQ(stopped->signal, signal);
        fs::remove(folder / "entrada.txt");
        EXPECT_EQ(leftovers(folder.path()).size(), signal == SIGKILL ? 1u : 0u);

        const ProgramRun next = run({"entrada.md"});
        EXPECT_EQ(next.exit_status, 0) << next.standard_error;
        EXPECT_EQ(read_file(destination), "outra\nfonte\n");
        EXPECT_TRUE(leftovers(folder.path()).empty()) << "the next run left the leftover";
        fs::remove(destination);
    }
}

TEST_F(WithoutProc, ALiveRunsTemporaryFileIsLeftToIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "LeakSanitizer cannot check a program at its end without /proc";
#endif
    if (!namespaces_available()) GTEST_SKIP() << "no user and mount namespaces here (unshare -rm)";
    std::optional<testing::RunningProgram> program;
    int input = -1;
    start_held_run(program, input);
    if (HasFatalFailure()) return;
    const std::vector<std::string> held = leftovers(folder.path());

    write_file(folder / "entrada.md", "outra\n\nfonte\n");
    const ProgramRun other = run({"entrada.md"});
    EXPECT_EQ(other.exit_status, 0) << other.standard_error;
    EXPECT_EQ(leftovers(folder.path()), held) << "another run removed a live run's file";

    write_all(input, "fim\n");
    ::close(input);
    const auto finished = program->wait(limit);
    ASSERT_TRUE(finished.has_value()) << "the held run did not end";
    EXPECT_EQ(finished->exit_status, 0) << finished->standard_error;
    std::string expected;
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 2) {
        expected += lines.substr(at, lines.find('\n', at) + 1 - at);
    }
    EXPECT_TRUE(read_file(folder / "entrada - limpo.txt") == expected + "fim\n");
    EXPECT_TRUE(leftovers(folder.path()).empty());
}

}  // namespace
}  // namespace limpa
