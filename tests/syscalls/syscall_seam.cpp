// The wrapped system calls of the seam (syscall_seam.h): each goes to its
// entry of `syscalls`. The list of wrapped names is in tests/CMakeLists.txt.
#include "syscall_seam.h"

#include <fcntl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdarg>

extern "C" {
// Routes the program's system calls through one table of function pointers, so that a call can be
// answered by something other than the kernel. With the linker's wrap option, a call to a name
// such as open arrives at __wrap_open, which forwards it to the matching entry of syscalls, while
// __real_open still names the library's function. The seam_real_ functions lead back to the real
// calls and give the variadic ones a fixed signature that a table entry can have. The table is
// shared by the whole process, so a changed entry affects every later call until it is put back.
int __real_open(const char *path, int flags, ...);
int __real_ioctl(int fd, unsigned long request, ...);
}

namespace {

// Whether `flags` make open(2) take its third argument.
bool takes_mode(int flags) {
    // O_TMPFILE contains the O_DIRECTORY bit on Linux, so the whole mask is compared; a plain
    // O_DIRECTORY open would otherwise seem to carry a mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

int seam_real_open(const char *path, int flags, mode_t mode) {
    // The mode is passed on in every case; open ignores it unless the flags ask for it.
    return __real_open(path, flags, mode);
}

int seam_real_ioctl(int fd, unsigned long request, void *argument) {
    return __real_ioctl(fd, request, argument);
}

long seam_real_io_setup(unsigned events, aio_context_t *context) {
    // Goes to __real_syscall, because a plain syscall here would come back through __wrap_syscall
    // and the table without end.
    return __real_syscall(SYS_io_setup, events, context);
}

long seam_real_io_submit(aio_context_t context, long count, iocb **requests) {
    return __real_syscall(SYS_io_submit, context, count, requests);
}

long seam_real_io_getevents(aio_context_t context, long least, long most,
                            io_event *events, timespec *timeout) {
    return __real_syscall(SYS_io_getevents, context, least, most, events,
                          timeout);
}

// Constant-initialized: calls made before any constructor runs find them.
constexpr SyscallTable real_syscalls{};
// A modifiable copy: real_syscalls itself stays constant and can be assigned back to undo replaced
// entries.
constinit SyscallTable syscalls = real_syscalls;

extern "C" {

int __wrap_open(const char *path, int flags, ...) {
    // Reading an argument the caller did not pass is undefined, so the mode stays 0 unless the
    // flags call for one: O_RDONLY gives 0, O_WRONLY | O_CREAT with 0644 gives 0644.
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
    // The fortified form of open without a mode argument, so 0 stands in and both forms reach the
    // same entry.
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
    // Unlike its neighbours, posix_fallocate returns the error number itself and does not set
    // errno; a replacement entry must do the same.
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
    // Taken as a pointer whatever the request is, so a replacement must look at the request before
    // it uses the argument.
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return syscalls.ioctl(fd, request, argument);
}

int __wrap_access(const char *path, int mode) {
    return syscalls.access(path, mode);
}

FILE *__wrap_fopen(const char *path, const char *mode) {
    // Has its own entry because the open that the C library does inside fopen does not pass
    // through __wrap_open.
    return syscalls.fopen(path, mode);
}

char *__wrap_realpath(const char *path, char *resolved) {
    // When resolved is null, the caller frees the result, so a replacement must then return memory
    // from malloc.
    return syscalls.realpath(path, resolved);
}

// realpath as a build with _FORTIFY_SOURCE calls it, into the same seam.
char *__wrap___realpath_chk(const char *path, char *resolved,
                            size_t resolved_length) {
    (void)resolved_length;
    return syscalls.realpath(path, resolved);
}

// The host makes no system call through syscall(2) but these: each number
// reads just the arguments it takes. Any other is refused (ENOSYS), so that
// a new one is seen at once and given its entry.
long __wrap_syscall(long number, ...) {
    va_list arguments;
    va_start(arguments, number);
    long done = -1;
    switch (number) {
    case SYS_io_setup: {
        // The arguments must be read in the caller's order and with these exact types; a wrong
        // width could garble this value and those after it.
        auto events = va_arg(arguments, unsigned);
        auto *context = va_arg(arguments, aio_context_t *);
        done = syscalls.io_setup(events, context);
        break;
    }
    case SYS_io_submit: {
        auto context = va_arg(arguments, aio_context_t);
        auto count = va_arg(arguments, long);
        auto **requests = va_arg(arguments, iocb **);
        done = syscalls.io_submit(context, count, requests);
        break;
    }
    case SYS_io_getevents: {
        auto context = va_arg(arguments, aio_context_t);
        auto least = va_arg(arguments, long);
        auto most = va_arg(arguments, long);
        auto *events = va_arg(arguments, io_event *);
        auto *timeout = va_arg(arguments, timespec *);
        done = syscalls.io_getevents(context, least, most, events, timeout);
        break;
    }
    default:
        // Together with the initial -1 this looks to the caller like a kernel that lacks the call.
        errno = ENOSYS;
        break;
    }
    va_end(arguments);
    return done;
}

} // extern "C"
