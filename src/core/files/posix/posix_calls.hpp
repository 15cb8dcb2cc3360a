// What the POSIX file layer's files share: a failed call thrown with its action and path, calls
// made again after a signal, and whole writes.
#pragma once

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

}  // namespace limpa::detail
