// fork and exec with captured output; the child's environment is built from scratch.
#include "program_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "temporary_folder.hpp"

namespace limpa::testing {

namespace {

// HOME is a scratch folder: the toolkit keeps caches there, which are no concern of the tests.
std::map<std::string, std::string> child_environment(const ProgramOptions& options,
                                                     const std::filesystem::path& home) {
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
        if (value.empty()) {
            environment.erase(name);
        } else {
            environment[name] = value;
        }
    }
    return environment;
}

}  // namespace

RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const ProgramOptions& options)
    : capture_(std::make_unique<TemporaryFolder>()),
      standard_output_file_(options.standard_output_file.empty() ? *capture_ / "stdout"
                                                                 : options.standard_output_file),
      output_captured_(options.standard_output_file.empty() &&
                       !options.standard_output_reader_gone) {
    const std::string output_path = standard_output_file_.string();
    const std::string error_path = (*capture_ / "stderr").string();

    std::vector<std::string> argument_strings = {program.string()};
    argument_strings.insert(argument_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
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
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0 ||
            ::ptsname_r(terminal_, name, sizeof name) != 0) {
            if (terminal_ >= 0) ::close(terminal_);
            throw std::runtime_error("no pseudo-terminal to be had");
        }
        terminal_name = name;
    }

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        if (options.terminal != ProgramOptions::Terminal::inherited && ::setsid() < 0) ::_exit(124);
        // A session leader without a terminal gets the first one it opens as its own.
        if (!terminal_name.empty()) {
            const int terminal = ::open(terminal_name.c_str(), O_RDWR);
            if (terminal < 0) ::_exit(124);
            ::close(terminal);
        }
        const int input = ::open("/dev/null", O_RDONLY);
        int output = -1;
        if (options.standard_output_reader_gone) {
            int pipe_ends[2];
            if (::pipe(pipe_ends) == 0) {
                ::close(pipe_ends[0]);
                output = pipe_ends[1];
            }
        } else {
            output = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        for (const int signal_number : options.ignored_signals) ::signal(signal_number, SIG_IGN);
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.data_limit != 0) {
            const rlimit limit{options.data_limit, options.data_limit};
            ::setrlimit(RLIMIT_DATA, &limit);
        }
        const int error = ::open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (options.umask) ::umask(*options.umask);
        // The user first: the process limit is then counted against the new one.
        if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(options.user->second) != 0 ||
                             ::setuid(options.user->first) != 0)) {
            ::_exit(125);
        }
        if (options.process_limit != 0) {
            const rlimit limit{options.process_limit, options.process_limit};
            ::setrlimit(RLIMIT_NPROC, &limit);
        }
        if (input < 0 || output < 0 || error < 0 || ::chdir(options.working_folder.c_str()) != 0)
            ::_exit(126);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        if (options.descriptor_limit != 0) {
            // What the program is given, and nothing of the test's own left open past it.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            const rlimit limit{options.descriptor_limit, options.descriptor_limit};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (terminal_ >= 0) ::close(terminal_);
}

void RunningProgram::send(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
}

bool RunningProgram::wait_for_unnamed_file_in(const std::filesystem::path& folder,
                                              std::chrono::milliseconds limit) const {
    // Linux shows such a file's descriptor as "FOLDER/#INODE (deleted)".
    const std::string prefix = std::filesystem::canonical(folder).string() + "/#";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
            const auto target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.starts_with(prefix) && target.ends_with(" (deleted)")) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::optional<ProgramRun> RunningProgram::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            pid_ = -1;
            return collect(status);
        }
        if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ProgramRun RunningProgram::collect(int wait_status) const {
    ProgramRun run;
    run.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    if (output_captured_) run.standard_output = read_file(standard_output_file_);
    run.standard_error = read_file(*capture_ / "stderr");
    return run;
}

std::string missing_source_report(const std::string& name) {
    return "Erro ao processar arquivos: não foi possível abrir o arquivo de origem \"" + name +
           "\": " + std::strerror(ENOENT) + "\n";
}

ProgramRun run_program(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments, const ProgramOptions& options) {
    RunningProgram running(program, arguments, options);
    // Every run of the program in a test is short; a minute means it hangs.
    if (auto run = running.wait(std::chrono::minutes(1))) return *run;
    throw std::runtime_error(program.string() + " did not end within a minute");
}

}  // namespace limpa::testing
