// A removable block device other than the floppy driver and USB diskette
// drives (a card reader, a stick): whole-track O_DIRECT transfers by
// offset (the source pass reads several tracks a request, read_ahead.cpp),
// the medium's size from the device, write protection and an empty drive as
// the device reports them, one descriptor a pass (held by the request
// path, held_devices.cpp). Also the open step that USB diskette drives
// share (ufi_drive.cpp).
#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "drives/io/track_transfer.h"
#include "drives/kinds/block_drive.h"
#include "drives/kinds/kinds.h"

// The request path holds the device, opened with O_DIRECT, so that a track
// write never reads or touches its neighbours. A read-only device or medium
// is a write-protected diskette: the open refuses it (EROFS), or the device
// says so (BLKROGET, after blockdev --setro, or sd's reading of the
// write-protect tab).
uint16_t removable_open(Drive &drive, DriveAccess access) {
    int read_only = 0;
    if (access == ACCESS_WRITE &&
        ioctl(drive.io_fd, BLKROGET, &read_only) == 0 && read_only != 0) {
        return DOS_ERROR_WRITE_PROTECT;
    }
    return 0;
}

namespace {

// Any block device the kinds before it in kinds/kinds.h do not take: one
// that sysfs says is removable.
bool block_serves(const struct stat &status) {
    return S_ISBLK(status.st_mode);
}

// The size of the medium now in the device: 0 is an empty drive (what a
// drive without a diskette reports on an open without blocking). Returns
// 0, DOS_ERROR_NOT_READY for an empty drive, or the DOS error of asking the
// device.
uint16_t block_medium(Drive &drive, MediumFacts &facts) {
    uint64_t bytes = 0;
    if (ioctl(drive.io_fd, BLKGETSIZE64, &bytes) != 0) {
        return host_error_from_errno(errno);
    }
    if (bytes == 0) {
        return DOS_ERROR_NOT_READY;
    }
    facts.bytes = bytes;
    facts.limit = bytes;
    return 0;
}

// A removable device that is no diskette drive needs no low-level format,
// so nothing is written, and the write that follows shows whether the
// medium takes data. Returns 0.
uint16_t block_format(Drive &, const DriveLayout &, const TrackRequest &) {
    return 0;
}

} // namespace

// O_DIRECT writes reach the device, not necessarily its medium: the path
// flushes the device's write cache after the pass's last write (and when a
// pass cut short lets the device go), so that it is on the medium before
// the next prompt.
const DriveKindOps BLOCK_DRIVE = {
    .serves = block_serves,
    .held_device = true,
    .cached_writes = true,
    .reads_ahead = true,
    .open = removable_open,
    .medium = block_medium,
    .transfer = transfer_by_offset,
    .format = block_format,
};
