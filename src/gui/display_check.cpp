// The display checked by hand, with bounded waits, before the toolkit is let near it.
#include "display_check.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#endif

namespace limpa::gui {

#ifdef _WIN32
bool display_answers() { return true; }
#else

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a display across a slow link, short enough that a dead one only delays the
// message on standard error.
constexpr auto answer_limit = std::chrono::seconds(3);

// What the toolkit opens at once as it starts: its display connection, its main loop's wake-up
// descriptors, fonts and settings.
constexpr int descriptors_needed = 32;

bool descriptors_to_spare() {
    std::vector<int> probes;
    bool enough = true;
    while (enough && probes.size() < descriptors_needed) {
        const int probe = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
        if (probe < 0) {
            // Standard error itself may be closed: any other descriptor serves as well.
            const int fresh = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fresh < 0)
                enough = false;
            else
                probes.push_back(fresh);
        } else {
            probes.push_back(probe);
        }
    }
    for (const int probe : probes) ::close(probe);
    return enough;
}

class Socket {
public:
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }

private:
    int fd_;
};

int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
    pollfd watched{.fd = fd, .events = events, .revents = 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, milliseconds_left(deadline));
        if (ready > 0) return (watched.revents & events) != 0;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// A non-blocking connection, taken within the deadline; -1 when none.
int connect_by_deadline(int family, const sockaddr* address, socklen_t size,
                        Clock::time_point deadline) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, address, size) == 0) return fd;
    int error = errno;
    if (error == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
    }
    ::close(fd);
    return -1;
}

int connect_local(std::string_view path, bool abstract, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    if (path.size() + offset >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             path.size() + (abstract ? 0 : 1));
    return connect_by_deadline(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), size,
                               deadline);
}

int connect_tcp(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (const addrinfo* candidate = found; candidate != nullptr && fd < 0;
         candidate = candidate->ai_next) {
        fd = connect_by_deadline(candidate->ai_family, candidate->ai_addr, candidate->ai_addrlen,
                                 deadline);
    }
    ::freeaddrinfo(found);
    return fd;
}

// An X display as Xlib reads DISPLAY: "[host]:number[.screen]", local when the host is empty or
// "unix" (the abstract socket first, as Xlib tries it on Linux, then the socket file).
int connect_x(std::string_view display, Clock::time_point deadline) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos) return -1;
    std::string host(display.substr(0, colon));
    if (host.starts_with("tcp/")) host.erase(0, 4);
    const std::string_view rest = display.substr(colon + 1);
    const std::string number(rest.substr(0, rest.find('.')));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        const int fd = connect_local(path, true, deadline);
        return fd >= 0 ? fd : connect_local(path, false, deadline);
    }
    return connect_tcp(host, 6000 + std::atoi(number.c_str()), deadline);
}

// The X server answers a connection's greeting, with its setup, a refusal or a request for
// authentication: any of them shows that it is there.
bool x_server_answers(std::string_view display) {
    const auto deadline = Clock::now() + answer_limit;
    const Socket connection(connect_x(display, deadline));
    if (connection.get() < 0 || !wait_for(connection.get(), POLLOUT, deadline)) return false;
    // Little-endian, protocol 11.0, no authorization.
    const unsigned char greeting[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(connection.get(), greeting, sizeof greeting, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof greeting)) {
        return false;
    }
    unsigned char answer = 0;
    return wait_for(connection.get(), POLLIN, deadline) &&
           ::recv(connection.get(), &answer, 1, 0) == 1;
}

// A Wayland compositor speaks only when spoken to: taking the connection is all it shows.
bool wayland_compositor_listens(std::string_view name) {
    std::string path(name);
    if (!name.starts_with('/')) {
        const char* folder = std::getenv("XDG_RUNTIME_DIR");
        if (folder == nullptr || *folder == '\0') return false;
        path = std::string(folder) + "/" + path;
    }
    const Socket connection(connect_local(path, false, Clock::now() + answer_limit));
    return connection.get() >= 0;
}

std::optional<std::string_view> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return value;
}

}  // namespace

bool display_answers() {
    const auto wayland = variable("WAYLAND_DISPLAY");
    const auto x = variable("DISPLAY");
    if (!wayland && !x) return false;
    if (!descriptors_to_spare()) return false;
    if (wayland && wayland_compositor_listens(*wayland)) return true;
    return x && x_server_answers(*x);
}

#endif

}  // namespace limpa::gui
