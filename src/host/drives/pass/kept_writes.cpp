// Writes that image drives keep back from the file's storage: a written
// track is in the file at once, and one sync per diskette brings it all to
// storage before the program next waits for the user, ends, or finds
// another diskette in the drive. Each drive letter keeps a descriptor of
// the very file it wrote, so a file swapped in at the path meanwhile is
// never synced in its place (nor the written one forgotten); while the path
// still names that file, the drive's requests work on the kept descriptor.
// sync_at_waits.cpp runs the sync at the waits and on the way out. The kept
// descriptor lives in the letter's DriveSlot.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/host.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/pass/kept_writes.h"
#include "drives/pass/sync_at_waits.h"

namespace {

// Returns 0, or the errno of the sync (or of the close, which may be the
// first to report a failed write back).
int sync_and_close(int fd) {
    int error = sync_descriptor(fd);
    if (close(fd) != 0 && errno != EINTR && error == 0) {
        error = errno;
    }
    return error;
}

// The sync of a drive that finds another diskette: straight to the kept
// writes, fatal when one fails.
void sync_before_another_diskette() {
    SyncFailure failures[DRIVE_LETTERS];
    int failed = kept_writes_sync(failures, DRIVE_LETTERS);
    if (failed != 0) {
        drives_sync_failed(failures, failed);
    }
}

bool is_kept_object(const KeptWrite &entry, const struct stat &status) {
    return S_ISREG(status.st_mode) && status.st_dev == entry.device &&
           status.st_ino == entry.inode;
}

} // namespace

int kept_writes_sync(SyncFailure *failures, int capacity) {
    int failed = 0;
    for (int i = 0; i < DRIVE_LETTERS; ++i) {
        int fd = drive_slot_at(i).kept.fd.exchange(-1);
        if (fd < 0) {
            continue;
        }
        int error = sync_and_close(fd);
        if (error == 0) {
            continue;
        }
        if (failed < capacity) {
            failures[failed] = {static_cast<char>('A' + i), error};
        }
        ++failed;
    }
    return failed;
}

uint16_t drive_keep_write(const Drive &drive, int fd) {
    KeptWrite &entry = drive_slot(drive).kept;
    if (entry.fd.load() >= 0) {
        if (is_kept_object(entry, drive.status)) {
            return 0;
        }
        sync_before_another_diskette(); // drive_open did so on a swap
    }
    drives_register_sync();
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        // No descriptor to spare: this write is synced at once instead.
        int error = sync_descriptor(fd);
        return error == 0 ? 0 : host_error_from_errno(error);
    }
    entry.device = drive.status.st_dev;
    entry.inode = drive.status.st_ino;
    entry.fd.store(copy);
    return 0;
}

void drive_sync_kept(const Drive &drive) {
    int fd = drive_slot(drive).kept.fd.exchange(-1);
    if (fd < 0) {
        return;
    }
    int error = sync_and_close(fd);
    if (error != 0) {
        SyncFailure failure{drive.letter, error};
        drives_sync_failed(&failure, 1);
    }
}

bool drive_use_kept(Drive &drive) {
    const KeptWrite &entry = drive_slot(drive).kept;
    int fd = entry.fd.load();
    if (fd < 0) {
        return false;
    }
    struct stat now;
    if (stat(drive.path, &now) != 0 || !is_kept_object(entry, now)) {
        sync_before_another_diskette();
        return false;
    }
    drive.fd = fd;
    drive.fd_kept = true;
    drive.status = now;
    return true;
}
