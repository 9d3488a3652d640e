// A removable block device other than the floppy driver (a USB diskette
// drive): whole-track reads and writes by offset, the medium's size from the
// device, write protection from the device's read-only state. A format here
// cannot lay out tracks anew; it writes them with the format filler. Each
// written track is synced before the request returns, as on the floppy
// driver (floppy_drive.cpp says why).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

constexpr size_t BOOT_SECTOR_BYTES = 512;

// The first character of a small sysfs file, or 0 when it cannot be read.
char sysfs_flag(const char *path) {
    FILE *file = std::fopen(path, "re");
    if (file == nullptr) {
        return 0;
    }
    int first = std::fgetc(file);
    std::fclose(file);
    return first == EOF ? 0 : static_cast<char>(first);
}

// The size of the medium now in the device. Returns 1 with `bytes` (0 for
// an empty drive), or 0 with the DOS error set.
int medium_size(int fd, uint64_t &bytes) {
    if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
        host_set_error(host_error_from_errno(errno));
        return 0;
    }
    return 1;
}

// The diskette in the device, through a blocking open so that the driver
// reports an empty drive. Returns 1 with its BPB and size, or 0 with the
// DOS error set (21 for no medium, 26 for one without a DOS format or a
// standard size, which is also what an unreadable first sector means).
int block_medium(int fd, Bpb &bpb, uint64_t &bytes) {
    if (!medium_size(fd, bytes)) {
        return 0;
    }
    if (bytes == 0) {
        host_set_error(DOS_ERROR_NOT_READY);
        return 0;
    }
    uint8_t sector[BOOT_SECTOR_BYTES];
    ssize_t got;
    do {
        got = pread(fd, sector, sizeof sector, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno != EIO) {
        host_set_error(host_error_from_errno(errno));
        return 0;
    }
    size_t length = got < 0 ? 0 : static_cast<size_t>(got);
    if (bpb_from_boot_sector(sector, length, bpb) || bpb_for_size(bytes, bpb)) {
        return 1;
    }
    host_set_error(DOS_ERROR_UNKNOWN_MEDIA);
    return 0;
}

// Drops the cached blocks of the track, so that a verify reads the medium.
void forget_cached(int fd, const DriveLayout &layout,
                   const TrackRequest &request) {
    posix_fadvise(fd, static_cast<off_t>(track_offset(layout, request)),
                  static_cast<off_t>(layout.sectors) * layout.sector_size,
                  POSIX_FADV_DONTNEED);
}

} // namespace

bool block_device_removable(const struct stat &status) {
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u",
                  major(status.st_rdev), minor(status.st_rdev));
    char device[PATH_MAX];
    if (realpath(link, device) == nullptr) {
        return false;
    }
    std::string base = device;
    // A partition's removable flag is its disk's, one level up.
    if (access((base + "/partition").c_str(), F_OK) == 0) {
        base = base.substr(0, base.rfind('/'));
    }
    return sysfs_flag((base + "/removable").c_str()) == '1';
}

int block_get_params(Drive &drive, DeviceParams &params) {
    int fd = drive_open_medium(drive, O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    Bpb bpb;
    uint64_t bytes;
    int found = block_medium(fd, bpb, bytes);
    close(fd);
    if (!found) {
        return 0;
    }
    fill_removable_params(params, bpb, device_type_for(bpb));
    return 1;
}

// Whole tracks by offset work for any layout; the medium decides at each
// request whether the tracks are there.
int block_accept_layout(Drive &, const DriveLayout &) {
    return 1;
}

int block_track(Drive &drive, uint8_t minor, const TrackRequest &asked) {
    bool writes = minor == IOCTL_WRITE_TRACK || minor == IOCTL_FORMAT_TRACK;
    int fd = drive_open_medium(drive, writes ? O_RDWR : O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    uint16_t error = 0;
    int read_only = 0;
    uint64_t bytes = 0;
    DriveLayout layout;
    TrackRequest request;
    uint8_t *buffer = nullptr;
    if (writes && ioctl(fd, BLKROGET, &read_only) == 0 && read_only != 0) {
        error = DOS_ERROR_WRITE_PROTECT;
    } else if (drive.installed != nullptr) {
        layout = *drive.installed;
        if (!medium_size(fd, bytes)) {
            error = host_last_error();
        } else if (bytes == 0) {
            error = DOS_ERROR_NOT_READY;
        }
    } else {
        Bpb bpb;
        if (!block_medium(fd, bpb, bytes)) {
            error = host_last_error();
        } else {
            layout = layout_from_bpb(bpb);
        }
    }
    if (error == 0) {
        error = prepare_track(layout, minor, asked, bytes, request, buffer);
    }
    if (error == 0) {
        switch (minor) {
        case IOCTL_READ_TRACK:
            error = transfer_read(fd, layout, request, buffer);
            break;
        case IOCTL_VERIFY_TRACK:
            forget_cached(fd, layout, request);
            error = transfer_verify(fd, layout, request);
            break;
        case IOCTL_WRITE_TRACK:
            error = transfer_write(fd, layout, request, buffer);
            break;
        default:
            error = transfer_format(fd, layout, request);
            break;
        }
        if (error == 0 && writes && fsync(fd) != 0) {
            error = host_error_from_errno(errno);
        }
    }
    close(fd);
    if (error != 0) {
        host_set_error(error);
        return 0;
    }
    return 1;
}
