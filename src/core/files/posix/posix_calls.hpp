// What the POSIX file layer's files share: a failed call thrown with its action and path, calls
// made again after a signal, whole writes, and signals held back while a name is made.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "files/file_io.hpp"
#include "files/posix/system_calls.hpp"

namespace limpa::detail {

[[noreturn]] inline void throw_file_error(int error_number, std::string_view action,
                                          const std::string& path) {
    throw std::system_error(error_number, std::system_category(), about_file(action, path));
}

// A call made again for as long as a signal interrupts it; its result, or -1 with errno set.
template <typename Call>
auto retrying(Call call) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Writes all of `bytes`, going on after a short or interrupted write; returns how many were
// written, all of them unless a write failed (errno then set).
inline std::size_t write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = retrying([&] {
            return system_calls().write(fd, bytes.data() + written, bytes.size() - written);
        });
        if (count < 0) break;
        written += static_cast<std::size_t>(count);
    }
    return written;
}

// Holds back, on this thread, every signal that could stop the program, for the few calls that
// make or remove a temporary file's name together with telling the signal handler about it: the
// handler then finds both done or neither. The handler runs on this thread, so a signal that
// comes meanwhile waits here until the end of the scope.
class HeldSignals {
public:
    HeldSignals() noexcept {
        sigset_t all;
        sigfillset(&all);
        // Faults come from the program's own code and cannot wait.
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&all, fault);
        }
        pthread_sigmask(SIG_BLOCK, &all, &earlier_);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &earlier_, nullptr); }

private:
    sigset_t earlier_{};
};

}  // namespace limpa::detail
