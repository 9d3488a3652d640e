// The one seam between the host's system calls and the tests that stand in
// for them. A binary linked with flopdup_syscall_seam has every call below,
// wherever it is made, wrapped at link time (-Wl,--wrap) and sent through
// `syscalls`, whose entries are the real calls until a test replaces one:
// the fault table (tests/faults), the stand-in for the kernel's block
// drivers (tests/host_drives), or a test that records or fails a sync. A
// replacement reaches the real call through `real_syscalls`; a test that
// replaces entries puts `syscalls = real_syscalls` back when it is done.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>

struct SyscallTable {
    // open(2) and the fortified __open_2 alike; `mode` is 0 unless the flags
    // create a file.
    int (*open)(const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, size_t count);
    ssize_t (*write)(int fd, const void *buffer, size_t count);
    ssize_t (*pread)(int fd, void *buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void *buffer, size_t count, off_t offset);
    int (*fstat)(int fd, struct stat *status);
    int (*stat)(const char *path, struct stat *status);
    int (*lstat)(const char *path, struct stat *status);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, off_t length);
    // Returns the error number itself, as posix_fallocate(3) does.
    int (*posix_fallocate)(int fd, off_t offset, off_t length);
    int (*unlink)(const char *path);
    int (*ppoll)(pollfd *fds, nfds_t count, const timespec *timeout,
                 const sigset_t *mask);
    int (*tcgetattr)(int fd, termios *mode);
    int (*tcsetattr)(int fd, int when, const termios *mode);
    int (*fstatvfs)(int fd, struct statvfs *status);
    // Every ioctl(2) the host makes passes one pointer, one unsigned long
    // or nothing: a word, whichever it is.
    int (*ioctl)(int fd, unsigned long request, void *argument);
};

// The real calls.
extern const SyscallTable real_syscalls;
// The calls the host makes now.
extern SyscallTable syscalls;
