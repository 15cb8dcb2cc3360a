// The real system calls behind the file layer's table.
#include "files/posix/system_calls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace limpa::detail {

SystemCalls real_system_calls() noexcept {
    return {
        .open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        .open_at = [](int folder, const char* path, int flags,
                      mode_t mode) { return ::openat(folder, path, flags, mode); },
        .make_temporary = ::mkostemp,
        .stat_at = ::fstatat,
        .fstat = [](int fd, struct stat* status) { return ::fstat(fd, status); },
        .stat_extended = ::statx,
        .read_link = ::readlinkat,
        .file_control = [](int fd, int command,
                           int argument) { return ::fcntl(fd, command, argument); },
        .read = ::read,
        .read_at = ::pread,
        .write = ::write,
        .lock = ::flock,
        .truncate = ::ftruncate,
        .seek = ::lseek,
        .fchmod = ::fchmod,
        .fchown = ::fchown,
        .list_attributes = ::flistxattr,
        .get_attribute = ::fgetxattr,
        .set_attribute = ::fsetxattr,
        .fsync = ::fsync,
        .close = ::close,
        .link_at = ::linkat,
        .rename_at = ::renameat,
        .unlink_at = ::unlinkat,
        .unlink = ::unlink,
    };
}

SystemCalls& system_calls() noexcept {
    static SystemCalls calls = real_system_calls();
    return calls;
}

}  // namespace limpa::detail
