// The system calls of the file layer, reached through one table so that tests can fail any of
// them on purpose.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace limpa::detail {

// A seam rather than a preloaded library: it sees exactly the calls of the file layer (not
// those of the test framework or the loader), mkostemp included, whose own open a preloaded
// library cannot reach, and it works in-process under the sanitizers.
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*open_at)(int folder, const char* path, int flags, mode_t mode);          // openat
    int (*make_temporary)(char* path_template, int flags);                         // mkostemp
    int (*stat_at)(int folder, const char* path, struct stat* status, int flags);  // fstatat
    int (*fstat)(int fd, struct stat* status);
    int (*stat_extended)(int folder, const char* path, int flags, unsigned mask,
                         struct statx* status);  // statx
    ssize_t (*read_link)(int folder, const char* path, char* target,
                         std::size_t size);                  // readlinkat
    int (*file_control)(int fd, int command, int argument);  // fcntl
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*read_at)(int fd, void* buffer, std::size_t size, off_t offset);  // pread
    ssize_t (*write)(int fd, const void* buffer, std::size_t size);
    ssize_t (*write_at)(int fd, const void* buffer, std::size_t size, off_t offset);  // pwrite
    int (*allocate)(int fd, off_t offset, off_t size);  // fallocate, its size changed
    int (*lock)(int fd, int operation);                 // flock
    int (*truncate)(int fd, off_t size);                // ftruncate
    off_t (*seek)(int fd, off_t offset, int whence);    // lseek
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    ssize_t (*list_attributes)(int fd, char* names, std::size_t size);  // flistxattr
    ssize_t (*get_attribute)(int fd, const char* name, void* value,
                             std::size_t size);  // fgetxattr
    int (*set_attribute)(int fd, const char* name, const void* value, std::size_t size,
                         int flags);  // fsetxattr
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*link_at)(int from_folder, const char* from, int to_folder, const char* to,
                   int flags);                                                           // linkat
    int (*rename_at)(int from_folder, const char* from, int to_folder, const char* to);  // renameat
    int (*unlink_at)(int folder, const char* path, int flags);                           // unlinkat
    int (*unlink)(const char* path);
};

// The system's own functions.
[[nodiscard]] SystemCalls real_system_calls() noexcept;

// The table in use; a test may replace entries and must restore them.
SystemCalls& system_calls() noexcept;

}  // namespace limpa::detail
