// Track transfers between a drive's open medium and memory, the one
// boot-sector reader, and the preparation of a track request
// (track_transfer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "drives/drives.h"

// Reads the first sector of the medium: the one boot-sector reader of all
// kinds. Returns 0 with `length` the bytes there (fewer than a sector on a
// short file), DOS_ERROR_UNKNOWN_MEDIA when there is no such sector (an
// unformatted diskette), DOS_ERROR_CRC when it is there and does not read
// (the request path says so and makes it DOS's general failure), or the
// read's error.
uint16_t read_boot_sector(const Drive &drive, uint8_t *sector, size_t &length);
// The sector-by-offset transfer of image files and block devices, in as
// few system calls as the layout allows: 61h and 62h read, 41h writes, 42h
// writes the format filler. Returns 0, DOS_ERROR_SECTOR_NOT_FOUND for a
// read past the end of the medium, else the translated errno (EIO on a
// read: DOS_ERROR_CRC, on a write: DOS_ERROR_WRITE_FAULT; EPERM on a write:
// DOS_ERROR_WRITE_PROTECT).
uint16_t transfer_by_offset(Drive &drive, uint8_t minor,
                            const DriveLayout &layout,
                            const TrackRequest &request, uint8_t *buffer);
// Reads `length` bytes at byte `offset` of the drive's medium into
// `buffer`, as every transfer of the drive reads: through the kind's move
// step, else through io_fd, in one system call where the medium is open
// with O_DIRECT (at most LARGEST_TRANSFER then). Returns 0,
// DOS_ERROR_SECTOR_NOT_FOUND past the end of the medium, else the DOS error
// of the read.
uint16_t drive_read_medium(const Drive &drive, uint8_t *buffer, size_t length,
                           uint64_t offset);
// The request that generic IOCTL `minor` makes under `layout`: the whole
// track for Verify and Format Track, the caller's sectors otherwise, and
// the arena memory of a read or write. Returns 0, DOS_ERROR_SECTOR_NOT_FOUND
// for sectors outside the layout or past `medium_bytes`, or
// DOS_ERROR_GENERAL_FAILURE for a buffer not wholly in the arena.
uint16_t prepare_track(const DriveLayout &layout, uint8_t minor,
                       const TrackRequest &asked, uint64_t medium_bytes,
                       TrackRequest &request, uint8_t *&buffer);
