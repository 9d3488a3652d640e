// The descriptor that a floppy or removable block device holds from the
// first request after a wait to the end of the pass: every blocking open has
// the kernel ask the drive about its medium (a command over USB, a poll of
// the floppy drive), so a pass opens the device once. None is held at a
// wait for the user: the last track of a pass, a failed request (which may
// be followed by a question) and every wait let it go, so the medium can be
// taken out the instant a prompt shows (while a descriptor is open the
// kernel keeps a USB drive's medium locked), and the next open sees
// another one.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "dos/dos.h"
#include "drives.h"

namespace {

// `fd` is taken with an exchange, so that the main flow and a fatal
// signal's handler never both close it.
struct HeldDevice {
    std::atomic<int> fd{-1};
    dev_t device = 0;
    bool writable = false;
    // Written through since the last flush: a device's write cache may
    // hold it back from the medium.
    std::atomic<bool> unflushed{false};
};

HeldDevice held[DRIVE_LETTERS];

// One fsync, which has sd flush the device's write cache (and send nothing
// where the device has none). Returns 0 or the errno.
int flush(HeldDevice &entry, int fd) {
    if (!entry.unflushed.exchange(false)) {
        return 0;
    }
    int done;
    do {
        done = fsync(fd);
    } while (done != 0 && errno == EINTR);
    return done == 0 ? 0 : errno;
}

// Returns 0, or the errno of flushing what was written through it.
int release(HeldDevice &entry) {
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

bool drive_track_ends_pass(const DriveLayout &layout,
                           const TrackRequest &request) {
    return request.head + 1u == layout.heads &&
           request.cylinder + 1u >= layout_cylinders(layout);
}

uint16_t drive_hold_open(Drive &drive, bool writes) {
    HeldDevice &entry = held[drive.letter - 'A'];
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
    drive.io_held = true;
    drive.direct = true;
    return 0;
}

uint16_t drive_let_go(const Drive &drive, uint16_t error) {
    if (error != 0) {
        release(held[drive.letter - 'A']);
    }
    return error;
}

uint16_t drive_after_track(const Drive &drive, const DriveLayout &layout,
                           const TrackRequest &request, uint16_t error) {
    if (error == 0 && drive_track_ends_pass(layout, request)) {
        release(held[drive.letter - 'A']);
    }
    return drive_let_go(drive, error);
}

void drive_note_unflushed(const Drive &drive) {
    held[drive.letter - 'A'].unflushed.store(true);
}

uint16_t drive_flush_held(const Drive &drive) {
    HeldDevice &entry = held[drive.letter - 'A'];
    int fd = entry.fd.load();
    if (fd < 0 || flush(entry, fd) == 0) {
        return 0;
    }
    return DOS_ERROR_WRITE_FAULT;
}

int drives_release_held(SyncFailure *failures, int capacity) {
    int failed = 0;
    for (int i = 0; i < DRIVE_LETTERS; ++i) {
        int error = release(held[i]);
        if (error != 0) {
            if (failed < capacity) {
                failures[failed] = {static_cast<char>('A' + i), error};
            }
            ++failed;
        }
    }
    images_release_held();
    return failed;
}
