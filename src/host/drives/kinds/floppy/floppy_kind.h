// What the floppy kind's own files share (floppy_drive.cpp,
// floppy_transfers.cpp): what the kind remembers of a letter's drive, and
// the driver's geometry as the kind knows it. No file outside the kind
// includes it.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <linux/fd.h>
#include <vector>

#include "drives/drives.h"
#include "drives/media/floppy_formats.h"
#include "floppy_rotation.h"

// What the floppy kind knows of a letter's drive: the driver's geometry as
// last read with the change count it was read at, and the change count the
// last request left.
struct FloppyMemory {
    bool geometry_known = false;
    int geometry_generation = 0;
    floppy_struct geometry{};
    bool generation_known = false;
    int generation = 0;
    // A track was formatted since the driver's buffers were last emptied.
    bool flush_due = false;
    // The turnaround the order of transfers plans with, in microseconds
    // (0: not yet taken from the setting).
    uint32_t turnaround_us = 0;
};

// The most tracks a diskette of the driver's formats has (83 cylinders of
// two heads).
constexpr size_t MOST_TRACKS = 2 * 84;

// What orders a letter's floppy transfers by the diskette's rotation
// (floppy_rotation.h), kept while the held device is (a new one starts
// afresh): where the last transfer left the head, the tracks formatted
// since (laid with the driver's skew), and head 1 of the cylinder whose
// head 0 was just read, as the driver's read brought it in.
struct FloppyOrder {
    FloppyPosition position;
    std::bitset<MOST_TRACKS> formatted;
    bool captured = false;
    uint16_t captured_cylinder = 0;
    std::vector<uint8_t> captured_track;
};

// The letter's order (floppy_transfers.cpp).
FloppyOrder &floppy_order_of(const Drive &drive);

// The driver's present geometry, as last read while the change count stays
// the same: FDGETPRM has the driver poll the drive (a diskette's change
// line) when the geometry was found by probing, so it is asked again only
// after a change (or a flush, which counts as one). Returns 0 or the DOS
// error (ENODEV: no diskette).
uint16_t floppy_driver_geometry(const Drive &drive, floppy_struct &geometry);
void floppy_forget_geometry(const Drive &drive);
// The driver's geometry of the diskette known again after a part read put
// it back.
void floppy_know_geometry_again(const Drive &drive,
                                const floppy_struct &geometry, bool put_back);
// Empties the driver's buffers of the drive (its track buffer and the
// block device's cache), so that the next read comes from the diskette.
uint16_t floppy_flush(const Drive &drive);

// A read, write or verify of the request's track in the order of the
// rotation: from the sector that comes first under the head after the last
// transfer, round to the ones before it; head 1 of a cylinder from what
// the read of its head 0 brought in. The position is known again only
// after a transfer that went well.
uint16_t floppy_ordered_transfer(Drive &drive, uint8_t minor,
                                 const DriveLayout &layout,
                                 const FloppyFormat &format,
                                 const TrackRequest &request, uint8_t *buffer);
