// A removable block device other than the floppy driver and USB diskette
// drives (a card reader, a stick): whole-track O_DIRECT transfers by
// offset (the source pass reads several tracks a request, read_ahead.cpp),
// the medium's size from the device, write protection and an empty drive as
// the device reports them, one descriptor (held by the request path) from
// the first request after a wait to the end of the pass (so none is held
// while the program waits for a diskette, and the kernel looks for another
// medium at the first open after it). Also what sysfs says of a block
// device, and the open step that USB diskette drives share (ufi_drive.cpp).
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
#include "drives/drive_test_hooks.h"
#include "drives/drives.h"

namespace {

// USB mass storage of the UFI command set: interface class 08h, subclass
// 04h.
constexpr const char *UFI_INTERFACE_SUBCLASS = "04";

constexpr char SYSFS[] = "/sys";

// The first line of a small sysfs file, or "" when it cannot be read.
std::string sysfs_text(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return "";
    }
    char line[64] = "";
    if (std::fgets(line, sizeof line, file) == nullptr) {
        line[0] = '\0';
    }
    std::fclose(file);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The sysfs directory of the whole disk that `status` is or is part of, ""
// when sysfs does not know it.
std::string disk_directory(const struct stat &status) {
    char link[PATH_MAX];
    std::snprintf(link, sizeof link, "%s/dev/block/%u:%u", SYSFS,
                  major(status.st_rdev), minor(status.st_rdev));
    char device[PATH_MAX];
    if (realpath(link, device) == nullptr) {
        return "";
    }
    std::string base = device;
    // A partition's disk is one level up.
    if (access((base + "/partition").c_str(), F_OK) == 0) {
        base = base.substr(0, base.rfind('/'));
    }
    return base;
}

} // namespace

bool block_device_removable(const struct stat &status) {
    std::string disk = disk_directory(status);
    return !disk.empty() && sysfs_text(disk + "/removable") == "1";
}

// The disk's directory lies below the USB interface it is reached through;
// the nearest directory upwards that names an interface subclass is it.
bool block_device_ufi(const struct stat &status) {
    std::string at = disk_directory(status);
    while (at.size() > sizeof SYSFS - 1) {
        std::string subclass = sysfs_text(at + "/bInterfaceSubClass");
        if (!subclass.empty()) {
            return subclass == UFI_INTERFACE_SUBCLASS &&
                   sysfs_text(at + "/bInterfaceClass") == "08";
        }
        at = at.substr(0, at.rfind('/'));
    }
    return false;
}

size_t block_device_transfer_limit(const Drive &drive) {
    std::string disk = disk_directory(drive.status);
    if (disk.empty()) {
        return 0;
    }
    std::string text = sysfs_text(disk + "/queue/max_sectors_kb");
    char *end = nullptr;
    unsigned long kilobytes = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        return 0;
    }
    return static_cast<size_t>(kilobytes) * 1024;
}

// The request path holds the device, opened blocking with O_DIRECT, so
// that the kernel checks for another medium (and drops what it cached of
// the old one) and a track write never reads or touches its neighbours. A
// read-only device or medium is a write-protected diskette: the open
// refuses it (EROFS), or the device says so (BLKROGET, after blockdev
// --setro, or sd's reading of the write-protect tab).
uint16_t removable_open(Drive &drive, DriveAccess access) {
    int read_only = 0;
    if (access == ACCESS_WRITE &&
        ioctl(drive.io_fd, BLKROGET, &read_only) == 0 && read_only != 0) {
        return DOS_ERROR_WRITE_PROTECT;
    }
    return 0;
}

namespace {

// The size of the medium now in the device: 0 is an empty drive (what a
// drive without a diskette reports on an open without blocking). Returns
// 0, 21 for an empty drive, or the DOS error of asking the device.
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
    .held_device = true,
    .cached_writes = true,
    .reads_ahead = true,
    .open = removable_open,
    .medium = block_medium,
    .transfer = transfer_by_offset,
    .format = block_format,
};
