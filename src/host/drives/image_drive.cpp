// The image drive: a regular file stands for the diskette. The file at the
// path at the first request after a wait for Return is the diskette in the
// drive until the next such wait; a request that finds another file there
// meanwhile fails as a changed diskette does. A file without any write
// permission bit is a write-protected diskette (also for root, who could
// write it anyway). The file a pass reads is opened once for the pass and
// held until the next wait for the user; each request checks with a stat of
// the path that the file there is still that one.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

constexpr int LETTERS = 26;

// The image file each letter's pass reads through. `fd` is taken with an
// exchange, so that the main flow and a fatal signal's handler never both
// close it.
struct HeldImage {
    std::atomic<int> fd{-1};
    dev_t device = 0;
    ino_t inode = 0;
};

HeldImage held_images[LETTERS];

void let_go(HeldImage &entry) {
    int fd = entry.fd.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
}

// Keeps the request's descriptor of the file for the rest of the pass.
void hold_for_pass(Drive &drive) {
    if (drive.fd_kept || drive.fd_held) {
        return;
    }
    HeldImage &entry = held_images[drive.letter - 'A'];
    let_go(entry);
    entry.device = drive.status.st_dev;
    entry.inode = drive.status.st_ino;
    entry.fd.store(drive.fd);
    drive.fd_held = true;
    drives_register_sync(); // the waits let it go
}

bool write_protected(const Drive &drive) {
    return (drive.status.st_mode & 0222) == 0;
}

// Holds the drive to the file found first since the last wait for Return.
// Returns 0, or 34 when another file stands at the path now.
uint16_t keep_to_first_file(const Drive &drive) {
    MediumMemory &memory = drive_medium_memory(drive);
    if (!memory.pinned) {
        memory.pinned = true;
        memory.device = drive.status.st_dev;
        memory.inode = drive.status.st_ino;
        return 0;
    }
    if (memory.device != drive.status.st_dev ||
        memory.inode != drive.status.st_ino) {
        return DOS_ERROR_WRONG_DISK;
    }
    return 0;
}

uint16_t image_open(Drive &drive, DriveAccess access) {
    if (drive.fd < 0) {
        return DOS_ERROR_NOT_READY;
    }
    uint16_t error = keep_to_first_file(drive);
    if (error != 0) {
        return error;
    }
    if (access != ACCESS_WRITE || drive.fd_kept) {
        // The kept descriptor is already open for writing on this file.
        if (access == ACCESS_WRITE && write_protected(drive)) {
            return DOS_ERROR_WRITE_PROTECT;
        }
        if (access != ACCESS_WRITE) {
            hold_for_pass(drive);
        }
        drive.io_fd = drive.fd;
        return 0;
    }
    if (write_protected(drive)) {
        return DOS_ERROR_WRITE_PROTECT;
    }
    return drive_open_medium(drive, O_RDWR, drive.io_fd);
}

// The file's size; an empty file is a diskette of unknown media. Writing
// lays tracks out, so no track lies past an end.
uint16_t image_medium(Drive &drive, MediumFacts &facts) {
    facts.bytes = static_cast<uint64_t>(drive.status.st_size);
    facts.limit = NO_MEDIUM_LIMIT;
    return 0;
}

// Formatting cylinder 0, head 0 lays the whole medium out anew, so the file
// takes the length of the layout's medium first.
uint16_t image_transfer(Drive &drive, uint8_t minor, const DriveLayout &layout,
                        const TrackRequest &request, uint8_t *buffer) {
    if (minor == IOCTL_FORMAT_TRACK && request.cylinder == 0 &&
        request.head == 0 &&
        ftruncate(drive.io_fd, static_cast<off_t>(layout.total_sectors) *
                                   layout.sector_size) != 0) {
        return host_error_from_errno(errno);
    }
    return transfer_by_offset(drive, minor, layout, request, buffer);
}

// The drive keeps the write back from the file's storage until the next
// wait for the user (drive_keep_write), so that a copy syncs each diskette
// once rather than each track. The data is in the file at once, and the
// kept descriptor follows the file, so a diskette swapped at the prompt
// loses nothing.
uint16_t image_after_write(Drive &drive, uint8_t, const DriveLayout &,
                           const TrackRequest &) {
    return drive_keep_write(drive, drive.io_fd);
}

} // namespace

bool image_use_held(Drive &drive, const struct stat *now) {
    HeldImage &entry = held_images[drive.letter - 'A'];
    int fd = entry.fd.load();
    if (fd < 0) {
        return false;
    }
    if (now == nullptr || now->st_dev != entry.device ||
        now->st_ino != entry.inode) {
        // Taken out, or another file: the request goes as for any other.
        let_go(entry);
        return false;
    }
    drive.fd = fd;
    drive.fd_held = true;
    drive.status = *now;
    return true;
}

void images_release_held() {
    for (HeldImage &entry : held_images) {
        let_go(entry);
    }
}

const DriveKindOps IMAGE_DRIVE = {image_open,     image_medium,
                                  image_transfer, image_after_write,
                                  nullptr,        nullptr};
