// The one seam between the host's system calls (and the C library calls
// that read sysfs) and the tests that stand in for them. A binary linked
// with flopdup_syscall_seam has every call below, wherever it is made,
// wrapped at link time (-Wl,--wrap) and sent through `syscalls`, whose
// entries are the real calls until a test replaces one: the fault table
// (tests/system/faults), the stand-in for the kernel's block drivers and sysfs
// (tests/host/drives), or a test that records or fails a sync. A
// replacement reaches the real call through `real_syscalls`; a test that
// replaces entries puts `syscalls = real_syscalls` back when it is done.
#pragma once

#include <linux/aio_abi.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>

extern "C" {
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
int __real_access(const char *path, int mode);
FILE *__real_fopen(const char *path, const char *mode);
char *__real_realpath(const char *path, char *resolved);
long __real_syscall(long number, ...);
}
// The real open(2) and ioctl(2), which take their last argument variadic.
int seam_real_open(const char *path, int flags, mode_t mode);
int seam_real_ioctl(int fd, unsigned long request, void *argument);
// The kernel's asynchronous I/O calls, which the host makes through
// syscall(2) (the C library has no wrappers for them): the real calls.
long seam_real_io_setup(unsigned events, aio_context_t *context);
long seam_real_io_submit(aio_context_t context, long count, iocb **requests);
long seam_real_io_getevents(aio_context_t context, long least, long most,
                            io_event *events, timespec *timeout);

// Each entry is the real call unless it is named otherwise:
//   syscalls = SyscallTable{.open = my_open, .fsync = my_fsync};
struct SyscallTable {
    // open(2) and the fortified __open_2 alike; `mode` is 0 unless the flags
    // create a file.
    int (*open)(const char *path, int flags, mode_t mode) = seam_real_open;
    int (*close)(int fd) = __real_close;
    ssize_t (*read)(int fd, void *buffer, size_t count) = __real_read;
    ssize_t (*write)(int fd, const void *buffer, size_t count) = __real_write;
    ssize_t (*pread)(int fd, void *buffer, size_t count,
                     off_t offset) = __real_pread;
    ssize_t (*pwrite)(int fd, const void *buffer, size_t count,
                      off_t offset) = __real_pwrite;
    int (*fstat)(int fd, struct stat *status) = __real_fstat;
    int (*stat)(const char *path, struct stat *status) = __real_stat;
    int (*lstat)(const char *path, struct stat *status) = __real_lstat;
    int (*fsync)(int fd) = __real_fsync;
    int (*ftruncate)(int fd, off_t length) = __real_ftruncate;
    // Returns the error number itself, as posix_fallocate(3) does.
    int (*posix_fallocate)(int fd, off_t offset,
                           off_t length) = __real_posix_fallocate;
    int (*unlink)(const char *path) = __real_unlink;
    int (*ppoll)(pollfd *fds, nfds_t count, const timespec *timeout,
                 const sigset_t *mask) = __real_ppoll;
    int (*tcgetattr)(int fd, termios *mode) = __real_tcgetattr;
    int (*tcsetattr)(int fd, int when, const termios *mode) = __real_tcsetattr;
    int (*fstatvfs)(int fd, struct statvfs *status) = __real_fstatvfs;
    // Every ioctl(2) the host makes passes one pointer, one unsigned long
    // or nothing: a word, whichever it is.
    int (*ioctl)(int fd, unsigned long request,
                 void *argument) = seam_real_ioctl;
    int (*access)(const char *path, int mode) = __real_access;
    FILE *(*fopen)(const char *path, const char *mode) = __real_fopen;
    char *(*realpath)(const char *path, char *resolved) = __real_realpath;
    // syscall(2) of these numbers; every other number goes to the kernel.
    long (*io_setup)(unsigned events,
                     aio_context_t *context) = seam_real_io_setup;
    long (*io_submit)(aio_context_t context, long count,
                      iocb **requests) = seam_real_io_submit;
    long (*io_getevents)(aio_context_t context, long least, long most,
                         io_event *events,
                         timespec *timeout) = seam_real_io_getevents;
};

// The real calls.
extern const SyscallTable real_syscalls;
// The calls the host makes now.
extern SyscallTable syscalls;
