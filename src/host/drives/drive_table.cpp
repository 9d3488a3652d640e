// The drive table: which kind of drive a letter's path is at the moment of
// a request (and so which kind's steps serve it), the one open object a
// request works on, and every letter's DriveSlot, all the host knows of
// the letter between requests: its own parts are the layout the drive has
// installed and what the letter remembers of its medium until the next
// wait for Return; the other parts belong to the files drive_table.h names
// beside them. It also keeps every letter's room for each kind's memory,
// whose types only the kinds know. The kinds themselves live in kinds/.
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drive_test_hooks.h"
#include "drives/kinds/image_source.h"
#include "drives/kinds/kinds.h"
#include "drives/pass/held_devices.h"
#include "drives/pass/kept_writes.h"
#include "drives/pass/sync_at_waits.h"

namespace {

// Every letter's state between requests (drive_table.h says which file
// owns which part), and its rooms for the kinds' memories; nothing else in
// the drives keeps anything per letter.
DriveSlot slots[DRIVE_UNITS];
KindRoom kind_rooms[DRIVE_UNITS][DRIVE_KIND_COUNT];

// The first kind, in the order of kinds/kinds.h, that serves the object;
// null for one that no kind serves (a character device, a FIFO, a socket:
// no disk at all).
const DriveKindOps *kind_of(const struct stat &status) {
    for (const DriveKindOps *kind : DRIVE_KINDS) {
        if (kind->serves(status)) {
            return kind;
        }
    }
    return nullptr;
}

// At every wait: the user may unplug a drive and plug in another, which
// the kernel may give the same device number.
void forget_block_kinds() {
    for (DriveSlot &slot : slots) {
        slot.block_kind.known = false;
    }
}

// The kind of a block device, asked of sysfs once between two waits: the
// kind cannot change while the program makes its requests, and every
// track's request would otherwise look it up again.
const DriveKindOps *block_kind_of(DriveSlot &slot, const struct stat &status) {
    KnownKind &known = slot.block_kind;
    if (!known.known || known.device != status.st_rdev) {
        host_before_waits(forget_block_kinds);
        known.ops = kind_of(status);
        known.device = status.st_rdev;
        known.known = true;
    }
    return known.ops;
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

uint16_t drive_open(uint16_t drive, Drive &out) {
    out = Drive{};
    out.fd = -1;
    out.io_fd = -1;
    if (drive < 1 || drive > DRIVE_UNITS) {
        return DOS_ERROR_INVALID_DRIVE;
    }
    char letter = static_cast<char>('A' + drive - 1);
    bool image_file = drive == IMAGE_FILE_DRIVE;
    const char *path =
        image_file ? image_source_path() : host_drive_path(letter);
    if (path == nullptr || *path == '\0') {
        return DOS_ERROR_INVALID_DRIVE;
    }
    out.letter = letter;
    out.path = path;
    const DriveSlot &slot = slots[drive - 1];
    out.installed = slot.layout_installed ? &slot.layout : nullptr;
    if (drive_use_kept(out)) {
        out.ops = &IMAGE_DRIVE;
        return 0;
    }
    // The device of a kind with a held device is opened by the request
    // path alone (held_devices.cpp), not here. The image file's unit is an
    // image drive or none: what stands at its path is never served as a
    // device or a directory.
    struct stat found;
    bool stated = stat(path, &found) == 0;
    if (stated && S_ISBLK(found.st_mode) && !image_file) {
        const DriveKindOps *ops = block_kind_of(slots[drive - 1], found);
        if (ops != nullptr && ops->held_device) {
            out.status = found;
            out.ops = ops;
            return 0;
        }
    }
    // The image file a pass reads is opened once for the pass; the stat
    // above is its check that no other file has taken the path.
    if (drive_use_held_file(out, stated && S_ISREG(found.st_mode) ? &found
                                                                  : nullptr)) {
        out.ops = &IMAGE_DRIVE;
        return 0;
    }
    // Non-blocking, so that a drive without a medium opens too.
    out.fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (out.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            // Nothing at the path: an image drive without its diskette.
            out.ops = &IMAGE_DRIVE;
            return 0;
        }
        return host_error_from_errno(errno);
    }
    if (fstat(out.fd, &out.status) != 0) {
        uint16_t error = host_error_from_errno(errno);
        drive_close(out);
        return error;
    }
    out.ops = !image_file                   ? kind_of(out.status)
              : S_ISREG(out.status.st_mode) ? &IMAGE_DRIVE
                                            : nullptr;
    return 0;
}

void drive_close(Drive &drive) {
    if (drive.ops != nullptr && drive.ops->close != nullptr) {
        drive.ops->close(drive);
    }
    if (drive.fd >= 0 && !drive.fd_kept && !drive.fd_held) {
        close(drive.fd);
    }
    drive.fd = -1;
    drive.io_fd = -1;
    drive.fd_kept = false;
    drive.fd_held = false;
}

void drive_install_layout(const Drive &drive, const DriveLayout &layout) {
    DriveSlot &slot = drive_slot(drive);
    slot.layout = layout;
    slot.layout_installed = true;
}

int drive_reopen(const Drive &drive, int flags) {
    if (drive.status.st_mode == 0) {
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

uint16_t drive_open_medium(const Drive &drive, int flags, int &fd) {
    fd = drive_reopen(drive, flags);
    if (fd >= 0) {
        return 0;
    }
    bool writing = (flags & O_ACCMODE) != O_RDONLY;
    return host_error_from_errno(
        errno, writing ? HOST_CALL_MEDIUM_OPEN_FOR_WRITING : HOST_CALL_ANY);
}

namespace {

MediumMemory &medium_memory(const Drive &drive) {
    DriveSlot &slot = drive_slot(drive);
    // A wait for Return since the memory was made: the user may have put
    // another diskette in, so it starts afresh.
    if (slot.medium_wait != host_return_waits()) {
        slot.medium_wait = host_return_waits();
        slot.medium = MediumMemory{};
    }
    return slot.medium;
}

} // namespace

const MediumMemory &drive_medium_memory(const Drive &drive) {
    return medium_memory(drive);
}

void drive_note_medium(const Drive &drive, bool fixed) {
    MediumMemory &memory = medium_memory(drive);
    memory.checked = true;
    memory.fixed = fixed;
}

bool drive_pin_medium(const Drive &drive) {
    MediumMemory &memory = medium_memory(drive);
    if (!memory.pinned) {
        memory.pinned = true;
        memory.device = drive.status.st_dev;
        memory.inode = drive.status.st_ino;
        return true;
    }
    return memory.device == drive.status.st_dev &&
           memory.inode == drive.status.st_ino;
}

KindRoom &drive_kind_room(const Drive &drive) {
    size_t kind = 0;
    while (kind + 1 < DRIVE_KIND_COUNT && DRIVE_KINDS[kind] != drive.ops) {
        ++kind;
    }
    return kind_rooms[drive.letter - 'A'][kind];
}

DriveSlot &drive_slot(const Drive &drive) {
    return slots[drive.letter - 'A'];
}

DriveSlot &drive_slot_at(int index) {
    return slots[index];
}

void drive_forget_unit(int index) {
    DriveSlot &slot = slots[index];
    slot.layout_installed = false;
    slot.layout = DriveLayout{};
    slot.medium = MediumMemory{};
    slot.medium_wait = host_return_waits();
}

void host_test_reset_drives() {
    // What is open is closed first, what was kept back or written through
    // a device's cache synced on the way.
    SyncFailure failures[DRIVE_UNITS];
    drives_release_held(failures, DRIVE_UNITS);
    kept_writes_sync(failures, DRIVE_UNITS);
    for (DriveSlot &slot : slots) {
        std::destroy_at(&slot);
        std::construct_at(&slot);
    }
    for (auto &rooms : kind_rooms) {
        for (KindRoom &room : rooms) {
            room.made = false;
        }
    }
}
