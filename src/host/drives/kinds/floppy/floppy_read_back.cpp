// The read-back of a written track on the floppy driver, from the diskette
// and of that track alone. The driver reads from the first sector asked to
// the end of the cylinder, so a plain read of head 0 also reads head 1's
// old sectors, a revolution for nothing. Under a geometry of one head the
// same cylinder ends with head 0: the read-back sets that geometry for the
// one read and puts the diskette's own back at once. While it is set, the
// driver takes the diskette for half its size; a way out in between (the
// exit paths, a fatal signal) puts the geometry back too, and after a
// SIGKILL the next run's first request finds a geometry that does not
// agree with the diskette's layout and sets the right one.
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
#include "drives/media/disk_geometry.h"
#include "floppy_read_back.h"

namespace {

// The diskette's own geometry while a one-head one is set, with the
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

bool floppy_reads_head_alone(const floppy_struct &geometry,
                             const TrackRequest &request) {
    return geometry.head == 2 && request.head == 0 &&
           (geometry.stretch & FD_SWAPSIDES) == 0;
}

uint16_t floppy_read_head_alone(Drive &drive, const floppy_struct &geometry,
                                const DriveLayout &layout,
                                const TrackRequest &request, uint8_t *buffer,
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
    if (ioctl(control, FDFLUSH) != 0) {
        int error = errno;
        close(control);
        return host_error_from_errno(error);
    }
    floppy_struct one_head = geometry;
    one_head.head = 1;
    one_head.size = geometry.sect * geometry.track;
    window.geometry = geometry;
    window.fd.store(control);
    if (ioctl(control, FDSETPRM, &one_head) != 0) {
        int error = errno;
        uint16_t restored = put_back();
        put_back_done = restored == 0;
        return host_error_from_errno(error);
    }
    // Head 0 of the cylinder is the one-head geometry's track `cylinder`.
    DriveLayout one_layout = layout;
    one_layout.heads = 1;
    one_layout.total_sectors =
        static_cast<uint32_t>(layout.sectors) * layout_cylinders(layout);
    TrackRequest one_track = request;
    one_track.head = 0;
    uint16_t error = transfer_by_offset(drive, IOCTL_VERIFY_TRACK, one_layout,
                                        one_track, buffer);
    uint16_t restored = put_back();
    put_back_done = restored == 0;
    return error != 0 ? error : restored;
}
