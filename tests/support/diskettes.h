// Diskettes for tests: the one table of standard DOS diskette formats (the
// geometry and FAT fields DOS gives each size), BPBs made from it or
// reshaped, one byte pattern for diskette contents, and comparisons of two
// images that name the first track (or, for media that are no diskettes,
// the first byte) in which they differ.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/dos_structs.h"

// A standard diskette format: 512-byte sectors, one reserved sector, two
// FATs.
struct DisketteFormat {
    unsigned kilobytes;
    uint16_t sectors_per_track;
    uint16_t heads;
    uint8_t cluster_sectors;
    uint16_t root_entries;
    uint8_t media_descriptor;
    uint16_t fat_sectors;
};

// 160, 180, 320, 360, 720, 1200, 1440 and 2880 KB, in that order.
extern const DisketteFormat DISKETTE_FORMATS[8];

// The format of `kilobytes` KB; null when no standard diskette has it.
const DisketteFormat *diskette_format(unsigned kilobytes);

// The BPB of the standard diskette of `kilobytes` KB, with every field its
// DOS format gives. Any other size is a mistake of the test: it ends the
// process with a message.
Bpb diskette_bpb(unsigned kilobytes);

// That BPB with the four fields the program reads replaced.
Bpb reshaped_bpb(unsigned base_kilobytes, uint16_t bytes_per_sector,
                 uint16_t total_sectors, uint16_t sectors_per_track,
                 uint16_t heads);

// Bytes of one track and of a whole medium of `bpb` (its 16-bit count).
size_t track_bytes(const Bpb &bpb);
size_t image_bytes(const Bpb &bpb);

// `length` bytes that differ from place to place (no period a track or a
// sector long) and from one `tag` to another, none of them 0: a track
// written to the wrong place, twice, from another diskette or not at all
// shows.
std::vector<uint8_t> pattern(size_t length, uint32_t tag);
void fill_pattern(uint8_t *bytes, size_t length, uint32_t tag);

// Success when `actual` equals `expected`; otherwise a failure that names
// the first differing track of `bpb`'s geometry (cylinder, head, the byte in
// it and both values), or the sizes when one image is a prefix of the other.
::testing::AssertionResult same_tracks(const std::vector<uint8_t> &actual,
                                       const std::vector<uint8_t> &expected,
                                       const Bpb &bpb);

// The same for media and buffers of no diskette geometry: a failure names
// both sizes and the first differing byte offset, its 512-byte sector and
// both values, or where one is a prefix of the other.
::testing::AssertionResult same_bytes(const std::vector<uint8_t> &actual,
                                      const std::vector<uint8_t> &expected);
