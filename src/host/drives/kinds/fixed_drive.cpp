// A fixed disk: a directory mapping or a non-removable block device. It
// answers Get Device Parameters as a hard disk would, so that the copier
// can tell it apart and refuse it, and it refuses everything else: nothing
// is ever read from it as tracks, and nothing is ever written to it.
#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "drives/io/device_facts.h"
#include "drives/kinds/kinds.h"

namespace {

// A directory, and a block device that sysfs does not say is removable
// (the floppy driver's devices are taken before it, kinds/kinds.h).
bool fixed_serves(const struct stat &status) {
    return S_ISDIR(status.st_mode) ||
           (S_ISBLK(status.st_mode) && !block_device_removable(status));
}

// Only its parameters are ever asked for: the request path refuses it
// every track request and format before this step. Returns 0, or
// DOS_ERROR_ACCESS_DENIED for any other access.
uint16_t fixed_open(Drive &drive, DriveAccess access) {
    if (access != ACCESS_QUERY) {
        return DOS_ERROR_ACCESS_DENIED;
    }
    drive.io_fd = drive.fd;
    return 0;
}

// The size in bytes of what the drive stands for: the file system of a
// directory, the whole of a block device. Returns 0 or the DOS error of
// asking for it.
uint16_t fixed_medium(Drive &drive, MediumFacts &facts) {
    if (S_ISBLK(drive.status.st_mode)) {
        return ioctl(drive.fd, BLKGETSIZE64, &facts.bytes) == 0
                   ? 0
                   : host_error_from_errno(errno);
    }
    struct statvfs info;
    if (fstatvfs(drive.fd, &info) != 0) {
        return host_error_from_errno(errno);
    }
    facts.bytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return 0;
}

} // namespace

// No transfer and no format: nothing is ever read from it as tracks, and
// nothing is ever written to it.
const DriveKindOps FIXED_DRIVE = {
    .serves = fixed_serves,
    .fixed_disk = true,
    .open = fixed_open,
    .medium = fixed_medium,
};
