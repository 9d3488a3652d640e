// The floppy driver's read-back of one written track (floppy_read_back.cpp).
#pragma once

#include <cstdint>
#include <linux/fd.h>

#include "drives/drives.h"

// Whether the request's track is read alone only under a one-head geometry:
// head 0 of a two-head diskette, whose plain read would go on to head 1.
bool floppy_reads_head_alone(const floppy_struct &geometry,
                             const TrackRequest &request);
// Reads head 0 of the request's cylinder from the diskette (the driver's
// buffers emptied first) under a one-head form of `geometry`, the driver's
// present geometry of the layout, and then puts `geometry` back. Returns 0
// or the DOS error; `put_back_done` says whether the driver has `geometry`
// again (false: what it has is unknown).
uint16_t floppy_read_head_alone(Drive &drive, const floppy_struct &geometry,
                                const DriveLayout &layout,
                                const TrackRequest &request, uint8_t *buffer,
                                bool &put_back_done);
