// The image drive: a regular file stands for the diskette, and whatever file
// is at the path when a request begins is the diskette in the drive. A file
// without any write permission bit is a write-protected diskette (also for
// root, who could write it anyway); a file without a boot sector's BPB and
// of no standard diskette size is a diskette of unknown media type.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

constexpr size_t BOOT_SECTOR_BYTES = 512;

// The diskette in the drive. Returns 1 with its BPB: the boot sector's when
// it holds a valid one, else that of the standard diskette of the file's
// size. Returns 0 with the DOS error set: 21 for no file, 26 for an empty or
// unrecognisable one, or the read's error.
int image_medium(const Drive &drive, Bpb &bpb) {
    if (drive.fd < 0) {
        host_set_error(DOS_ERROR_NOT_READY);
        return 0;
    }
    uint64_t size = static_cast<uint64_t>(drive.status.st_size);
    uint8_t sector[BOOT_SECTOR_BYTES];
    size_t got = 0;
    while (got < sizeof sector && got < size) {
        ssize_t part = pread(drive.fd, sector + got, sizeof sector - got,
                             static_cast<off_t>(got));
        if (part < 0 && errno == EINTR) {
            continue;
        }
        if (part < 0) {
            host_set_error(host_error_from_errno(errno));
            return 0;
        }
        if (part == 0) {
            break;
        }
        got += static_cast<size_t>(part);
    }
    if (bpb_from_boot_sector(sector, got, bpb) || bpb_for_size(size, bpb)) {
        return 1;
    }
    host_set_error(DOS_ERROR_UNKNOWN_MEDIA);
    return 0;
}

bool write_protected(const Drive &drive) {
    return (drive.status.st_mode & 0222) == 0;
}

// Writes, or formats, the track; the drive keeps the write back from the
// file's storage until the next wait for the user (drive_keep_write), so
// that a copy syncs each diskette once rather than each track. The data is
// in the file at once, and the kept descriptor follows the file, so a
// diskette swapped at the prompt loses nothing. Formatting cylinder 0, head
// 0 lays the whole medium out anew, so the file takes the length of the
// layout's medium first.
uint16_t write_track_to(const Drive &drive, int fd, uint8_t minor,
                        const DriveLayout &layout, const TrackRequest &request,
                        const uint8_t *buffer) {
    uint16_t error;
    if (minor == IOCTL_FORMAT_TRACK) {
        if (request.cylinder == 0 && request.head == 0 &&
            ftruncate(fd, static_cast<off_t>(layout.total_sectors) *
                              layout.sector_size) != 0) {
            return host_error_from_errno(errno);
        }
        error = transfer_format(fd, layout, request);
    } else {
        error = transfer_write(fd, layout, request, buffer);
    }
    if (error == 0) {
        error = drive_keep_write(drive, fd);
    }
    return error;
}

} // namespace

int image_get_params(Drive &drive, DeviceParams &params) {
    Bpb bpb;
    if (!image_medium(drive, bpb)) {
        return 0;
    }
    fill_removable_params(params, bpb, device_type_for(bpb));
    return 1;
}

// Any layout the host can describe fits a file; none needs the diskette.
int image_accept_layout(Drive &, const DriveLayout &) {
    return 1;
}

int image_track(Drive &drive, uint8_t minor, const TrackRequest &asked) {
    bool writes = minor == IOCTL_WRITE_TRACK || minor == IOCTL_FORMAT_TRACK;
    if (drive.fd < 0) {
        host_set_error(DOS_ERROR_NOT_READY);
        return 0;
    }
    if (writes && write_protected(drive)) {
        host_set_error(DOS_ERROR_WRITE_PROTECT);
        return 0;
    }
    DriveLayout layout;
    if (drive.installed != nullptr) {
        layout = *drive.installed;
    } else {
        Bpb bpb;
        if (!image_medium(drive, bpb)) {
            return 0;
        }
        layout = layout_from_bpb(bpb);
    }
    TrackRequest request;
    uint8_t *buffer = nullptr;
    uint16_t error =
        prepare_track(layout, minor, asked, NO_MEDIUM_LIMIT, request, buffer);
    if (error != 0) {
        host_set_error(error);
        return 0;
    }
    if (minor == IOCTL_READ_TRACK) {
        error = transfer_read(drive.fd, layout, request, buffer);
    } else if (minor == IOCTL_VERIFY_TRACK) {
        error = transfer_verify(drive.fd, layout, request);
    } else {
        // The kept descriptor is already open for writing on this file.
        int fd = drive.fd_kept ? drive.fd : drive_open_medium(drive, O_RDWR);
        if (fd < 0) {
            return 0;
        }
        error = write_track_to(drive, fd, minor, layout, request, buffer);
        if (!drive.fd_kept) {
            close(fd);
        }
    }
    if (error != 0) {
        host_set_error(error);
        return 0;
    }
    return 1;
}
