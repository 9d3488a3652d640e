// Formatting one track on a USB diskette drive: the UFI FORMAT UNIT command
// (single track), sent as every UFI command is (ufi_commands.cpp). Only a drive
// of the UFI command set takes it; a memory card reader or stick has no
// low-level format.
#include <cstring>

#include "dos/dos.h"
#include "drives/drives.h"
#include "ufi_commands.h"
#include "ufi_format.h"

namespace {

constexpr size_t UFI_FORMAT_LIST_BYTES = 12;
// Byte 1: FmtData (a parameter list follows), defect list format 111b.
constexpr uint8_t FORMAT_DATA_DEFECTS_111 = 0x17;
// Parameter list byte 1: FOV, DCRT (no certification), SingleTrack; the
// side is bit 0.
constexpr uint8_t FORMAT_OPTIONS_VALID = 0x80;
constexpr uint8_t DISABLE_CERTIFICATION = 0x20;
constexpr uint8_t SINGLE_TRACK = 0x10;
// The defect list's own length: the 8 bytes of the format descriptor.
constexpr uint16_t DEFECT_LIST_BYTES = 8;

// With ILLEGAL REQUEST, invalid field in the parameter list: the
// descriptor names no capacity the drive formats on this medium.
constexpr uint8_t ASC_INVALID_FIELD_IN_LIST = 0x26;

// A diskette drive takes a few seconds for a track at most.
constexpr unsigned FORMAT_TIMEOUT_MS = 30000;

// The UFI FORMAT UNIT command block and parameter list that format one
// track (`cylinder`, `head`) of a medium of `total_blocks` blocks of
// `block_bytes` bytes.
void ufi_format_command(uint8_t (&command)[UFI_COMMAND_BYTES],
                        uint8_t (&list)[UFI_FORMAT_LIST_BYTES],
                        uint16_t cylinder, uint16_t head, uint32_t total_blocks,
                        uint16_t block_bytes) {
    std::memset(command, 0, sizeof command);
    std::memset(list, 0, sizeof list);
    command[0] = UFI_FORMAT_UNIT;
    command[1] = FORMAT_DATA_DEFECTS_111;
    command[2] = static_cast<uint8_t>(cylinder);
    put_big_endian16(command + 3, 0); // the drive's own interleave
    put_big_endian16(command + 7, UFI_FORMAT_LIST_BYTES);
    list[1] = FORMAT_OPTIONS_VALID | DISABLE_CERTIFICATION | SINGLE_TRACK |
              (head & 1);
    put_big_endian16(list + 2, DEFECT_LIST_BYTES);
    put_big_endian32(list + 4, total_blocks);
    list[9] = 0;
    put_big_endian16(list + 10, block_bytes);
}

} // namespace

uint16_t ufi_format_track(const Drive &drive, uint16_t cylinder, uint16_t head,
                          uint32_t total_blocks, uint16_t block_bytes,
                          bool &refused) {
    refused = false;
    uint8_t command[UFI_COMMAND_BYTES];
    uint8_t list[UFI_FORMAT_LIST_BYTES];
    ufi_format_command(command, list, cylinder, head, total_blocks,
                       block_bytes);
    UfiAnswer answer;
    uint16_t error = ufi_send(drive.io_fd, command, UFI_TO_DRIVE, list,
                              sizeof list, FORMAT_TIMEOUT_MS, answer);
    if (error != 0 || answer.good) {
        return error;
    }
    refused = answer.sense_key == SENSE_ILLEGAL_REQUEST &&
              answer.asc == ASC_INVALID_FIELD_IN_LIST;
    // A format that failed is never a success; a drive that does not take
    // the command, or this format, is a general failure.
    uint16_t failed = ufi_error(answer, true);
    return failed == DOS_ERROR_WRITE_FAULT || failed == DOS_ERROR_UNKNOWN_MEDIA
               ? DOS_ERROR_GENERAL_FAILURE
               : failed;
}
