// Device parameters and disk information: the drive's parameter block read
// through the generic IOCTL, made ready for whole-track transfers, installed,
// saved and restored, and the DOS version test in front of every request.
#include "disk/disk.h"

#include <cstring>

#include "dos/dos.h"
#include "frontend/console.h"

// special_functions of the blocks: Get Device Parameters is asked for the
// BPB of the medium now in the drive (GET_MEDIUM_BPB); the block made from
// it declares a track of equal-sized sectors and asks for all of its fields
// to be used (SET_SAME_SIZE_SECTORS); the saved block is installed as it was
// found.
constexpr uint8_t SPECIAL_SAVED_BLOCK = 0x00;

// Whether the last refusal of get_media_params came from DOS, whose
// extended error then says why; the others carry no DOS error at all.
static bool refused_by_dos = true;

// Get Version is asked once; the pair is held for the run.
static bool dos_version_known = false;
static uint8_t dos_major_version = 0;
static uint8_t dos_minor_version = 0;

static void check_dos_version() {
    if (!dos_version_known) {
        uint16_t version = dos_get_version();
        dos_major_version = static_cast<uint8_t>(version & 0xFF);
        dos_minor_version = static_cast<uint8_t>(version >> 8);
        dos_version_known = true;
    }
    if (dos_major_version > 3 ||
        (dos_major_version == 3 && dos_minor_version >= 20)) {
        return;
    }
    fatal_error("Need DOS version 3.2 or higher");
}

// A medium with more sectors per track than the layout holds is refused
// before the layout count is set, so no block ever has more than 64 entries
// in use.
int get_media_params(uint16_t drive, DeviceParams *params) {
    check_dos_version();
    std::memset(params, 0, sizeof(DeviceParams));
    params->special_functions = GET_MEDIUM_BPB;
    if (!dos_generic_ioctl(drive, IOCTL_GET_DEVICE_PARAMS, params)) {
        refused_by_dos = true;
        return 0;
    }
    uint16_t sectors_per_track = params->bpb.sectors_per_track;
    if (sectors_per_track > DEVICE_LAYOUT_ENTRIES) {
        refused_by_dos = false;
        return 0;
    }
    uint16_t sector_size = params->bpb.bytes_per_sector;
    params->special_functions = SET_SAME_SIZE_SECTORS;
    params->layout_count = sectors_per_track;
    for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
        params->layout[i].sector_number = static_cast<uint16_t>(i + 1);
        params->layout[i].sector_size = sector_size;
    }
    return 1;
}

void set_drive_params(uint16_t drive, const DeviceParams *params) {
    check_dos_version();
    // The request only reads the block; DOS's interface takes it unqualified.
    DeviceParams block;
    std::memcpy(&block, params, sizeof(DeviceParams));
    if (!dos_generic_ioctl(drive, IOCTL_SET_DEVICE_PARAMS, &block)) {
        fatal_error("Couldn't set drive-info");
    }
}

void save_drive_params(uint16_t drive, DeviceParams *saved) {
    if (!get_media_params(drive, saved)) {
        fatal_error("Couldn't get drive info");
    }
    saved->special_functions = SPECIAL_SAVED_BLOCK;
}

void restore_drive_params(uint16_t drive, const DeviceParams *saved) {
    set_drive_params(drive, saved);
}

int get_disk_info(uint16_t drive, Bpb *bpb, uint8_t *device_type,
                  uint16_t *device_attributes, uint16_t *cylinders) {
    DeviceParams params;
    if (!get_media_params(drive, &params)) {
        return 0;
    }
    uint16_t sectors_per_track = params.bpb.sectors_per_track;
    uint16_t heads = params.bpb.heads;
    if (sectors_per_track == 0 || heads == 0) {
        refused_by_dos = false;
        return 0;
    }
    *device_type = params.device_type;
    *device_attributes = params.device_attributes;
    // DOS's own cylinders field describes the drive, not the medium.
    uint16_t tracks =
        static_cast<uint16_t>(params.bpb.total_sectors / sectors_per_track);
    *cylinders = static_cast<uint16_t>(tracks / heads);
    std::memcpy(bpb, &params.bpb, sizeof(Bpb));
    return 1;
}

uint16_t disk_info_error() {
    return refused_by_dos ? dos_get_extended_error() : DOS_ERROR_UNKNOWN_MEDIA;
}
