// Xvfb started with -displayfd, so that it picks a free display number itself.
#include "virtual_display.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "program_run.hpp"
#include "temporary_folder.hpp"

namespace limpa::testing {

namespace {

// Runs an Xvfb child process for the life of the object and acts on the windows shown there. The
// constructor returns only after the server has sent its display number through a pipe, so the
// other methods can rely on the name; the destructor stops the server and reaps it. Searches,
// geometry, pointer and keys go through run_tool, which starts a tool with DISPLAY set to that
// name, and the two waits poll visible_windows. Closing a window speaks to the server directly
// through Xlib.
constexpr auto start_limit = std::chrono::seconds(20);

}  // namespace

VirtualDisplay::VirtualDisplay() {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    // The descriptor keeps its number across fork and exec, so this text names the same pipe end
    // inside Xvfb.
    const std::string display_fd = std::to_string(pipe_ends[1]);
    server_ = ::fork();
    if (server_ < 0) throw std::runtime_error("fork failed");
    if (server_ == 0) {
        ::close(pipe_ends[0]);
        // The server's own messages go to /dev/null rather than into the test's output; the pipe
        // is untouched, as it has a descriptor of its own.
        const int null_device = ::open("/dev/null", O_RDWR);
        ::dup2(null_device, STDIN_FILENO);
        ::dup2(null_device, STDOUT_FILENO);
        ::dup2(null_device, STDERR_FILENO);
        // Without -noreset the server resets whenever its last client leaves, as each xdotool
        // call does, and a program connecting during a reset is refused.
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", display_fd.c_str(), "-screen", "0",
                "1280x1024x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    std::string number;
    pollfd readable{pipe_ends[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + start_limit;
    // The number may arrive in pieces, and only the line end shows that it is whole: "1" followed
    // by "2\n" is display 12, not 1.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // The short poll lets the loop look at the deadline again about every 100 ms while the
        // server is silent.
        if (::poll(&readable, 1, 100) <= 0) continue;
        char buffer[16];
        const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
        // With the parent's writing end closed, a server that exits early gives end of file here,
        // so the failure is reported at once instead of after the full limit.
        if (count <= 0) break;
        number.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    if (number.find('\n') == std::string::npos) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    // "99\n" becomes ":99".
    name_ = ":" + number.substr(0, number.find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
    ::kill(server_, SIGTERM);
    // A server that does not take its SIGTERM within this is killed outright.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t ended = ::waitpid(server_, nullptr, WNOHANG);
        // An error other than EINTR means there is no child left to wait for, so there is nothing
        // more to do.
        if (ended == server_ || (ended < 0 && errno != EINTR)) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(server_, SIGKILL);
            while (::waitpid(server_, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string VirtualDisplay::run_tool(const std::vector<std::string>& arguments) const {
    // `arguments` must not be empty: its first element is the program's path and the rest are what
    // it is given.
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    const ProgramRun run = run_program(
        arguments.front(), rest, {.working_folder = "/", .environment = {{"DISPLAY", name_}}});
    // The exit status is not looked at, so a search that matches nothing comes back as empty text,
    // not as an error.
    return run.standard_output;
}

std::vector<std::string> VirtualDisplay::visible_windows(const std::string& caption) const {
    // xdotool takes the name as a regular expression; the anchors keep "Erro" from matching a
    // longer caption that contains it.
    std::istringstream ids(
        run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + caption + "$"}));
    std::vector<std::string> windows;
    for (std::string id; std::getline(ids, id);) windows.push_back(id);
    return windows;
}

std::optional<std::string> VirtualDisplay::wait_for_window(const std::string& caption,
                                                           std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The look comes before the deadline check, so even a limit of zero gets one search.
        const auto windows = visible_windows(caption);
        if (!windows.empty()) return windows.front();
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool VirtualDisplay::wait_until_gone(const std::string& caption,
                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!visible_windows(caption).empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

WindowGeometry VirtualDisplay::geometry(const std::string& window) const {
    std::istringstream lines(
        run_tool({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window}));
    WindowGeometry geometry;
    for (std::string line; std::getline(lines, line);) {
        // Lines have the form "WIDTH=500". Each value is converted before its key is compared, so
        // it must be a number even for keys not used here; a field whose key never comes stays 0.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const int value = std::stoi(line.substr(equals + 1));
        if (key == "X") geometry.x = value;
        if (key == "Y") geometry.y = value;
        if (key == "WIDTH") geometry.width = value;
        if (key == "HEIGHT") geometry.height = value;
    }
    return geometry;
}

void VirtualDisplay::click(int x, int y) const {
    // Moving and clicking in one call keeps the two in order, with no other tool run in between.
    run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

void VirtualDisplay::press_keys_in(const std::string& window,
                                   const std::vector<std::string>& keys) const {
    // The pointer goes to the window's middle: with x 100 and width 500 it lands at 350.
    const WindowGeometry where = geometry(window);
    run_tool({"/usr/bin/xdotool", "mousemove", std::to_string(where.x + where.width / 2),
              std::to_string(where.y + where.height / 2)});
    for (const auto& key : keys) {
        run_tool({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
        // The GTK file chooser handles some keys asynchronously (ctrl+L opens its location bar).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

void VirtualDisplay::put_on_clipboard(const std::string& text) const {
    // xclip stays in the background to serve the selection until the display goes away.
    const TemporaryFolder folder;
    // The text travels in a file because run_tool has no way to feed a tool's standard input.
    write_file(folder / "clipboard", text);
    run_tool({"/usr/bin/xclip", "-selection", "clipboard", "-i", (folder / "clipboard").string()});
}

void VirtualDisplay::close(const std::string& window) const {
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) throw std::runtime_error("cannot open display " + name_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    // The id is the decimal text that xdotool printed; stoul throws if it is not a number.
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // In a WM_PROTOCOLS message the first value names the request. WM_DELETE_WINDOW leaves the
    // closing to the program, so its own close handling runs, unlike when its connection is cut.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    // XSendEvent only queues the request; closing the connection also sends what is queued.
    XCloseDisplay(display);
}

}  // namespace limpa::testing
