// Commands to a USB diskette drive (UFI command set) through the kernel's
// SG_IO pass-through on the sd device, and what the drive's answer means
// as a DOS error.
#include <cerrno>
#include <cstring>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include "base/host.h"
#include "dos/dos.h"
#include "ufi_commands.h"

namespace {

constexpr size_t SENSE_BYTES = 32;
constexpr uint8_t STATUS_CHECK_CONDITION = 0x02;

// ASCs of the answers that mean more than their sense key.
constexpr uint8_t ASC_CANNOT_READ_MEDIUM = 0x30; // unknown or no format
constexpr uint8_t ASC_FORMAT_CORRUPTED = 0x31;   // a format left unfinished
constexpr uint8_t ASC_LBA_OUT_OF_RANGE = 0x21;
constexpr uint8_t ASC_MEDIUM_CHANGED = 0x28;
constexpr uint8_t ASC_NO_MEDIUM = 0x3A;

// Fixed (70h, 71h) or descriptor (72h, 73h) sense data into `answer`.
// Returns whether there was sense data to read.
bool read_sense(const uint8_t *sense, size_t length, UfiAnswer &answer) {
    if (length < 3) {
        return false;
    }
    uint8_t response = sense[0] & 0x7F;
    if (response == 0x72 || response == 0x73) {
        answer.sense_key = sense[1] & 0x0F;
        answer.asc = sense[2];
        answer.ascq = length > 3 ? sense[3] : 0;
    } else if (response == 0x70 || response == 0x71) {
        answer.sense_key = sense[2] & 0x0F;
        answer.asc = length > 12 ? sense[12] : 0;
        answer.ascq = length > 13 ? sense[13] : 0;
    } else {
        return false;
    }
    return true;
}

// The data moved in full, else a short answer that is not the data asked.
void moved(const sg_io_hdr_t &io, UfiAnswer &answer) {
    answer = UfiAnswer{};
    answer.good = io.resid == 0;
    if (!answer.good) {
        answer.sense_key = SENSE_MEDIUM_ERROR;
    }
}

const char *command_name(uint8_t opcode) {
    switch (opcode) {
    case UFI_FORMAT_UNIT:
        return "FORMAT UNIT";
    case UFI_READ_CAPACITY:
        return "READ CAPACITY";
    case UFI_READ_10:
        return "READ(10)";
    case UFI_WRITE_10:
        return "WRITE(10)";
    default:
        return "a UFI command";
    }
}

} // namespace

uint16_t ufi_send(int fd, const uint8_t (&command)[UFI_COMMAND_BYTES],
                  UfiDirection direction, void *data, uint32_t length,
                  unsigned timeout_ms, UfiAnswer &answer) {
    answer = UfiAnswer{};
    uint8_t sense[SENSE_BYTES] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = direction == UFI_TO_DRIVE     ? SG_DXFER_TO_DEV
                         : direction == UFI_FROM_DRIVE ? SG_DXFER_FROM_DEV
                                                       : SG_DXFER_NONE;
    io.cmd_len = UFI_COMMAND_BYTES;
    // The kernel only reads the command block.
    io.cmdp = const_cast<uint8_t *>(command);
    io.dxfer_len = length;
    io.dxferp = data;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.timeout = timeout_ms;
    int done;
    do {
        done = ioctl(fd, SG_IO, &io);
    } while (done != 0 && errno == EINTR);
    if (done != 0) {
        if (errno == EPERM) {
            // The kernel's SCSI command filter: the same answer every time.
            host_fatal("The kernel refuses this user the USB diskette "
                       "drive's %s command (its SCSI command filter); run "
                       "flopdup as a user with CAP_SYS_RAWIO, such as root",
                       command_name(command[0]));
        }
        // ENODEV, ENXIO: the drive is gone, not ready as the translation
        // has it.
        return host_error_from_errno(errno);
    }
    if ((io.info & SG_INFO_OK_MASK) == SG_INFO_OK && io.status == 0 &&
        io.host_status == 0 && io.driver_status == 0) {
        moved(io, answer);
        return 0;
    }
    if ((io.status == STATUS_CHECK_CONDITION || io.sb_len_wr > 0) &&
        read_sense(sense, io.sb_len_wr, answer) && io.host_status == 0 &&
        (answer.sense_key == SENSE_RECOVERED_ERROR ||
         answer.sense_key == SENSE_NONE)) {
        // The command succeeded: a recovered error (the drive retried), or
        // sense with nothing to report; all the data moved, or it fails.
        moved(io, answer);
    }
    return 0;
}

uint16_t ufi_error(const UfiAnswer &answer, bool writes) {
    switch (answer.sense_key) {
    case SENSE_NOT_READY:
        return DOS_ERROR_NOT_READY;
    case SENSE_UNIT_ATTENTION:
        return answer.asc == ASC_MEDIUM_CHANGED ? DOS_ERROR_WRONG_DISK
                                                : DOS_ERROR_NOT_READY;
    case SENSE_DATA_PROTECT:
        return DOS_ERROR_WRITE_PROTECT;
    case SENSE_MEDIUM_ERROR:
        if (answer.asc == ASC_CANNOT_READ_MEDIUM ||
            answer.asc == ASC_FORMAT_CORRUPTED) {
            return DOS_ERROR_UNKNOWN_MEDIA;
        }
        if (answer.asc == ASC_NO_MEDIUM) {
            return DOS_ERROR_NOT_READY;
        }
        return writes ? DOS_ERROR_WRITE_FAULT : DOS_ERROR_CRC;
    case SENSE_HARDWARE_ERROR:
        return writes ? DOS_ERROR_WRITE_FAULT : DOS_ERROR_READ_FAULT;
    case SENSE_ILLEGAL_REQUEST:
        return answer.asc == ASC_LBA_OUT_OF_RANGE ? DOS_ERROR_SECTOR_NOT_FOUND
                                                  : DOS_ERROR_GENERAL_FAILURE;
    default:
        // No sense at all: the transport failed (the drive went away).
        return answer.sense_key == 0 ? DOS_ERROR_NOT_READY
                                     : DOS_ERROR_GENERAL_FAILURE;
    }
}
