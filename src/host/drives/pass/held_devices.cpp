// The descriptors a drive letter holds through a pass, taken and given back
// by the request path and the drive table alone, never by a kind; both live
// in the letter's DriveSlot.
//
// A kind with a held device (the floppy driver, a removable block device)
// keeps the device open from the first request after a wait to the end of
// the pass: every blocking open has the kernel ask the drive about its
// medium (a command over USB, a poll of the floppy drive), so a pass opens
// the device once. None is held at a wait for the user: the last track of
// a pass, a failed request (which may be followed by a question) and every
// wait let it go, so the medium can be taken out the instant a prompt shows
// (while a descriptor is open the kernel keeps a USB drive's medium
// locked), and the next open sees another one. Where the device's write
// cache may hold writes back, it is flushed before it is let go.
//
// A kind with a held file (the image drive) reads a pass's file through the
// one descriptor the first read or query opened, held until the next wait
// for the user; each request checks with a stat of the path that the file
// there is still that one.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/io/read_ahead.h"
#include "drives/pass/held_devices.h"
#include "drives/pass/sync_at_waits.h"

namespace {

// One fsync where something was written through `fd` since the last,
// which has sd flush the device's write cache (and send nothing where the
// device has none). Returns 0 or the errno.
int flush(HeldDescriptor &entry, int fd) {
    if (!entry.unflushed.exchange(false)) {
        return 0;
    }
    return sync_descriptor(fd);
}

// Returns 0, or the errno of flushing what was written through it.
int release(HeldDescriptor &entry) {
    entry.boot_known = false;
    int fd = entry.fd.exchange(-1);
    if (fd < 0) {
        entry.unflushed.store(false);
        return 0;
    }
    int error = flush(entry, fd);
    close(fd);
    return error;
}

} // namespace

uint16_t drive_take_held(Drive &drive, bool writes) {
    HeldDescriptor &entry = drive_slot(drive).held_device;
    int fd = entry.fd.load();
    if (fd >= 0 &&
        (entry.device != drive.status.st_rdev || (writes && !entry.writable))) {
        release(entry);
        fd = -1;
    }
    drive.io_reused = fd >= 0;
    if (fd < 0) {
        int flags = (writes ? O_RDWR : O_RDONLY) | O_DIRECT;
        uint16_t error = drive_open_medium(drive, flags, fd);
        if (error != 0) {
            return error;
        }
        entry.device = drive.status.st_rdev;
        entry.writable = writes;
        entry.fd.store(fd);
        drives_register_sync();
    }
    drive.io_fd = fd;
    drive.direct = true;
    return 0;
}

void drive_give_back_held(const Drive &drive) {
    read_ahead_drop(); // nothing it read is served once it is let go
    release(drive_slot(drive).held_device);
}

// The queries that begin a pass each ask for the medium's first sector;
// a USB drive answers each with a command of its own (on a diskette, a
// turn of it), for the same bytes. What one read while the device was held
// serves those after it until the device is let go (at the pass's end, a
// failure or a wait) or the drive is written.
bool drive_held_boot_sector(const Drive &drive, uint8_t *sector,
                            size_t &length) {
    const HeldDescriptor &entry = drive_slot(drive).held_device;
    if (!drive.ops->reads_ahead || !entry.boot_known ||
        entry.fd.load() != drive.io_fd) {
        return false;
    }
    std::memcpy(sector, entry.boot, entry.boot_length);
    length = entry.boot_length;
    return true;
}

void drive_keep_boot_sector(const Drive &drive, const uint8_t *sector,
                            size_t length) {
    HeldDescriptor &entry = drive_slot(drive).held_device;
    if (!drive.ops->reads_ahead || entry.fd.load() != drive.io_fd ||
        length > sizeof entry.boot) {
        return;
    }
    std::memcpy(entry.boot, sector, length);
    entry.boot_length = length;
    entry.boot_known = true;
}

void drive_forget_boot_sector(const Drive &drive) {
    drive_slot(drive).held_device.boot_known = false;
}

void drive_note_unflushed(const Drive &drive) {
    drive_slot(drive).held_device.unflushed.store(true);
}

uint16_t drive_flush_held(const Drive &drive) {
    HeldDescriptor &entry = drive_slot(drive).held_device;
    int fd = entry.fd.load();
    if (fd < 0 || flush(entry, fd) == 0) {
        return 0;
    }
    return DOS_ERROR_WRITE_FAULT;
}

void drive_hold_file(Drive &drive) {
    if (drive.fd_kept || drive.fd_held) {
        return;
    }
    HeldDescriptor &entry = drive_slot(drive).held_file;
    release(entry);
    entry.device = drive.status.st_dev;
    entry.inode = drive.status.st_ino;
    entry.fd.store(drive.fd);
    drive.fd_held = true;
    drives_register_sync(); // the waits let it go
}

bool drive_use_held_file(Drive &drive, const struct stat *now) {
    HeldDescriptor &entry = drive_slot(drive).held_file;
    int fd = entry.fd.load();
    if (fd < 0) {
        return false;
    }
    if (now == nullptr || now->st_dev != entry.device ||
        now->st_ino != entry.inode) {
        // Taken out, or another file: the request goes as for any other.
        release(entry);
        return false;
    }
    drive.fd = fd;
    drive.fd_held = true;
    drive.status = *now;
    return true;
}

int drives_release_held(SyncFailure *failures, int capacity) {
    int failed = 0;
    for (int i = 0; i < DRIVE_UNITS; ++i) {
        int error = release(drive_slot_at(i).held_device);
        if (error != 0) {
            if (failed < capacity) {
                failures[failed] = {static_cast<char>('A' + i), error};
            }
            ++failed;
        }
    }
    for (int i = 0; i < DRIVE_UNITS; ++i) {
        release(drive_slot_at(i).held_file);
    }
    return failed;
}
