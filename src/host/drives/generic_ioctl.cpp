// The generic IOCTL for block devices (INT 21h 440Dh, category 08h): checks
// the request and its block, opens the drive once, and switches on the
// drive's kind. What each kind does lives in its own file.
#include <cstring>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

// Get Device Parameters, bit 0: the BPB of the medium now in the drive
// rather than the drive's default BPB.
constexpr uint8_t GET_MEDIUM_BPB = 0x01;
// Set Device Parameters, bit 1: only the track layout is new.
constexpr uint8_t SET_LAYOUT_ONLY = 0x02;
// Format Track, bit 0: only ask whether the format is supported.
constexpr uint8_t FORMAT_STATUS_ONLY = 0x01;
// The answers of that question.
constexpr uint8_t FORMAT_SUPPORTED = 0;
constexpr uint8_t FORMAT_NO_MEDIUM = 3;

int get_params(Drive &drive, DeviceParams &params) {
    if ((params.special_functions & GET_MEDIUM_BPB) == 0 &&
        drive.installed != nullptr && drive.kind != DRIVE_FIXED &&
        drive.kind != DRIVE_OTHER) {
        const Bpb &bpb = drive.installed->bpb;
        fill_removable_params(params, bpb, device_type_for(bpb));
        return 1;
    }
    switch (drive.kind) {
    case DRIVE_IMAGE:
        return image_get_params(drive, params);
    case DRIVE_FLOPPY:
        return floppy_get_params(drive, params);
    case DRIVE_BLOCK:
        return block_get_params(drive, params);
    case DRIVE_FIXED:
        return fixed_get_params(drive, params);
    case DRIVE_OTHER:
        break;
    }
    host_set_error(DOS_ERROR_UNKNOWN_UNIT);
    return 0;
}

int set_params(Drive &drive, const DeviceParams &params) {
    DeviceParams wanted = params;
    if ((params.special_functions & SET_LAYOUT_ONLY) != 0 &&
        drive.installed != nullptr) {
        wanted.bpb = drive.installed->bpb;
    }
    DriveLayout layout;
    if (!layout_from_params(wanted, layout)) {
        host_set_error(DOS_ERROR_GENERAL_FAILURE);
        return 0;
    }
    int accepted = 0;
    switch (drive.kind) {
    case DRIVE_IMAGE:
        accepted = image_accept_layout(drive, layout);
        break;
    case DRIVE_FLOPPY:
        accepted = floppy_accept_layout(drive, layout);
        break;
    case DRIVE_BLOCK:
        accepted = block_accept_layout(drive, layout);
        break;
    case DRIVE_FIXED:
        accepted = fixed_accept_layout(drive, layout);
        break;
    case DRIVE_OTHER:
        host_set_error(DOS_ERROR_UNKNOWN_UNIT);
        break;
    }
    if (accepted) {
        drive_install_layout(drive, layout);
    }
    return accepted;
}

int track(Drive &drive, uint8_t minor, const TrackRequest &request) {
    switch (drive.kind) {
    case DRIVE_IMAGE:
        return image_track(drive, minor, request);
    case DRIVE_FLOPPY:
        return floppy_track(drive, minor, request);
    case DRIVE_BLOCK:
        return block_track(drive, minor, request);
    case DRIVE_FIXED:
        return fixed_track(drive, minor, request);
    case DRIVE_OTHER:
        break;
    }
    host_set_error(DOS_ERROR_UNKNOWN_UNIT);
    return 0;
}

// Format Track's status question: never formats. Returns 1 with the answer
// in the block, or 0 where the drive takes no format at all.
int format_status(Drive &drive, TrackFormatBlock &block) {
    if (drive.kind == DRIVE_FIXED || drive.kind == DRIVE_OTHER) {
        return track(drive, IOCTL_VERIFY_TRACK, TrackRequest{});
    }
    bool empty = drive.kind == DRIVE_IMAGE && drive.fd < 0;
    block.special_functions = empty ? FORMAT_NO_MEDIUM : FORMAT_SUPPORTED;
    return 1;
}

int serve(Drive &drive, uint8_t minor, void *block) {
    switch (minor) {
    case IOCTL_GET_DEVICE_PARAMS:
        return get_params(drive, *static_cast<DeviceParams *>(block));
    case IOCTL_SET_DEVICE_PARAMS:
        return set_params(drive, *static_cast<const DeviceParams *>(block));
    case IOCTL_READ_TRACK:
    case IOCTL_WRITE_TRACK: {
        TrackIoBlock io;
        std::memcpy(&io, block, sizeof io);
        TrackRequest request{io.head, io.cylinder, io.first_sector,
                             io.sector_count, io.buffer};
        return track(drive, minor, request);
    }
    default: {
        TrackFormatBlock format;
        std::memcpy(&format, block, sizeof format);
        if (minor == IOCTL_FORMAT_TRACK &&
            (format.special_functions & FORMAT_STATUS_ONLY) != 0) {
            int answered = format_status(drive, format);
            std::memcpy(block, &format, sizeof format);
            return answered;
        }
        TrackRequest request{format.head, format.cylinder, 0, 0, 0};
        return track(drive, minor, request);
    }
    }
}

} // namespace

// Returns 1 on success; 0 with the extended error set: 1 for a minor code
// of no block-device request, 15 for a drive without a mapping, 31 for a
// missing block, else what the drive reports (19 write protected, 21 not
// ready, 26 unknown media, 27 sector not found, 31 general failure, 5
// access denied for a fixed disk ...).
int dos_generic_ioctl(uint16_t drive_number, uint8_t minor, void *block) {
    host_service_entry();
    switch (minor) {
    case IOCTL_GET_DEVICE_PARAMS:
    case IOCTL_SET_DEVICE_PARAMS:
    case IOCTL_READ_TRACK:
    case IOCTL_WRITE_TRACK:
    case IOCTL_VERIFY_TRACK:
    case IOCTL_FORMAT_TRACK:
        break;
    default:
        host_set_error(DOS_ERROR_INVALID_FUNCTION);
        return 0;
    }
    if (block == nullptr) {
        host_set_error(DOS_ERROR_GENERAL_FAILURE);
        return 0;
    }
    Drive drive;
    if (!drive_open(drive_number, drive)) {
        return 0;
    }
    int done = serve(drive, minor, block);
    drive_close(drive);
    return done;
}
