// A USB diskette drive (UFI command set, /dev/sdX): every transfer is the
// drive's own READ(10) or WRITE(10) through SG_IO, and the medium's size is
// the drive's READ CAPACITY at the first request of a pass; the source pass
// reads several tracks a READ(10) (read_ahead.cpp). sd learns a
// diskette's capacity only at a medium change, so through its block device a
// diskette that went in unformatted, or that a pass formats to another
// capacity, would be cut off at the size it had then. SG_IO is open to any user
// who may open the device node (for writing, for the commands that write).
#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <vector>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "drives/io/device_facts.h"
#include "drives/io/track_transfer.h"
#include "drives/io/transfer_limits.h"
#include "drives/kinds/block_drive.h"
#include "drives/kinds/kinds.h"
#include "drives/media/disk_geometry.h"
#include "drives/media/format_refusal.h"
#include "ufi_commands.h"
#include "ufi_format.h"

namespace {

constexpr uint32_t CAPACITY_BYTES = 8;
// A track of a diskette moves in well under a second; a drive spinning up
// takes a few.
constexpr unsigned TRANSFER_TIMEOUT_MS = 20000;
constexpr uint32_t DEFAULT_BLOCK_BYTES = 512;

// What a USB diskette drive last said of its medium (or what the last
// format made of it), for the requests that follow in the same pass on the
// same held device.
// `sequence` is the kernel's disk sequence number of the device then.
struct UfiMemory {
    uint32_t block_bytes = 0;
    uint64_t bytes = 0;
    uint64_t sequence = 0;
};

// A removable block device whose USB interface is of the UFI command set.
bool ufi_serves(const struct stat &status) {
    return S_ISBLK(status.st_mode) && block_device_ufi(status);
}

// The kernel's count of the media it has seen in the device (0: it keeps
// none). sd's own media polling, or another program's I/O, may take the
// unit attention of a diskette change before our next command does; the
// change it noticed then shows here, without a command to the drive.
uint64_t disk_sequence(const Drive &drive) {
    uint64_t sequence = 0;
    if (ioctl(drive.io_fd, BLKGETDISKSEQ, &sequence) != 0) {
        return 0;
    }
    return sequence;
}

// What the drive last said of its medium (or what the last format made of
// it) serves the requests that follow in the same pass on the same held
// device: a diskette change meanwhile is the drive's unit attention to our
// next command, or else the kernel took it and counted another medium; so
// one READ CAPACITY per pass is enough.
void remember(const Drive &drive) {
    UfiMemory &known = kind_memory<UfiMemory>(drive);
    known.block_bytes = drive.block_bytes;
    known.bytes = drive.medium_bytes;
    known.sequence = disk_sequence(drive);
}

// Sends READ CAPACITY: the drive's answer in `answer`, and what it says of
// the medium, `blocks` of `block_bytes` bytes (when it succeeded). Returns
// 0 or the DOS error of the SG_IO.
uint16_t read_capacity(const Drive &drive, UfiAnswer &answer, uint64_t &blocks,
                       uint32_t &block_bytes) {
    uint8_t command[UFI_COMMAND_BYTES] = {UFI_READ_CAPACITY};
    uint8_t capacity[CAPACITY_BYTES] = {};
    uint16_t error = ufi_send(drive.io_fd, command, UFI_FROM_DRIVE, capacity,
                              sizeof capacity, TRANSFER_TIMEOUT_MS, answer);
    blocks = static_cast<uint64_t>(get_big_endian32(capacity)) + 1;
    block_bytes = get_big_endian32(capacity + 4);
    return error;
}

bool usable_block_size(uint32_t bytes) {
    return bytes >= 128 && bytes <= LARGEST_SECTOR_BYTES &&
           (bytes & (bytes - 1)) == 0;
}

// The drive's READ CAPACITY. A diskette with no format the drive can read
// (never formatted, or in a format it does not know) has no capacity: it
// is a medium of 0 bytes whose boot sector cannot be read, which the
// request path reports as of unknown media, so that it is formatted. The
// tracks' end is the drive's to tell: a format lays them out anew. Returns
// 0, or the DOS error of the command or of the drive's answer
// (DOS_ERROR_UNKNOWN_MEDIA for a block size no diskette has).
uint16_t ufi_medium(Drive &drive, MediumFacts &facts) {
    facts.limit = NO_MEDIUM_LIMIT;
    const UfiMemory &medium = kind_memory<UfiMemory>(drive);
    if (drive.io_reused && medium.block_bytes != 0) {
        if (disk_sequence(drive) != medium.sequence) {
            return DOS_ERROR_WRONG_DISK;
        }
        drive.block_bytes = medium.block_bytes;
        drive.medium_bytes = medium.bytes;
        facts.bytes = medium.bytes;
        return 0;
    }
    UfiAnswer answer;
    uint64_t blocks = 0;
    uint32_t block = 0;
    uint16_t error = read_capacity(drive, answer, blocks, block);
    if (error != 0) {
        return error;
    }
    drive.block_bytes = DEFAULT_BLOCK_BYTES;
    drive.medium_bytes = 0;
    if (!answer.good) {
        error = ufi_error(answer, false);
        if (error == DOS_ERROR_UNKNOWN_MEDIA) {
            facts.bytes = 0;
            remember(drive);
            return 0;
        }
        return error;
    }
    if (!usable_block_size(block)) {
        return DOS_ERROR_UNKNOWN_MEDIA;
    }
    drive.block_bytes = block;
    facts.bytes = blocks * block;
    drive.medium_bytes = facts.bytes;
    remember(drive);
    return 0;
}

// The blocks that hold [offset, offset + length), in one command; a read
// of part of a block (the boot sector of a diskette of 1024-byte sectors)
// takes the whole block and keeps the part. Returns 0,
// DOS_ERROR_GENERAL_FAILURE for a span no command can move, or the DOS error of
// the command or of the answer.
uint16_t ufi_move(const Drive &drive, bool writes, uint8_t *buffer,
                  size_t length, uint64_t offset) {
    uint32_t block =
        drive.block_bytes != 0 ? drive.block_bytes : DEFAULT_BLOCK_BYTES;
    uint64_t first = offset / block;
    uint64_t end = (offset + length + block - 1) / block;
    size_t span = static_cast<size_t>(end - first) * block;
    bool whole = offset % block == 0 && length % block == 0;
    if (length == 0 || span > LARGEST_TRANSFER || end > UINT32_MAX ||
        (writes && !whole)) {
        return DOS_ERROR_GENERAL_FAILURE;
    }
    uint8_t command[UFI_COMMAND_BYTES] = {writes ? UFI_WRITE_10 : UFI_READ_10};
    put_big_endian32(command + 2, static_cast<uint32_t>(first));
    command[7] = static_cast<uint8_t>((end - first) >> 8);
    command[8] = static_cast<uint8_t>(end - first);
    std::vector<uint8_t> partial;
    uint8_t *data = buffer;
    if (!whole) {
        partial.resize(span);
        data = partial.data();
    }
    UfiAnswer answer;
    uint16_t error = ufi_send(
        drive.io_fd, command, writes ? UFI_TO_DRIVE : UFI_FROM_DRIVE, data,
        static_cast<uint32_t>(span), TRANSFER_TIMEOUT_MS, answer);
    if (error != 0) {
        return error;
    }
    if (!answer.good) {
        return ufi_error(answer, writes);
    }
    if (!whole) {
        std::memcpy(buffer, data + (offset - first * block), length);
    }
    return 0;
}

// A drive may answer the first command after a format that changed the
// diskette's capacity with a UNIT ATTENTION (medium changed) of its own
// making: a TEST UNIT READY takes it at once, so that it is not mistaken
// for another diskette on the next track (the kernel's media poll may take
// it first: then the kernel counted a change). A real swap looks the same:
// the diskette is the one just formatted only if its capacity is the one
// formatted. Returns 0, DOS_ERROR_WRONG_DISK for another diskette, or the
// DOS error.
uint16_t after_new_capacity(const Drive &drive, uint64_t formatted) {
    uint8_t command[UFI_COMMAND_BYTES] = {UFI_TEST_UNIT_READY};
    UfiAnswer answer;
    uint16_t error = ufi_send(drive.io_fd, command, UFI_NO_DATA, nullptr, 0,
                              TRANSFER_TIMEOUT_MS, answer);
    if (error != 0) {
        return error;
    }
    if (!answer.good) {
        error = ufi_error(answer, false);
        if (error != DOS_ERROR_WRONG_DISK) {
            return error;
        }
    } else if (disk_sequence(drive) == kind_memory<UfiMemory>(drive).sequence) {
        return 0;
    }
    uint64_t blocks = 0;
    uint32_t block = 0;
    error = read_capacity(drive, answer, blocks, block);
    if (error == 0 && !answer.good) {
        error = ufi_error(answer, false);
    }
    if (error == DOS_ERROR_UNKNOWN_MEDIA ||
        (error == 0 && blocks * block != formatted)) {
        return DOS_ERROR_WRONG_DISK;
    }
    return error;
}

// Format Track is the drive's FORMAT UNIT of that one track, in the
// layout's capacity, whatever format the diskette had. Ends the program
// where the drive formats no diskette of that capacity (refuse_format).
// Returns 0 or the DOS error of the format or of what follows it.
uint16_t ufi_format(Drive &drive, const DriveLayout &layout,
                    const TrackRequest &request) {
    bool refused = false;
    uint16_t error =
        ufi_format_track(drive, request.cylinder, request.head,
                         layout.total_sectors, layout.sector_size, refused);
    if (refused) {
        // ILLEGAL REQUEST, invalid field in the parameter list.
        refuse_format(drive, layout,
                      "the USB diskette drive formats no such capacity");
    }
    uint64_t formatted =
        static_cast<uint64_t>(layout.total_sectors) * layout.sector_size;
    if (error == 0 && formatted != drive.medium_bytes) {
        error = after_new_capacity(drive, formatted);
    }
    if (error == 0) {
        // The diskette is in the layout's format now.
        drive.block_bytes = layout.sector_size;
        drive.medium_bytes = formatted;
        remember(drive);
    }
    return error;
}

} // namespace

// The drive has no write cache: a WRITE(10) that returned is on the medium.
const DriveKindOps UFI_DRIVE = {
    .serves = ufi_serves,
    .held_device = true,
    .every_medium_diskette = true,
    .reads_ahead = true,
    .open = removable_open,
    .medium = ufi_medium,
    .transfer = transfer_by_offset,
    .format = ufi_format,
    .move = ufi_move,
};
