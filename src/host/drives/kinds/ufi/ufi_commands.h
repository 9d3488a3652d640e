// Commands to a USB diskette drive through SG_IO, and what its answers
// mean (ufi_commands.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t UFI_COMMAND_BYTES = 12;

// The operation codes of the commands the kind sends.
constexpr uint8_t UFI_TEST_UNIT_READY = 0x00;
constexpr uint8_t UFI_FORMAT_UNIT = 0x04;
constexpr uint8_t UFI_READ_CAPACITY = 0x25;
constexpr uint8_t UFI_READ_10 = 0x28;
constexpr uint8_t UFI_WRITE_10 = 0x2A;

// The sense keys of a drive's CHECK CONDITION.
constexpr uint8_t SENSE_NONE = 0x00;
constexpr uint8_t SENSE_RECOVERED_ERROR = 0x01;
constexpr uint8_t SENSE_NOT_READY = 0x02;
constexpr uint8_t SENSE_MEDIUM_ERROR = 0x03;
constexpr uint8_t SENSE_HARDWARE_ERROR = 0x04;
constexpr uint8_t SENSE_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t SENSE_UNIT_ATTENTION = 0x06;
constexpr uint8_t SENSE_DATA_PROTECT = 0x07;

// The fields of command blocks and answers, most significant byte first
// (unlike the little-endian fields of a BPB).
inline uint32_t get_big_endian32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) << 24 |
           static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}
inline void put_big_endian16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}
inline void put_big_endian32(uint8_t *at, uint32_t value) {
    put_big_endian16(at, value >> 16);
    put_big_endian16(at + 2, value);
}

// What a UFI drive answered: whether the command succeeded, else the
// sense key, ASC and ASCQ of its CHECK CONDITION (all 0 when the transport
// failed without sense data).
struct UfiAnswer {
    bool good;
    uint8_t sense_key;
    uint8_t asc;
    uint8_t ascq;
};
enum UfiDirection { UFI_NO_DATA, UFI_FROM_DRIVE, UFI_TO_DRIVE };
// Sends one 12-byte command through SG_IO on `fd`, with `length` bytes of
// data in `direction`. Returns 0 with `answer` filled, or the DOS error of
// an SG_IO that failed (DOS_ERROR_NOT_READY when the drive is gone). A command
// the kernel's SCSI command filter refuses to this user ends the program with a
// message that says what the user needs: no retry could change it.
uint16_t ufi_send(int fd, const uint8_t (&command)[UFI_COMMAND_BYTES],
                  UfiDirection direction, void *data, uint32_t length,
                  unsigned timeout_ms, UfiAnswer &answer);
// The DOS error of a failed answer to a read (`writes` false) or a write
// or format: DOS_ERROR_NOT_READY no diskette, DOS_ERROR_WRONG_DISK the
// diskette changed, DOS_ERROR_WRITE_PROTECT, DOS_ERROR_UNKNOWN_MEDIA no
// format the drive can read, DOS_ERROR_CRC or DOS_ERROR_WRITE_FAULT a medium
// error, DOS_ERROR_SECTOR_NOT_FOUND a block past the medium's end,
// DOS_ERROR_GENERAL_FAILURE anything else.
uint16_t ufi_error(const UfiAnswer &answer, bool writes);
