// DOS file services 3Ch to 42h, 56h (rename) and 68h (commit) over POSIX
// files. Creation never opens or
// truncates an existing file and never follows a link; files are private to
// their owner. A name that this run created opens and is deleted only while
// the file it created stands there: another one put in its place (a hard
// link to someone's file, a file made after ours was moved away) is never
// written or deleted. The DOS file pointer lives in the handle table, and
// reads and writes go to it with pread and pwrite. Get File Attributes (43h)
// has a file of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/host.h"
#include "created_files.h"
#include "dos/dos.h"
#include "file_handles.h"
#include "file_names.h"

namespace {

int fail_with_errno(int error_number) {
    host_set_error(host_error_from_errno(error_number));
    return 0;
}

// Enters a freshly opened descriptor in the handle table. Returns 1, or 0
// when no handle is left.
int enter_handle(int fd, int64_t size, uint16_t *handle) {
    uint16_t dos_handle = host_file_handle_new(fd, size);
    if (dos_handle == 0) {
        return 0;
    }
    *handle = dos_handle;
    return 1;
}

// DOS files have no holes: a write beyond the end allocates the clusters
// in between. The host does the same, so that a disk without room for a
// file that is sized by seeking and writing one byte says so at once,
// instead of at some later write into the hole. Returns 1, or 0 with the
// DOS error set.
int allocate_gap(HostFile &file) {
    struct stat status;
    if (fstat(file.fd, &status) != 0) {
        return fail_with_errno(errno);
    }
    file.size = status.st_size;
    if (file.position <= file.size) {
        return 1;
    }
    int error = posix_fallocate(file.fd, file.size, file.position - file.size);
    if (error != 0) {
        return fail_with_errno(error);
    }
    file.size = file.position;
    return 1;
}

} // namespace

// Returns 1 with the new handle, 0 on failure: DOS_ERROR_FILE_EXISTS when
// anything (a file, a directory, a link) already has the name.
int dos_create_file(const char *name, uint16_t attributes, uint16_t *handle) {
    host_service_entry();
    std::string path;
    if (!host_file_path(name, path)) {
        return 0;
    }
    if ((attributes & (DOS_ATTRIBUTE_VOLUME | DOS_ATTRIBUTE_DIRECTORY)) != 0) {
        host_set_error(DOS_ERROR_ACCESS_DENIED);
        return 0;
    }
    mode_t mode = (attributes & DOS_ATTRIBUTE_READ_ONLY) != 0 ? 0400 : 0600;
    int fd = open(path.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        host_file_error(path, errno);
        return 0;
    }
    // Without its identity the file could not be told from another put at
    // its name later: it goes again at once.
    struct stat status;
    if (fstat(fd, &status) != 0) {
        int error_number = errno;
        close(fd);
        unlink(path.c_str());
        return fail_with_errno(error_number);
    }
    host_created_file(path, status);
    return enter_handle(fd, 0, handle);
}

// Returns 1 with the handle, 0 on failure. Only regular files open; a link
// at the name is not followed. A name this run created opens only while its
// own file stands there (DOS_ERROR_ACCESS_DENIED otherwise).
int dos_open_file(const char *name, uint8_t access, uint16_t *handle) {
    host_service_entry();
    std::string path;
    if (!host_file_path(name, path)) {
        return 0;
    }
    int flags;
    switch (access & 0x07) {
    case DOS_ACCESS_READ:
        flags = O_RDONLY;
        break;
    case DOS_ACCESS_WRITE:
        flags = O_WRONLY;
        break;
    case DOS_ACCESS_READ_WRITE:
        flags = O_RDWR;
        break;
    default:
        host_set_error(DOS_ERROR_INVALID_ACCESS);
        return 0;
    }
    // Non-blocking until the file is known to be regular: a FIFO put at the
    // name must not hang the program.
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        host_file_error(path, errno);
        return 0;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        host_created_file_check(path, status) == CREATED_NOT_OURS ||
        fcntl(fd, F_SETFL, flags) != 0) {
        close(fd);
        host_set_error(DOS_ERROR_ACCESS_DENIED);
        return 0;
    }
    return enter_handle(fd, status.st_size, handle);
}

int dos_close_file(uint16_t handle) {
    host_service_entry();
    int fd = host_file_handle_close(handle);
    if (fd < 0) {
        return 0;
    }
    if (close(fd) != 0 && errno != EINTR) {
        return fail_with_errno(errno);
    }
    return 1;
}

// Returns 1 with the bytes read in `*done` (fewer than `count` only at the
// end of the file, or when an error follows some bytes); 0 when nothing
// could be read because of an error.
int dos_read_file(uint16_t handle, void *buffer, uint16_t count,
                  uint16_t *done) {
    host_service_entry();
    *done = 0;
    HostFile *file = host_file_of(handle);
    if (file == nullptr) {
        return 0;
    }
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint16_t total = 0;
    while (total < count) {
        ssize_t got = pread(file->fd, bytes + total, count - total,
                            file->position + total);
        if (got < 0 && errno == EINTR) {
            host_poll_signals();
            continue;
        }
        if (got < 0 && total == 0) {
            return fail_with_errno(errno);
        }
        if (got <= 0) {
            break;
        }
        total = static_cast<uint16_t>(total + got);
    }
    file->position += total;
    *done = total;
    return 1;
}

// Returns 1 with the bytes written in `*done`: fewer than `count` when the
// disk filled up after some of them, as DOS reports a full disk. Returns 0
// when nothing could be written (a full disk: DOS_ERROR_HANDLE_DISK_FULL).
// A count of 0 sets the file's length to the file pointer.
int dos_write_file(uint16_t handle, const void *buffer, uint16_t count,
                   uint16_t *done) {
    host_service_entry();
    *done = 0;
    HostFile *file = host_file_of(handle);
    if (file == nullptr) {
        return 0;
    }
    if (count == 0) {
        if (ftruncate(file->fd, file->position) != 0) {
            return fail_with_errno(errno);
        }
        file->size = file->position;
        return 1;
    }
    if (file->position > file->size && allocate_gap(*file) == 0) {
        return 0;
    }
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    uint16_t total = 0;
    while (total < count) {
        ssize_t put = pwrite(file->fd, bytes + total, count - total,
                             file->position + total);
        if (put < 0 && errno == EINTR) {
            host_poll_signals();
            continue;
        }
        if (put <= 0 && total == 0) {
            return fail_with_errno(put == 0 ? ENOSPC : errno);
        }
        if (put <= 0) {
            break;
        }
        total = static_cast<uint16_t>(total + put);
    }
    file->position += total;
    if (file->position > file->size) {
        file->size = file->position;
    }
    *done = total;
    return 1;
}

// Returns 1, or 0 with the DOS error: DOS_ERROR_ACCESS_DENIED for a name
// this run created where another file stands now, which is left alone.
int dos_delete_file(const char *name) {
    host_service_entry();
    std::string path;
    if (!host_file_path(name, path)) {
        return 0;
    }
    // What stands at a name this run created is looked at just before it is
    // deleted; POSIX has no deletion by descriptor to close that gap.
    struct stat status {};
    bool looked = lstat(path.c_str(), &status) == 0;
    int created = host_created_file_check(path, status);
    if (looked && created == CREATED_NOT_OURS) {
        host_created_file_forget(path);
        host_set_error(DOS_ERROR_ACCESS_DENIED);
        return 0;
    }
    if (unlink(path.c_str()) != 0) {
        int error_number = errno;
        // The program goes on as if it were gone; the user is told at the
        // end which file to delete. One already gone is no loss.
        // (A name the run created that cannot even be looked at is taken
        // for its file.)
        if (error_number != ENOENT && created != CREATED_UNKNOWN) {
            host_file_left_behind(path, error_number);
        }
        host_file_error(path, error_number);
        return 0;
    }
    host_created_file_forget(path);
    return 1;
}

// Returns 1 with the new position, 0 on failure (a position before the
// start of the file or beyond what 32 bits can count is refused and leaves
// the pointer where it was).
int dos_seek_file(uint16_t handle, uint8_t origin, int32_t offset,
                  uint32_t *position) {
    host_service_entry();
    HostFile *file = host_file_of(handle);
    if (file == nullptr) {
        return 0;
    }
    int64_t base;
    switch (origin) {
    case DOS_SEEK_START:
        base = 0;
        break;
    case DOS_SEEK_CURRENT:
        base = file->position;
        break;
    case DOS_SEEK_END: {
        struct stat status;
        if (fstat(file->fd, &status) != 0) {
            return fail_with_errno(errno);
        }
        file->size = status.st_size;
        base = file->size;
        break;
    }
    default:
        host_set_error(DOS_ERROR_INVALID_FUNCTION);
        return 0;
    }
    int64_t target = base + offset;
    if (target < 0) {
        return fail_with_errno(EINVAL);
    }
    if (target > static_cast<int64_t>(UINT32_MAX)) {
        return fail_with_errno(EOVERFLOW);
    }
    file->position = target;
    *position = static_cast<uint32_t>(target);
    return 1;
}

// Returns 1, or 0 with the DOS error. The new name's file, if any, is
// replaced by rename(2) in one step; a directory at the new name is refused
// (rename would replace an empty one). The old name must hold what this
// run created there, if it created a file of that name.
int dos_rename_file(const char *old_name, const char *new_name) {
    host_service_entry();
    std::string from;
    std::string to;
    if (!host_file_path(old_name, from) || !host_file_path(new_name, to)) {
        return 0;
    }
    struct stat status {};
    if (lstat(from.c_str(), &status) != 0) {
        host_file_error(from, errno);
        return 0;
    }
    struct stat target {};
    if (host_created_file_check(from, status) == CREATED_NOT_OURS ||
        !S_ISREG(status.st_mode) ||
        (lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode))) {
        host_set_error(DOS_ERROR_ACCESS_DENIED);
        return 0;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        host_file_error(to, errno);
        return 0;
    }
    host_created_file_forget(from);
    return 1;
}

int dos_commit_file(uint16_t handle) {
    host_service_entry();
    HostFile *file = host_file_of(handle);
    if (file == nullptr) {
        return 0;
    }
    while (fsync(file->fd) != 0) {
        if (errno != EINTR) {
            return fail_with_errno(errno);
        }
        host_poll_signals();
    }
    return 1;
}
