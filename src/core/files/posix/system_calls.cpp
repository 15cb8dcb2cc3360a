// The real system calls behind the file layer's table.
#include "files/posix/system_calls.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace limpa::detail {

namespace {

// Blocks reserved for the file's whole size, which becomes its size; a system without such a call
// says it does not support it, and the file is then written as it comes.
int allocate(int fd, off_t offset, off_t size) {
#if defined(__linux__)
    return ::fallocate(fd, 0, offset, size);
#else
    (void)fd;
    (void)offset;
    (void)size;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

}  // namespace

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
        .write_at = ::pwrite,
        .allocate = allocate,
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
