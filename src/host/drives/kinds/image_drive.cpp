// The image drive: a regular file stands for the diskette. The file at the
// path at the first request after a wait for Return is the diskette in the
// drive until the next such wait; a request that finds another file there
// meanwhile fails as a changed diskette does. A file without any write
// permission bit is a write-protected diskette (also for root, who could
// write it anyway). The request path holds the file a pass reads
// (held_devices.cpp) and keeps its writes back from storage
// (kept_writes.cpp).
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/io/track_transfer.h"
#include "drives/kinds/kinds.h"
#include "drives/kinds/image_source.h"

namespace {

// A regular file; nothing at the path is an image drive without its
// diskette too (the drive table's choice).
bool image_serves(const struct stat &status) {
    return S_ISREG(status.st_mode);
}

bool write_protected(const Drive &drive) {
    return (drive.status.st_mode & 0222) == 0;
}

// Holds the drive to the file found first since the last wait for Return.
// Returns 0, or DOS_ERROR_WRONG_DISK when another file stands at the path
// now.
uint16_t keep_to_first_file(const Drive &drive) {
    return drive_pin_medium(drive) ? 0 : DOS_ERROR_WRONG_DISK;
}

// Returns 0, DOS_ERROR_NOT_READY when no file is at the path,
// DOS_ERROR_WRONG_DISK when another file than the one found first since the
// last wait is, DOS_ERROR_WRITE_PROTECT for a file that cannot be written
// (no write permission bit, or the open for writing refused),
// DOS_ERROR_ACCESS_DENIED for a write to the image file of dos_open_image,
// or the DOS error of that open.
uint16_t image_open(Drive &drive, DriveAccess access) {
    if (drive.fd < 0) {
        return DOS_ERROR_NOT_READY;
    }
    if (access == ACCESS_WRITE && drive_is_image_source(drive)) {
        return DOS_ERROR_ACCESS_DENIED;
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
        drive.io_fd = drive.fd;
        return 0;
    }
    if (write_protected(drive)) {
        return DOS_ERROR_WRITE_PROTECT;
    }
    return drive_open_medium(drive, O_RDWR, drive.io_fd);
}

// The file's size; an empty file is a diskette of unknown media. Writing
// lays tracks out, so no track lies past an end. Returns 0.
uint16_t image_medium(Drive &drive, MediumFacts &facts) {
    facts.bytes = static_cast<uint64_t>(drive.status.st_size);
    facts.limit = NO_MEDIUM_LIMIT;
    return 0;
}

// The track's sectors filled with the format filler. Formatting cylinder
// 0, head 0 lays the whole medium out anew, so the file takes the length
// of the layout's medium first. Returns 0 or the DOS error of the
// truncation or the write.
uint16_t image_format(Drive &drive, const DriveLayout &layout,
                      const TrackRequest &request) {
    if (request.cylinder == 0 && request.head == 0 &&
        ftruncate(drive.io_fd, static_cast<off_t>(layout.total_sectors) *
                                   layout.sector_size) != 0) {
        return host_error_from_errno(errno);
    }
    return transfer_by_offset(drive, IOCTL_FORMAT_TRACK, layout, request,
                              nullptr);
}

// The descriptor the open step opened for writing; the table's own is
// drive_close's.
void image_close(Drive &drive) {
    if (drive.io_fd >= 0 && drive.io_fd != drive.fd) {
        close(drive.io_fd);
    }
}

} // namespace

const DriveKindOps IMAGE_DRIVE = {
    .serves = image_serves,
    .held_file = true,
    .kept_writes = true,
    .open = image_open,
    .medium = image_medium,
    .transfer = transfer_by_offset,
    .format = image_format,
    .close = image_close,
};
