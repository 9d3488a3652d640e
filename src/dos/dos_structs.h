// The DOS records that cross the interface: the BIOS parameter block, the
// device parameter block of generic IOCTL 60h/40h, the track blocks of
// 61h/41h/62h/42h and the XMS move structure. All are packed and
// little-endian exactly as DOS lays them out; their sizes and offsets are
// checked below so that no compiler can silently change them.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The program's 31-byte copy of a medium's BIOS parameter block.
struct Bpb {
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved_sectors;
    uint8_t fat_count;
    uint16_t root_entries;
    uint16_t total_sectors;
    uint8_t media_descriptor;
    uint16_t sectors_per_fat;
    uint16_t sectors_per_track;
    uint16_t heads;
    uint32_t hidden_sectors;
    uint32_t total_sectors_32;
    uint8_t reserved[6];
};

struct TrackLayoutEntry {
    uint16_t sector_number;
    uint16_t sector_size;
};

constexpr int DEVICE_LAYOUT_ENTRIES = 64;

// Generic IOCTL Get/Set Device Parameters block, 296 bytes.
struct DeviceParams {
    uint8_t special_functions;
    uint8_t device_type;
    uint16_t device_attributes;
    uint16_t cylinders;
    uint8_t media_type;
    Bpb bpb;
    uint16_t layout_count;
    TrackLayoutEntry layout[DEVICE_LAYOUT_ENTRIES];
};

// Read/Write Track on Logical Drive block, 13 bytes.
struct TrackIoBlock {
    uint8_t special_functions;
    uint16_t head;
    uint16_t cylinder;
    uint16_t first_sector;
    uint16_t sector_count;
    uint32_t buffer; // real-mode segment:offset, offset in the low word
};

// Format/Verify Track on Logical Drive block, 5 bytes.
struct TrackFormatBlock {
    uint8_t special_functions;
    uint16_t head;
    uint16_t cylinder;
};

// XMS Move Extended Memory Block structure, 16 bytes.
struct XmsMove {
    uint32_t length;
    uint16_t source_handle;
    uint32_t source_offset;
    uint16_t dest_handle;
    uint32_t dest_offset;
};

#pragma pack(pop)

static_assert(sizeof(Bpb) == 31);
static_assert(offsetof(Bpb, bytes_per_sector) == 0x00);
static_assert(offsetof(Bpb, total_sectors) == 0x08);
static_assert(offsetof(Bpb, media_descriptor) == 0x0A);
static_assert(offsetof(Bpb, sectors_per_track) == 0x0D);
static_assert(offsetof(Bpb, heads) == 0x0F);
static_assert(offsetof(Bpb, hidden_sectors) == 0x11);
static_assert(offsetof(Bpb, total_sectors_32) == 0x15);

static_assert(sizeof(DeviceParams) == 296);
static_assert(offsetof(DeviceParams, device_attributes) == 0x02);
static_assert(offsetof(DeviceParams, cylinders) == 0x04);
static_assert(offsetof(DeviceParams, media_type) == 0x06);
static_assert(offsetof(DeviceParams, bpb) == 0x07);
static_assert(offsetof(DeviceParams, layout_count) == 0x26);
static_assert(offsetof(DeviceParams, layout) == 0x28);

static_assert(sizeof(TrackIoBlock) == 13);
static_assert(offsetof(TrackIoBlock, head) == 0x01);
static_assert(offsetof(TrackIoBlock, cylinder) == 0x03);
static_assert(offsetof(TrackIoBlock, first_sector) == 0x05);
static_assert(offsetof(TrackIoBlock, sector_count) == 0x07);
static_assert(offsetof(TrackIoBlock, buffer) == 0x09);

static_assert(sizeof(TrackFormatBlock) == 5);
static_assert(offsetof(TrackFormatBlock, cylinder) == 0x03);

static_assert(sizeof(XmsMove) == 16);
static_assert(offsetof(XmsMove, source_handle) == 4);
static_assert(offsetof(XmsMove, source_offset) == 6);
static_assert(offsetof(XmsMove, dest_handle) == 10);
static_assert(offsetof(XmsMove, dest_offset) == 12);
