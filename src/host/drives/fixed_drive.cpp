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
#include "drives.h"

namespace {

constexpr uint16_t FIXED_SECTOR_SIZE = 512;
constexpr uint16_t FIXED_SECTORS_PER_TRACK = 63;
constexpr uint16_t FIXED_HEADS = 255;
constexpr uint8_t FIXED_CLUSTER_SECTORS = 8;
constexpr uint8_t FIXED_MEDIA_DESCRIPTOR = 0xF8;

// The size in bytes of what the drive stands for: the file system of a
// directory, the whole of a block device. Returns 1, or 0 with errno set.
int fixed_size(const Drive &drive, uint64_t &bytes) {
    if (S_ISBLK(drive.status.st_mode)) {
        return ioctl(drive.fd, BLKGETSIZE64, &bytes) == 0 ? 1 : 0;
    }
    struct statvfs info;
    if (fstatvfs(drive.fd, &info) != 0) {
        return 0;
    }
    bytes = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    return 1;
}

// A plausible hard-disk BPB for `sectors` sectors of 512 bytes (FAT16 style
// counts; the numbers only have to look like a fixed disk's).
Bpb fixed_bpb(uint64_t sectors) {
    Bpb bpb{};
    bpb.bytes_per_sector = FIXED_SECTOR_SIZE;
    bpb.sectors_per_cluster = FIXED_CLUSTER_SECTORS;
    bpb.reserved_sectors = 1;
    bpb.fat_count = 2;
    bpb.root_entries = 512;
    bpb.media_descriptor = FIXED_MEDIA_DESCRIPTOR;
    uint64_t fat_sectors =
        (sectors / FIXED_CLUSTER_SECTORS * 2 + FIXED_SECTOR_SIZE - 1) /
        FIXED_SECTOR_SIZE;
    bpb.sectors_per_fat =
        static_cast<uint16_t>(fat_sectors > 0xFFFF ? 0xFFFF : fat_sectors);
    bpb.sectors_per_track = FIXED_SECTORS_PER_TRACK;
    bpb.heads = FIXED_HEADS;
    bpb.hidden_sectors = FIXED_SECTORS_PER_TRACK;
    if (sectors <= 0xFFFF) {
        bpb.total_sectors = static_cast<uint16_t>(sectors);
    } else {
        bpb.total_sectors_32 = static_cast<uint32_t>(
            sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : sectors);
    }
    return bpb;
}

} // namespace

int fixed_get_params(Drive &drive, DeviceParams &params) {
    uint64_t bytes = 0;
    if (!fixed_size(drive, bytes)) {
        host_set_error(host_error_from_errno(errno));
        return 0;
    }
    uint64_t sectors = bytes / FIXED_SECTOR_SIZE;
    uint64_t cylinders =
        sectors /
        (static_cast<uint64_t>(FIXED_SECTORS_PER_TRACK) * FIXED_HEADS);
    params.device_type = DEVICE_TYPE_FIXED;
    params.device_attributes = DEVICE_NOT_REMOVABLE;
    params.cylinders =
        static_cast<uint16_t>(cylinders > 0xFFFF ? 0xFFFF : cylinders);
    params.media_type = 0;
    params.bpb = fixed_bpb(sectors);
    return 1;
}

// A fixed disk takes no diskette layout: the copier never works on one.
int fixed_accept_layout(Drive &, const DriveLayout &) {
    host_set_error(DOS_ERROR_ACCESS_DENIED);
    return 0;
}

// Refused with access denied rather than write protection, which would
// have the copier wait for a tab that no fixed disk has.
int fixed_track(Drive &, uint8_t, const TrackRequest &) {
    host_set_error(DOS_ERROR_ACCESS_DENIED);
    return 0;
}
