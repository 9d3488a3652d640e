// Formatting one track on a USB diskette drive: the UFI FORMAT UNIT command
// (single track) through the kernel's SG_IO pass-through, and what the
// drive's answer means as a DOS error. Only a drive of the UFI command set
// takes it; a memory card reader or stick has no low-level format.
#include <cerrno>
#include <cstring>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

constexpr uint8_t FORMAT_UNIT = 0x04;
// Byte 1: FmtData (a parameter list follows), defect list format 111b.
constexpr uint8_t FORMAT_DATA_DEFECTS_111 = 0x17;
// Parameter list byte 1: FOV, DCRT (no certification), SingleTrack; the
// side is bit 0.
constexpr uint8_t FORMAT_OPTIONS_VALID = 0x80;
constexpr uint8_t DISABLE_CERTIFICATION = 0x20;
constexpr uint8_t SINGLE_TRACK = 0x10;
// The defect list's own length: the 8 bytes of the format descriptor.
constexpr uint16_t DEFECT_LIST_BYTES = 8;

// A diskette drive takes a few seconds for a track at most.
constexpr unsigned FORMAT_TIMEOUT_MS = 30000;
constexpr size_t SENSE_BYTES = 32;

constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;
constexpr uint8_t SENSE_NOT_READY = 0x02;
constexpr uint8_t SENSE_DATA_PROTECT = 0x07;

void put16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

void put32(uint8_t *at, uint32_t value) {
    put16(at, value >> 16);
    put16(at + 2, value);
}

// The sense key of fixed (70h, 71h) or descriptor (72h, 73h) sense data;
// 0 when there is none.
uint8_t sense_key(const uint8_t *sense, size_t length) {
    if (length < 3) {
        return 0;
    }
    uint8_t response = sense[0] & 0x7F;
    if (response == 0x72 || response == 0x73) {
        return sense[1] & 0x0F;
    }
    if (response == 0x70 || response == 0x71) {
        return sense[2] & 0x0F;
    }
    return 0;
}

} // namespace

void ufi_format_command(uint8_t (&command)[UFI_COMMAND_BYTES],
                        uint8_t (&list)[UFI_FORMAT_LIST_BYTES],
                        uint16_t cylinder, uint16_t head, uint32_t total_blocks,
                        uint16_t block_bytes) {
    std::memset(command, 0, sizeof command);
    std::memset(list, 0, sizeof list);
    command[0] = FORMAT_UNIT;
    command[1] = FORMAT_DATA_DEFECTS_111;
    command[2] = static_cast<uint8_t>(cylinder);
    put16(command + 3, 0); // the drive's own interleave
    put16(command + 7, UFI_FORMAT_LIST_BYTES);
    list[1] = FORMAT_OPTIONS_VALID | DISABLE_CERTIFICATION | SINGLE_TRACK |
              (head & 1);
    put16(list + 2, DEFECT_LIST_BYTES);
    put32(list + 4, total_blocks);
    list[9] = 0;
    put16(list + 10, block_bytes);
}

uint16_t ufi_format_track(int fd, uint16_t cylinder, uint16_t head,
                          uint32_t total_blocks, uint16_t block_bytes) {
    uint8_t command[UFI_COMMAND_BYTES];
    uint8_t list[UFI_FORMAT_LIST_BYTES];
    ufi_format_command(command, list, cylinder, head, total_blocks,
                       block_bytes);
    uint8_t sense[SENSE_BYTES] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_TO_DEV;
    io.cmd_len = sizeof command;
    io.cmdp = command;
    io.dxfer_len = sizeof list;
    io.dxferp = list;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = FORMAT_TIMEOUT_MS;
    if (ioctl(fd, SG_IO, &io) != 0) {
        return host_error_from_errno(errno);
    }
    if ((io.info & SG_INFO_OK_MASK) == SG_INFO_OK && io.status == 0 &&
        io.host_status == 0 && io.driver_status == 0) {
        return 0;
    }
    if (io.status == STATUS_CHECK_CONDITION || io.sb_len_wr > 0) {
        switch (sense_key(sense, io.sb_len_wr)) {
        case SENSE_DATA_PROTECT:
            return DOS_ERROR_WRITE_PROTECT;
        case SENSE_NOT_READY:
            return DOS_ERROR_NOT_READY;
        default:
            break;
        }
    }
    // The drive does not take the command, or the format failed: never a
    // success.
    return DOS_ERROR_GENERAL_FAILURE;
}
