// The wrapped system calls of the seam (syscall_seam.h): each goes to its
// entry of `syscalls`. The list of wrapped names is in tests/CMakeLists.txt.
#include "syscall_seam.h"

#include <fcntl.h>

#include <cstdarg>

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_close(int fd);
ssize_t __real_read(int fd, void *buffer, size_t count);
ssize_t __real_write(int fd, const void *buffer, size_t count);
ssize_t __real_pread(int fd, void *buffer, size_t count, off_t offset);
ssize_t __real_pwrite(int fd, const void *buffer, size_t count, off_t offset);
int __real_fstat(int fd, struct stat *status);
int __real_stat(const char *path, struct stat *status);
int __real_lstat(const char *path, struct stat *status);
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_posix_fallocate(int fd, off_t offset, off_t length);
int __real_unlink(const char *path);
int __real_ppoll(pollfd *fds, nfds_t count, const timespec *timeout,
                 const sigset_t *mask);
int __real_tcgetattr(int fd, termios *mode);
int __real_tcsetattr(int fd, int when, const termios *mode);
int __real_fstatvfs(int fd, struct statvfs *status);
int __real_ioctl(int fd, unsigned long request, ...);
}

namespace {

int real_open(const char *path, int flags, mode_t mode) {
    return __real_open(path, flags, mode);
}

int real_ioctl(int fd, unsigned long request, void *argument) {
    return __real_ioctl(fd, request, argument);
}

// Whether `flags` make open(2) take its third argument.
bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

// Constant-initialized: calls made before any constructor runs find it.
constexpr SyscallTable real_syscalls = {
    real_open,       __real_close,  __real_read,      __real_write,
    __real_pread,    __real_pwrite, __real_fstat,     __real_stat,
    __real_lstat,    __real_fsync,  __real_ftruncate, __real_posix_fallocate,
    __real_unlink,   __real_ppoll,  __real_tcgetattr, __real_tcsetattr,
    __real_fstatvfs, real_ioctl,
};

constinit SyscallTable syscalls = real_syscalls;

extern "C" {

int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, unsigned));
        va_end(arguments);
    }
    return syscalls.open(path, flags, mode);
}

int __wrap___open_2(const char *path, int flags) {
    return syscalls.open(path, flags, 0);
}

int __wrap_close(int fd) {
    return syscalls.close(fd);
}

ssize_t __wrap_read(int fd, void *buffer, size_t count) {
    return syscalls.read(fd, buffer, count);
}

ssize_t __wrap_write(int fd, const void *buffer, size_t count) {
    return syscalls.write(fd, buffer, count);
}

ssize_t __wrap_pread(int fd, void *buffer, size_t count, off_t offset) {
    return syscalls.pread(fd, buffer, count, offset);
}

ssize_t __wrap_pwrite(int fd, const void *buffer, size_t count, off_t offset) {
    return syscalls.pwrite(fd, buffer, count, offset);
}

int __wrap_fstat(int fd, struct stat *status) {
    return syscalls.fstat(fd, status);
}

int __wrap_stat(const char *path, struct stat *status) {
    return syscalls.stat(path, status);
}

int __wrap_lstat(const char *path, struct stat *status) {
    return syscalls.lstat(path, status);
}

int __wrap_fsync(int fd) {
    return syscalls.fsync(fd);
}

int __wrap_ftruncate(int fd, off_t length) {
    return syscalls.ftruncate(fd, length);
}

int __wrap_posix_fallocate(int fd, off_t offset, off_t length) {
    return syscalls.posix_fallocate(fd, offset, length);
}

int __wrap_unlink(const char *path) {
    return syscalls.unlink(path);
}

int __wrap_ppoll(pollfd *fds, nfds_t count, const timespec *timeout,
                 const sigset_t *mask) {
    return syscalls.ppoll(fds, count, timeout, mask);
}

int __wrap_tcgetattr(int fd, termios *mode) {
    return syscalls.tcgetattr(fd, mode);
}

int __wrap_tcsetattr(int fd, int when, const termios *mode) {
    return syscalls.tcsetattr(fd, when, mode);
}

int __wrap_fstatvfs(int fd, struct statvfs *status) {
    return syscalls.fstatvfs(fd, status);
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return syscalls.ioctl(fd, request, argument);
}

} // extern "C"
