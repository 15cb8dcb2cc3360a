// The real system calls behind the file layer's table.
#include "system_calls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace limpa::detail {

// Fills a table with the platform's own file calls; system_calls() builds one such table for the
// whole process and hands it out by reference.
SystemCalls real_system_calls() noexcept {
    // The C library's open is variadic, so a lambda fixes its three parameters. Entries must
    // follow the order in which SystemCalls declares its fields.
    return {
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .make_temporary = ::mkostemp,
        .stat = [](const char* path, struct stat* status) { return ::stat(path, status); },
        .fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); },
        .realpath = ::realpath,
        .read = ::read,
        .read_at = ::pread,
        .write = ::write,
        .lock = ::flock,
        .truncate = ::ftruncate,
        .fchmod = ::fchmod,
        .fchown = ::fchown,
        .list_attributes = ::llistxattr,
        .get_attribute = ::lgetxattr,
        .set_attribute = ::fsetxattr,
        .fsync = ::fsync,
        .close = ::close,
        .rename = ::rename,
        .unlink = ::unlink,
    };
}

// The reference is to the shared table itself, so an entry replaced through it stays replaced for
// later callers.
SystemCalls& system_calls() noexcept {
    // Initialised once, on the first call, even when several threads arrive together.
    static SystemCalls calls = real_system_calls();
    return calls;
}

}  // namespace limpa::detail
