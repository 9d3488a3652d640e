// Reads of part of a cylinder on the floppy driver. The driver reads from
// the first sector asked to the end of the cylinder, so a plain read of
// head 0 also reads head 1, and a read of the first sectors of a track
// reads all the rest of it: a revolution for nothing. Under a geometry of
// one head the cylinder ends with head 0, and under one of k sectors with
// sector k: the read sets such a geometry for the one read and puts the
// diskette's own back at once. While it is set, the driver takes the
// diskette for smaller than it is; a way out in between (the exit paths, a
// fatal signal) puts the geometry back too, and after a SIGKILL the next
// run's first request finds a geometry that does not agree with the
// diskette's layout and sets the right one.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/io/track_transfer.h"
#include "floppy_read_back.h"

namespace {

constexpr uint64_t FLOPPY_PART_SECTOR_BYTES = 512;

// The diskette's own geometry while a part one is set, with the
// descriptor it is put back through; `fd` is taken with an exchange, so that
// the main flow and a fatal signal's handler never both put it back.
struct OneHeadWindow {
    std::atomic<int> fd{-1};
    floppy_struct geometry{};
};
OneHeadWindow window;

// Async-signal-safe: an ioctl and a close.
void put_back_on_exit() {
    int fd = window.fd.exchange(-1);
    if (fd >= 0) {
        ioctl(fd, FDSETPRM, &window.geometry);
        close(fd);
    }
}

// Puts the diskette's geometry back. Returns 0 or the DOS error.
uint16_t put_back() {
    int fd = window.fd.exchange(-1);
    if (fd < 0) {
        return 0; // already put back on the way out
    }
    int done = ioctl(fd, FDSETPRM, &window.geometry);
    int error = errno;
    close(fd);
    return done == 0 ? 0 : host_error_from_errno(error);
}

} // namespace

floppy_struct floppy_part_geometry(const floppy_struct &own, uint16_t sectors,
                                   uint16_t head) {
    floppy_struct part = own;
    part.sect = sectors;
    part.head = head == 0 ? 1 : own.head;
    part.size = unsigned{sectors} * part.head * own.track;
    return part;
}

uint64_t floppy_part_offset(const floppy_struct &part, uint16_t cylinder,
                            uint16_t head, uint16_t index) {
    uint64_t track =
        uint64_t{cylinder} * part.head + (part.head == 1 ? 0 : head);
    return (track * part.sect + index) * FLOPPY_PART_SECTOR_BYTES;
}

bool floppy_reads_head_alone(const floppy_struct &own, uint16_t head) {
    return own.head == 2 && head == 0 && (own.stretch & FD_SWAPSIDES) == 0;
}

uint16_t floppy_read_under(Drive &drive, const floppy_struct &own,
                           const floppy_struct &part, bool flush_first,
                           uint8_t *buffer, size_t length, uint64_t offset,
                           bool &put_back_done) {
    put_back_done = false;
    host_on_any_exit(put_back_on_exit);
    // FDSETPRM and FDFLUSH need a descriptor open for writing; one opened
    // without blocking, which write protection does not prevent.
    int control = drive_reopen(drive, O_RDWR | O_NONBLOCK);
    if (control < 0) {
        return host_error_from_errno(errno);
    }
    // The driver's track buffer may hold what was written: emptied, so the
    // read comes from the diskette.
    if (flush_first && ioctl(control, FDFLUSH) != 0) {
        int error = errno;
        close(control);
        return host_error_from_errno(error);
    }
    window.geometry = own;
    window.fd.store(control);
    if (ioctl(control, FDSETPRM, &part) != 0) {
        int error = errno;
        uint16_t restored = put_back();
        put_back_done = restored == 0;
        return host_error_from_errno(error);
    }
    uint16_t error = drive_read_medium(drive, buffer, length, offset);
    uint16_t restored = put_back();
    put_back_done = restored == 0;
    return error != 0 ? error : restored;
}
