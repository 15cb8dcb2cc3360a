// fork and exec with captured output; the child's environment is built from scratch.
#include "program_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "quoted_path.hpp"
#include "temporary_folder.hpp"

namespace limpa::testing {

namespace {

// HOME is a scratch folder: the toolkit keeps caches there, which are no concern of the tests.
std::map<std::string, std::string> child_environment(const ProgramOptions& options,
                                                     const std::filesystem::path& home) {
    // Later entries win: these defaults first, then what is carried over from the test, then the
    // options of this run.
    std::map<std::string, std::string> environment = {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"LC_ALL", "C"},
        {"HOME", home.string()},
    };
    // Sanitizer settings of the test run carry over to the program under test.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
        if (const char* value = std::getenv(name)) environment[name] = value;
    }
    for (const auto& [name, value] : options.environment) {
        // An empty value removes the variable instead of setting it to nothing, so {"HOME", ""}
        // starts the program without HOME.
        if (value.empty()) {
            environment.erase(name);
        } else {
            environment[name] = value;
        }
    }
    return environment;
}

// The step at which a child failed to become the program, sent to the test before it ends.
enum class StartStep : int { session, terminal, files, user, working_folder, exec };

// Travels through the pipe as raw bytes, which works because both ends are the same program, one a
// fork of the other.
struct StartFailure {
    StartStep step;
    int error;
};

const char* step_name(StartStep step) {
    switch (step) {
        case StartStep::session:
            return "setsid";
        case StartStep::terminal:
            return "opening its terminal";
        case StartStep::files:
            return "opening its standard input, output or error";
        case StartStep::user:
            return "taking the user's identity (setgroups, setgid, setuid)";
        case StartStep::working_folder:
            return "entering its working folder";
        case StartStep::exec:
            return "execve";
    }
    return "?";
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void fail_to_start(int report, StartStep step, int exit_status) {
    // errno is saved first, because the write below may change it.
    const StartFailure failure{step, errno};
    [[maybe_unused]] const ssize_t ignored = ::write(report, &failure, sizeof failure);
    ::_exit(exit_status);
}

// The child's steps up to exec cannot take long; this much means one of them hangs.
constexpr auto exec_limit = std::chrono::seconds(30);

}  // namespace

// Whatever needs memory is prepared before the fork, since the child may only make
// async-signal-safe calls. The child then sets itself up and calls execve, while the parent waits
// in wait_for_exec. A failed start therefore appears as an exception from this constructor, not as
// an odd exit status later.
RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const ProgramOptions& options)
    : capture_(std::make_unique<TemporaryFolder>()),
      standard_output_file_(options.standard_output_file.empty() ? *capture_ / "stdout"
                                                                 : options.standard_output_file),
      output_captured_(options.standard_output_file.empty() &&
                       !options.standard_output_reader_gone) {
    // Made into strings here because the child needs only their c_str() and must not allocate.
    const std::string output_path = standard_output_file_.string();
    const std::string error_path = (*capture_ / "stderr").string();

    std::vector<std::string> argument_strings = {program.string()};
    argument_strings.insert(argument_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into argument_strings, which must not grow or go away before execve. The
    // same holds for envp and environment_strings.
    for (auto& argument : argument_strings) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_strings;
    for (const auto& [name, value] : child_environment(options, capture_->path()))
        environment_strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string terminal_name;
    if (options.terminal == ProgramOptions::Terminal::own) {
        // O_NOCTTY keeps this terminal from becoming the test's own, and O_CLOEXEC keeps the
        // master side out of the program.
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0 ||
            ::ptsname_r(terminal_, name, sizeof name) != 0) {
            if (terminal_ >= 0) ::close(terminal_);
            throw std::runtime_error("no pseudo-terminal to be had");
        }
        terminal_name = name;
    }

    // Closed by a successful exec; a child that fails before says why through it.
    int report_ends[2];
    if (::pipe2(report_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(report_ends[0]);
        ::close(report_ends[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        const int report = report_ends[1];
        // Needed for a terminal of its own, as only a session leader can gain one by opening it.
        // Any setting other than inherited cuts the child off from the test's terminal.
        if (options.terminal != ProgramOptions::Terminal::inherited && ::setsid() < 0) {
            fail_to_start(report, StartStep::session, 124);
        }
        // A session leader without a terminal gets the first one it opens as its own.
        if (!terminal_name.empty()) {
            // Opened without O_NOCTTY on purpose. The opening itself makes the tie, so the
            // descriptor can be closed at once.
            const int terminal = ::open(terminal_name.c_str(), O_RDWR);
            if (terminal < 0) fail_to_start(report, StartStep::terminal, 124);
            ::close(terminal);
        }
        const int input = ::open("/dev/null", O_RDONLY);
        int output = -1;
        if (options.standard_output_reader_gone) {
            // With the read end closed, the program's first write to standard output raises
            // SIGPIPE, or fails with EPIPE if that signal is ignored.
            int pipe_ends[2];
            if (::pipe(pipe_ends) == 0) {
                ::close(pipe_ends[0]);
                output = pipe_ends[1];
            }
        } else {
            // Opened before the change of user and of folder: the test's own rights apply, and a
            // relative path starts from the test's folder.
            output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        // The program starts as a shell would start it, whatever the test ignores or blocks.
        ::signal(SIGPIPE, SIG_DFL);
        // A signal mask passes through both fork and exec, so it has to be emptied here.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Comes after the reset of SIGPIPE, so that SIGPIPE can itself be among the ignored
        // signals. Ignored signals stay ignored across exec.
        for (const int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
        // Zero means no limit. The limit also covers the files that capture the program's output.
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.data_limit != 0) {
            const rlimit limit{options.data_limit, options.data_limit};
            ::setrlimit(RLIMIT_DATA, &limit);
        }
        const int error = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Set after the capture files are created, so the requested umask shapes only what the
        // program creates.
        if (options.umask) ::umask(*options.umask);
        // The user first: the process limit is then counted against the new one.
        if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                             ::setuid(options.user->first) != 0)) {
            fail_to_start(report, StartStep::user, 125);
        }
        if (options.process_limit != 0) {
            const rlimit limit{options.process_limit, options.process_limit};
            ::setrlimit(RLIMIT_NPROC, &limit);
        }
        if (input < 0 || output < 0 || error < 0) fail_to_start(report, StartStep::files, 126);
        // Done with the new user's rights. From here on a relative program path is looked up in
        // the working folder, and execve does not search PATH.
        if (::chdir(options.working_folder.c_str()) != 0) {
            fail_to_start(report, StartStep::working_folder, 126);
        }
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        if (options.descriptor_limit != 0) {
            // What the program is given, and nothing of the test's own left open past it.
            for (int fd = 3; fd < 1024; ++fd) {
                // The report pipe is spared because a failing execve still has to use it; a
                // successful one closes it.
                if (fd != report) ::close(fd);
            }
            // The limit bounds descriptor numbers, and 0, 1 and 2 are taken: with a limit of 4 the
            // program can open just one more, number 3.
            const rlimit limit{options.descriptor_limit, options.descriptor_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only if execve returns, which it does only on failure.
        fail_to_start(report, StartStep::exec, 127);
    }
    ::close(report_ends[1]);
    wait_for_exec(program.string(), options, report_ends[0]);
}

// Tells a started program from a failed one by what arrives on the pipe: end of file with no bytes
// means exec succeeded, while a StartFailure names the step that went wrong. Takes over the read
// end and closes it. On failure it kills and reaps the child before throwing.
void RunningProgram::wait_for_exec(const std::string& program, const ProgramOptions& options,
                                   int report) {
    StartFailure failure{};
    std::size_t received = 0;
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + exec_limit;
    for (;;) {
        // Worked out anew on each pass, so interruptions by signals cannot stretch the total wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{report, POLLIN, 0};
        // Clamped to zero because poll takes a negative timeout as waiting without end.
        const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            hung = true;
            break;
        }
        const ssize_t count =
            ::read(report, reinterpret_cast<char*>(&failure) + received, sizeof failure - received);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        // A read may bring only part of the structure; the next one continues behind the bytes
        // already there.
        received += static_cast<std::size_t>(count);
        if (received == sizeof failure) break;
    }
    ::close(report);
    if (!hung && received == 0) return;  // exec closed the pipe: the program runs

    ::kill(pid_, SIGKILL);
    // The child must be reaped or it stays a zombie; only an interrupted call is repeated.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
    // The destructor does not run after a constructor throws.
    if (terminal_ >= 0) ::close(terminal_);
    terminal_ = -1;
    std::string who;
    if (options.user) {
        who = " as user " + std::to_string(options.user->first) + " (group " +
              std::to_string(options.user->second) + ")";
    }
    if (hung) {
        throw std::runtime_error(program + " could not be started" + who +
                                 ": it did not get to exec within " +
                                 std::to_string(exec_limit.count()) + " s");
    }
    // A missing program, for example, arrives as the exec step with ENOENT and reads "execve
    // failed: No such file or directory".
    std::string what = step_name(failure.step);
    if (failure.step == StartStep::working_folder) what += " " + options.working_folder.string();
    throw std::runtime_error(program + " could not be started" + who + ": " + what +
                             " failed: " + std::strerror(failure.error));
}

// A program whose end has not been collected is killed and reaped here, so no test leaves one
// behind. After wait has returned a result, pid_ is -1 and only the terminal is left to close.
RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (terminal_ >= 0) ::close(terminal_);
}

// Does nothing once the program's end has been collected.
void RunningProgram::send(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

// Polls the program's open descriptors until one leads to a deleted file directly in the folder.
// The folder is made canonical because /proc shows resolved paths, and one reached through a
// symbolic link would not match. It looks at least once, even with a limit of zero.
bool RunningProgram::wait_for_unnamed_file_in(const std::filesystem::path& folder,
                                              std::chrono::milliseconds limit) const {
    // Linux shows such a file's descriptor as "FOLDER/#INODE (deleted)".
    const std::string prefix = std::filesystem::canonical(folder).string() + "/#";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            // A descriptor may be closed between the listing and this read; the error then just
            // passes it over.
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Returns nothing if the program is still running at the limit; it is left running and can be
// waited for again. A limit of zero checks once without sleeping.
std::optional<ProgramRun> RunningProgram::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            // Cleared as soon as the child is reaped, so that neither send nor the destructor
            // signals a number that may be in use again.
            pid_ = -1;
            return collect(status);
        }
        if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Exactly one of the two ways to end is filled in: exit code 3 gives status 3 and signal 0, while
// death by SIGKILL gives status -1 and signal 9.
ProgramRun RunningProgram::collect(int wait_status) const {
    ProgramRun run;
    run.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    // Output sent to a file of the caller's, or to a pipe without a reader, is not read back.
    if (output_captured_) run.standard_output = read_file(standard_output_file_);
    run.standard_error = read_file(*capture_ / "stderr");
    return run;
}

FifoInput::FifoInput(const std::filesystem::path& fifo, RunningProgram& reader,
                     std::chrono::milliseconds limit) {
    // Without a reader, a non-blocking open for writing fails with ENXIO instead of waiting.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Non-blocking mode stays on after opening, and write relies on it to keep to its own
        // limit.
        fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) return;
        if (errno != ENXIO && errno != EINTR) {
            throw std::runtime_error("cannot open " + fifo.string() + ": " + std::strerror(errno));
        }
        // Checked on each round so that a program that ended early is reported at once with its
        // error output, not as a timeout. This collects the program's end, so its result survives
        // only in the message.
        if (const auto ended = reader.wait(std::chrono::milliseconds(0))) {
            throw std::runtime_error("the program ended (status " +
                                     std::to_string(ended->exit_status) + ", signal " +
                                     std::to_string(ended->signal) + ") without opening " +
                                     fifo.string() + "; it said: " + ended->standard_error);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("the program did not open " + fifo.string() + " within " +
                                     std::to_string(limit.count()) + " ms");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FifoInput::~FifoInput() { close(); }

// Closing lets the reader see the end of its input once no other writer is left. It can be called
// repeatedly, as the destructor does after an explicit call.
void FifoInput::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Sends all the bytes or throws. The limit covers the whole call, not each piece, and part of the
// bytes may already have been read when it throws.
void FifoInput::write(std::string_view bytes, std::chrono::milliseconds limit) {
    if (fd_ < 0) throw std::runtime_error("the FIFO is closed");
    // A reader gone must fail this write, not end the test with SIGPIPE: the signal is held on
    // this thread, and a pending one taken back before it is let through again.
    sigset_t pipe_signal;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Failures are noted here and thrown only at the end, because the signal mask has to be
    // restored first.
    std::string failure;
    while (!bytes.empty() && failure.empty()) {
        const ssize_t count = ::write(fd_, bytes.data(), bytes.size());
        if (count > 0) {
            // A FIFO may take only part of the bytes; the rest goes in the next round.
            bytes.remove_prefix(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EPIPE) {
            failure = "the program stopped reading its input";
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
            failure = std::string("writing the FIFO failed: ") + std::strerror(errno);
        } else {
            // The FIFO is full (EAGAIN) or the call was interrupted (EINTR), so the write is tried
            // again while time remains.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                failure = "the program did not read its input within " +
                          std::to_string(limit.count()) + " ms";
            } else {
                // The result of poll is not needed: the next write shows whether there is room,
                // and the deadline is checked again.
                pollfd writable{fd_, POLLOUT, 0};
                ::poll(&writable, 1, static_cast<int>(left.count()));
            }
        }
    }
    // A zero timeout takes a pending SIGPIPE without waiting for one. This must come before the
    // mask is restored, or the signal would be delivered then.
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!failure.empty()) throw std::runtime_error(failure);
}

std::string missing_source_report(const std::string& name) {
    return "Erro ao processar arquivos: não foi possível abrir o arquivo de origem " +
           quoted_path(name) + ": " + std::strerror(ENOENT) + "\n";
}

ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, const ProgramOptions& options) {
    // If the time runs out, the exception below destroys this object, which kills and reaps the
    // hanging program.
    RunningProgram running(program, arguments, options);
    // Every run of the program in a test is short; a minute means it hangs.
    if (auto run = running.wait(std::chrono::minutes(1))) return *run;
    throw std::runtime_error(program.string() + " did not end within a minute");
}

}  // namespace limpa::testing
