// Commands to a USB diskette drive through SG_IO, and what its answers
// mean (ufi_commands.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t UFI_COMMAND_BYTES = 12;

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
// an SG_IO that failed (21 when the drive is gone). A command the kernel's
// SCSI command filter refuses to this user ends the program with a message
// that says what the user needs: no retry could change it.
uint16_t ufi_send(int fd, const uint8_t (&command)[UFI_COMMAND_BYTES],
                  UfiDirection direction, void *data, uint32_t length,
                  unsigned timeout_ms, UfiAnswer &answer);
// The DOS error of a failed answer to a read (`writes` false) or a write
// or format: 21 no diskette, 34 the diskette changed, 19 write protected,
// 26 no format the drive can read, 23 or 29 a medium error, 27 a block
// past the medium's end, 31 anything else.
uint16_t ufi_error(const UfiAnswer &answer, bool writes);
