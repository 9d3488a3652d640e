// Diskette geometry that needs no system call: what a medium is, BPBs,
// layouts and device parameters (disk_geometry.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "drives/drives.h"

// What a medium is, from its first sector and its size.
enum MediumClass {
    MEDIUM_DISKETTE, // a diskette of the BPB found
    MEDIUM_UNKNOWN,  // no DOS format and no standard size: unknown media
    MEDIUM_FIXED,    // no diskette at all: a fixed disk
};
// A medium larger than the largest diskette is a fixed disk. A valid
// diskette BPB makes a diskette of that BPB, else a standard size one of
// that size's geometry (`bpb` filled). A medium of no standard size whose
// boot sector holds a partition table, or a valid BPB of no diskette (more
// sectors than any diskette, or only the 32-bit count), is a fixed disk
// too, except in a drive where `every_medium_diskette` (the floppy driver's,
// a USB diskette drive): there, and on a medium of a standard size, what
// the first sector holds makes no fixed disk.
MediumClass classify_medium(const uint8_t *sector, size_t length,
                            uint64_t bytes, bool every_medium_diskette,
                            Bpb &bpb);
// The device type that suits a diskette of `bpb`.
uint8_t device_type_for(const Bpb &bpb);
// The medium's own layout: sectors 1..n of the BPB's size.
DriveLayout layout_from_bpb(const Bpb &bpb);
// The cylinders the layout's tracks take, a partial last one counted.
uint16_t layout_cylinders(const DriveLayout &layout);
// Whether the request is for the layout's last track: the end of a pass,
// after which a prompt follows at once.
bool track_ends_pass(const DriveLayout &layout, const TrackRequest &request);
// The diskette of the layout, for messages: "1680 KB (80 cylinders, 2
// heads, 21 sectors a track)", in `text` of `size` bytes.
void describe_layout(char *text, size_t size, const DriveLayout &layout);
// The layout a Set Device Parameters block asks for. Returns true when the
// block describes one the host can serve (1..64 sectors of one size, a
// power of two from 128 to 4096, numbered 1..n each once, the BPB agreeing
// on size and sectors per track, 1..255 heads, room for a cylinder, no
// larger than the largest diskette), false when not.
bool layout_from_params(const DeviceParams &params, DriveLayout &layout);
// Fills what Get Device Parameters returns for a removable medium of
// `bpb`: device type, attributes, cylinders, media type and the BPB.
void fill_removable_params(DeviceParams &params, const Bpb &bpb,
                           uint8_t device_type);
// Fills what Get Device Parameters returns for a fixed disk of `bytes`.
void fill_fixed_params(DeviceParams &params, uint64_t bytes);
// Whether the sectors [first, first + count) of the track lie inside the
// layout and its medium.
bool track_in_layout(const DriveLayout &layout, const TrackRequest &request);
// Byte position on the medium of the start of the request's track.
uint64_t track_offset(const DriveLayout &layout, const TrackRequest &request);
// Byte position on the medium of layout position `index` of the track.
uint64_t sector_offset(const DriveLayout &layout, const TrackRequest &request,
                       uint16_t index);
