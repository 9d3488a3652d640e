// The drive table: which kind of drive a letter's path is at the moment of
// a request, the one open object a request works on, and the layout each
// drive has installed. The kinds themselves live in their own files.
#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drive_test_hooks.h"
#include "drives.h"

namespace {

constexpr int LETTERS = 26;
constexpr unsigned FLOPPY_MAJOR = 2;

struct InstalledLayouts {
    bool present[LETTERS];
    DriveLayout layout[LETTERS];
};

// The layouts live for the run, as a DOS driver keeps what it was given
// until it is given something else; a diskette change does not reset them.
InstalledLayouts installed_layouts;

DriveKind kind_of(const struct stat &status) {
    if (S_ISREG(status.st_mode)) {
        return DRIVE_IMAGE;
    }
    if (S_ISDIR(status.st_mode)) {
        return DRIVE_FIXED;
    }
    if (S_ISBLK(status.st_mode)) {
        if (major(status.st_rdev) == FLOPPY_MAJOR) {
            return DRIVE_FLOPPY;
        }
        return block_device_removable(status) ? DRIVE_BLOCK : DRIVE_FIXED;
    }
    return DRIVE_OTHER;
}

bool same_object(const struct stat &a, const struct stat &b) {
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
        return false;
    }
    if (S_ISBLK(a.st_mode)) {
        return a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

// Returns 1 with `out` filled, or 0 with the DOS error set: 15 for a drive
// number or letter without a mapping, the open's error otherwise. Writes
// kept back for another diskette than the one found are synced first.
int drive_open(uint16_t drive, Drive &out) {
    out = Drive{};
    out.fd = -1;
    if (drive < 1 || drive > LETTERS) {
        host_set_error(DOS_ERROR_INVALID_DRIVE);
        return 0;
    }
    char letter = static_cast<char>('A' + drive - 1);
    const char *path = host_drive_path(letter);
    if (path == nullptr || *path == '\0') {
        host_set_error(DOS_ERROR_INVALID_DRIVE);
        return 0;
    }
    out.letter = letter;
    out.path = path;
    out.installed = installed_layouts.present[drive - 1]
                        ? &installed_layouts.layout[drive - 1]
                        : nullptr;
    if (drive_use_kept(out)) {
        out.kind = DRIVE_IMAGE;
        return 1;
    }
    // Non-blocking, so that a floppy drive without a diskette opens too; the
    // kinds open again where they need the driver's own checks.
    out.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (out.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            // Nothing at the path: an image drive without its diskette.
            out.kind = DRIVE_IMAGE;
            return 1;
        }
        host_set_error(host_error_from_errno(errno));
        return 0;
    }
    if (fstat(out.fd, &out.status) != 0) {
        host_set_error(host_error_from_errno(errno));
        drive_close(out);
        return 0;
    }
    out.kind = kind_of(out.status);
    return 1;
}

void drive_close(Drive &drive) {
    if (drive.fd >= 0 && !drive.fd_kept) {
        close(drive.fd);
    }
    drive.fd = -1;
    drive.fd_kept = false;
}

void drive_install_layout(const Drive &drive, const DriveLayout &layout) {
    int index = drive.letter - 'A';
    installed_layouts.layout[index] = layout;
    installed_layouts.present[index] = true;
}

int drive_reopen(const Drive &drive, int flags) {
    if (drive.fd < 0) {
        errno = ENOMEDIUM;
        return -1;
    }
    int fd = open(drive.path, flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            errno = ENOMEDIUM; // taken out during the request
        }
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (!same_object(status, drive.status)) {
        // Another diskette went in while the request ran: the one the
        // request began with is no longer there.
        close(fd);
        errno = ENOMEDIUM;
        return -1;
    }
    return fd;
}

int drive_open_medium(const Drive &drive, int flags) {
    int fd = drive_reopen(drive, flags);
    if (fd >= 0) {
        return fd;
    }
    bool writing = (flags & O_ACCMODE) != O_RDONLY;
    if (writing && (errno == EACCES || errno == EPERM || errno == EROFS ||
                    errno == ETXTBSY)) {
        host_set_error(DOS_ERROR_WRITE_PROTECT);
    } else {
        host_set_error(host_error_from_errno(errno));
    }
    return -1;
}

void host_test_forget_drive_layouts() {
    installed_layouts = InstalledLayouts{};
}
