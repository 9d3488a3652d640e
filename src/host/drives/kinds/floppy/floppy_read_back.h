// Reads of part of a cylinder on the floppy driver, under a geometry of the
// program's own that ends the driver's read where the part ends
// (floppy_read_back.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/fd.h>

#include "drives/drives.h"

// The driver reads from the first sector asked to the end of the cylinder
// as its geometry has it. The geometry under which sectors 1..`sectors` of
// head `head` are the end of a cylinder: one head of that many sectors for
// head 0 (under two heads a read of head 0 goes on to head 1), the
// diskette's heads of that many sectors for its last head.
floppy_struct floppy_part_geometry(const floppy_struct &own, uint16_t sectors,
                                   uint16_t head);
// The byte offset under `part` of layout position `index` (sector index + 1)
// of track (cylinder, head).
uint64_t floppy_part_offset(const floppy_struct &part, uint16_t cylinder,
                            uint16_t head, uint16_t index);
// Whether head 0 of the diskette is read alone only under a part geometry:
// a two-head diskette whose sides are not swapped.
bool floppy_reads_head_alone(const floppy_struct &own, uint16_t head);
// Reads `length` bytes at byte `offset` (as `part` numbers the sectors)
// from the diskette into `buffer` under `part`, the driver's buffers
// emptied first where `flush_first`, and then puts `own`, the driver's
// present geometry of the diskette, back. Returns 0 or the DOS error;
// `put_back_done` says whether the driver has `own` again (false: what it
// has is unknown).
uint16_t floppy_read_under(Drive &drive, const floppy_struct &own,
                           const floppy_struct &part, bool flush_first,
                           uint8_t *buffer, size_t length, uint64_t offset,
                           bool &put_back_done);
