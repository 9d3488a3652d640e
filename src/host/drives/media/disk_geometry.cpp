// Diskette geometry shared by the drive kinds: the BPB of a boot sector, the
// standard DOS diskettes by size, device types, and the track layouts that
// Set Device Parameters installs and track requests are checked against.
#include <cstdio>
#include <cstring>

#include "drives/drives.h"
#include "drives/media/disk_geometry.h"

namespace {

// The DOS formats of the standard diskettes (512-byte sectors, one reserved
// sector, two FATs), matched against an image's size as a PC's diskette
// controller would tell them apart by their tracks.
struct StandardDiskette {
    uint16_t kilobytes;
    uint8_t cluster_sectors;
    uint16_t root_entries;
    uint8_t media_descriptor;
    uint16_t fat_sectors;
    uint16_t sectors_per_track;
    uint16_t heads;
    uint8_t device_type;
};

constexpr StandardDiskette STANDARD_DISKETTES[] = {
    {160, 1, 64, 0xFE, 1, 8, 1, DEVICE_TYPE_360K},
    {180, 1, 64, 0xFC, 2, 9, 1, DEVICE_TYPE_360K},
    {320, 2, 112, 0xFF, 1, 8, 2, DEVICE_TYPE_360K},
    {360, 2, 112, 0xFD, 2, 9, 2, DEVICE_TYPE_360K},
    {720, 2, 112, 0xF9, 3, 9, 2, DEVICE_TYPE_720K},
    {1200, 1, 224, 0xF9, 7, 15, 2, DEVICE_TYPE_1200K},
    {1440, 1, 224, 0xF0, 9, 18, 2, DEVICE_TYPE_1440K},
    {1680, 4, 16, 0xF0, 3, 21, 2, DEVICE_TYPE_1440K}, // DMF
    {2880, 2, 240, 0xF0, 9, 36, 2, DEVICE_TYPE_2880K},
};

constexpr uint16_t STANDARD_SECTOR_SIZE = 512;

// Partition table entries of a master boot record.
constexpr size_t PARTITION_TABLE = 0x1BE;
constexpr size_t PARTITION_ENTRY_BYTES = 16;
constexpr int PARTITION_ENTRIES = 4;

// What a fixed disk reports (the numbers only have to look like a hard
// disk's: FAT16-style counts over 63 sectors and 255 heads).
constexpr uint16_t FIXED_SECTOR_SIZE = 512;
constexpr uint16_t FIXED_SECTORS_PER_TRACK = 63;
constexpr uint16_t FIXED_HEADS = 255;
constexpr uint8_t FIXED_CLUSTER_SECTORS = 8;
constexpr uint8_t FIXED_MEDIA_DESCRIPTOR = 0xF8;

bool power_of_two_between(unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

uint16_t get16(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t get32(const uint8_t *bytes) {
    return static_cast<uint32_t>(get16(bytes)) |
           static_cast<uint32_t>(get16(bytes + 2)) << 16;
}

Bpb bpb_of(const StandardDiskette &diskette) {
    Bpb bpb{};
    bpb.bytes_per_sector = STANDARD_SECTOR_SIZE;
    bpb.sectors_per_cluster = diskette.cluster_sectors;
    bpb.reserved_sectors = 1;
    bpb.fat_count = 2;
    bpb.root_entries = diskette.root_entries;
    bpb.total_sectors = static_cast<uint16_t>(diskette.kilobytes * 2);
    bpb.media_descriptor = diskette.media_descriptor;
    bpb.sectors_per_fat = diskette.fat_sectors;
    bpb.sectors_per_track = diskette.sectors_per_track;
    bpb.heads = diskette.heads;
    return bpb;
}

uint32_t bpb_total_sectors(const Bpb &bpb) {
    return bpb.total_sectors != 0 ? bpb.total_sectors : bpb.total_sectors_32;
}

// The BPB of a DOS boot sector of any FAT medium, diskette or not. The jump
// instruction that begins every DOS boot sector is required; the 55h AAh
// signature is not, since the diskettes of older DOS versions lack it. The
// fields must describe a medium whose FAT layout fits in it. Returns true
// with `bpb` (its six reserved bytes cleared), false when the sector holds
// none.
bool parse_bpb(const uint8_t *sector, size_t length, Bpb &bpb) {
    if (length < BOOT_SECTOR_BYTES ||
        (sector[0] != 0xEB && sector[0] != 0xE9)) {
        return false;
    }
    Bpb found{};
    const uint8_t *field = sector + 0x0B;
    found.bytes_per_sector = get16(field + 0x00);
    found.sectors_per_cluster = field[0x02];
    found.reserved_sectors = get16(field + 0x03);
    found.fat_count = field[0x05];
    found.root_entries = get16(field + 0x06);
    found.total_sectors = get16(field + 0x08);
    found.media_descriptor = field[0x0A];
    found.sectors_per_fat = get16(field + 0x0B);
    found.sectors_per_track = get16(field + 0x0D);
    found.heads = get16(field + 0x0F);
    found.hidden_sectors = get32(field + 0x11);
    found.total_sectors_32 = get32(field + 0x15);

    uint32_t total = bpb_total_sectors(found);
    // FAT32 keeps its FAT size in the extended BPB instead.
    uint32_t fat_sectors =
        found.sectors_per_fat != 0
            ? found.sectors_per_fat
            : (found.total_sectors == 0 ? get32(sector + 0x24) : 0);
    unsigned size = found.bytes_per_sector;
    if (total == 0 || !power_of_two_between(size, 128, 4096) ||
        !power_of_two_between(found.sectors_per_cluster, 1, 128) ||
        found.reserved_sectors == 0 || found.fat_count == 0 ||
        fat_sectors == 0 ||
        (found.media_descriptor != 0xF0 && found.media_descriptor < 0xF8) ||
        found.sectors_per_track < 1 || found.sectors_per_track > 63 ||
        found.heads < 1 || found.heads > 255 ||
        total < static_cast<uint32_t>(found.sectors_per_track) * found.heads) {
        return false;
    }
    uint64_t root_sectors = (found.root_entries * 32u + size - 1) / size;
    uint64_t system_sectors = found.reserved_sectors +
                              uint64_t{found.fat_count} * fat_sectors +
                              root_sectors;
    if (system_sectors >= total) {
        return false;
    }
    bpb = found;
    return true;
}

// Every diskette has the 16-bit sector count (only larger media leave it 0
// for the 32-bit one) and fits in the largest diskette.
bool bpb_is_diskette(const Bpb &bpb) {
    return bpb.total_sectors != 0 &&
           uint64_t{bpb.total_sectors} * bpb.bytes_per_sector <=
               LARGEST_DISKETTE_BYTES;
}

// A used partition entry: active flag 00h or 80h, a type, a start after
// the record itself and at least one sector.
bool partition_entry_used(const uint8_t *entry) {
    return (entry[0] == 0x00 || entry[0] == 0x80) && entry[4] != 0 &&
           get32(entry + 8) != 0 && get32(entry + 12) != 0;
}

bool partition_entry_empty(const uint8_t *entry) {
    for (size_t i = 0; i < PARTITION_ENTRY_BYTES; ++i) {
        if (entry[i] != 0) {
            return false;
        }
    }
    return true;
}

// A diskette's boot sector also ends in 55h AAh, but the place of the
// table holds its boot code or zeros: every one of the four entries must be
// either all zeros or a used entry, and at least one must be used. Boot
// code or text almost never passes this (each entry's first byte alone
// must be 00h or 80h).
bool has_partition_table(const uint8_t *sector, size_t length) {
    if (length < BOOT_SECTOR_BYTES || sector[510] != 0x55 ||
        sector[511] != 0xAA) {
        return false;
    }
    int used = 0;
    for (int i = 0; i < PARTITION_ENTRIES; ++i) {
        const uint8_t *entry =
            sector + PARTITION_TABLE + i * PARTITION_ENTRY_BYTES;
        if (partition_entry_used(entry)) {
            ++used;
        } else if (!partition_entry_empty(entry)) {
            return false;
        }
    }
    return used > 0;
}

// The BPB of the standard DOS diskette of `bytes` bytes. Returns true for a
// standard size, false for any other.
bool bpb_for_size(uint64_t bytes, Bpb &bpb) {
    for (const StandardDiskette &diskette : STANDARD_DISKETTES) {
        if (bytes == diskette.kilobytes * 1024ull) {
            bpb = bpb_of(diskette);
            return true;
        }
    }
    return false;
}

} // namespace

MediumClass classify_medium(const uint8_t *sector, size_t length,
                            uint64_t bytes, bool every_medium_diskette,
                            Bpb &bpb) {
    if (bytes > LARGEST_DISKETTE_BYTES) {
        return MEDIUM_FIXED;
    }
    // A boot loader's diskette (its first sector a partition entry and no
    // BPB, or a hybrid image written onto a diskette) is still a diskette:
    // in a diskette drive always, elsewhere when it has a diskette's size.
    Bpb by_size;
    bool diskette_size = every_medium_diskette || bpb_for_size(bytes, by_size);
    if (!diskette_size && has_partition_table(sector, length)) {
        return MEDIUM_FIXED;
    }
    Bpb found;
    if (parse_bpb(sector, length, found)) {
        if (bpb_is_diskette(found)) {
            bpb = found;
            return MEDIUM_DISKETTE;
        }
        if (!diskette_size) {
            return MEDIUM_FIXED;
        }
    }
    return bpb_for_size(bytes, bpb) ? MEDIUM_DISKETTE : MEDIUM_UNKNOWN;
}

uint8_t device_type_for(const Bpb &bpb) {
    unsigned track_bytes = bpb.sectors_per_track * bpb.bytes_per_sector;
    unsigned per_cylinder = bpb.sectors_per_track * bpb.heads;
    uint32_t cylinders =
        per_cylinder == 0 ? 0 : bpb_total_sectors(bpb) / per_cylinder;
    // 10 sectors are double density too (800 KB, 820 KB; 410 KB on 5.25").
    if (track_bytes <= 10 * 512) {
        return cylinders <= 42 ? DEVICE_TYPE_360K : DEVICE_TYPE_720K;
    }
    if (track_bytes <= 15 * 512) {
        return DEVICE_TYPE_1200K;
    }
    if (track_bytes <= 21 * 512) {
        return DEVICE_TYPE_1440K;
    }
    return DEVICE_TYPE_2880K;
}

DriveLayout layout_from_bpb(const Bpb &bpb) {
    DriveLayout layout{};
    layout.bpb = bpb;
    layout.sector_size = bpb.bytes_per_sector;
    layout.sectors = bpb.sectors_per_track;
    layout.heads = bpb.heads;
    layout.total_sectors = bpb_total_sectors(bpb);
    for (int i = 0; i < DEVICE_LAYOUT_ENTRIES; ++i) {
        layout.sector_numbers[i] = static_cast<uint8_t>(i + 1);
    }
    return layout;
}

bool layout_from_params(const DeviceParams &params, DriveLayout &layout) {
    unsigned count = params.layout_count;
    if (count < 1 || count > DEVICE_LAYOUT_ENTRIES) {
        return false;
    }
    unsigned size = params.layout[0].sector_size;
    if (!power_of_two_between(size, 128, 4096)) {
        return false;
    }
    DriveLayout wanted{};
    bool seen[DEVICE_LAYOUT_ENTRIES + 1] = {};
    for (unsigned i = 0; i < count; ++i) {
        const TrackLayoutEntry &entry = params.layout[i];
        if (entry.sector_size != size || entry.sector_number < 1 ||
            entry.sector_number > count || seen[entry.sector_number]) {
            return false;
        }
        seen[entry.sector_number] = true;
        wanted.sector_numbers[i] = static_cast<uint8_t>(entry.sector_number);
    }
    const Bpb &bpb = params.bpb;
    uint32_t total = bpb_total_sectors(bpb);
    if (bpb.bytes_per_sector != size || bpb.sectors_per_track != count ||
        bpb.heads < 1 || bpb.heads > 255 ||
        total < static_cast<uint32_t>(count) * bpb.heads ||
        static_cast<uint64_t>(total) * size > LARGEST_DISKETTE_BYTES) {
        return false;
    }
    wanted.bpb = bpb;
    wanted.sector_size = static_cast<uint16_t>(size);
    wanted.sectors = static_cast<uint16_t>(count);
    wanted.heads = bpb.heads;
    wanted.total_sectors = total;
    layout = wanted;
    return true;
}

void fill_removable_params(DeviceParams &params, const Bpb &bpb,
                           uint8_t device_type) {
    uint32_t per_cylinder =
        static_cast<uint32_t>(bpb.sectors_per_track) * bpb.heads;
    uint32_t cylinders =
        per_cylinder == 0
            ? 0
            : (bpb_total_sectors(bpb) + per_cylinder - 1) / per_cylinder;
    params.device_type = device_type;
    params.device_attributes = DEVICE_CHANGE_LINE;
    params.cylinders =
        static_cast<uint16_t>(cylinders > 0xFFFF ? 0xFFFF : cylinders);
    params.media_type = 0;
    params.bpb = bpb;
    std::memset(params.bpb.reserved, 0, sizeof params.bpb.reserved);
}

bool track_in_layout(const DriveLayout &layout, const TrackRequest &request) {
    if (request.head >= layout.heads || request.first_sector > layout.sectors ||
        request.sector_count > layout.sectors - request.first_sector) {
        return false;
    }
    uint64_t track_start =
        (static_cast<uint64_t>(request.cylinder) * layout.heads +
         request.head) *
        layout.sectors;
    for (unsigned i = 0; i < request.sector_count; ++i) {
        unsigned number = layout.sector_numbers[request.first_sector + i];
        if (track_start + number - 1 >= layout.total_sectors) {
            return false;
        }
    }
    return true;
}

uint64_t track_offset(const DriveLayout &layout, const TrackRequest &request) {
    return (static_cast<uint64_t>(request.cylinder) * layout.heads +
            request.head) *
           layout.sectors * layout.sector_size;
}

uint64_t sector_offset(const DriveLayout &layout, const TrackRequest &request,
                       uint16_t index) {
    return track_offset(layout, request) +
           (layout.sector_numbers[index] - 1u) *
               static_cast<uint64_t>(layout.sector_size);
}

uint16_t layout_cylinders(const DriveLayout &layout) {
    uint32_t per_cylinder = uint32_t{layout.sectors} * layout.heads;
    return static_cast<uint16_t>((layout.total_sectors + per_cylinder - 1) /
                                 per_cylinder);
}

bool track_ends_pass(const DriveLayout &layout, const TrackRequest &request) {
    return request.head + 1u == layout.heads &&
           request.cylinder + 1u >= layout_cylinders(layout);
}

void describe_layout(char *text, size_t size, const DriveLayout &layout) {
    unsigned long kilobytes = static_cast<unsigned long>(layout.total_sectors) *
                              layout.sector_size / 1024;
    unsigned cylinders = layout_cylinders(layout);
    if (layout.sector_size == 512) {
        std::snprintf(text, size,
                      "%lu KB (%u cylinders, %u heads, %u sectors a track)",
                      kilobytes, cylinders, layout.heads, layout.sectors);
    } else {
        std::snprintf(text, size,
                      "%lu KB (%u cylinders, %u heads, %u sectors of %u bytes "
                      "a track)",
                      kilobytes, cylinders, layout.heads, layout.sectors,
                      layout.sector_size);
    }
}

// A plausible hard-disk BPB for `bytes` (the copier only has to tell it
// from a diskette and refuse it).
void fill_fixed_params(DeviceParams &params, uint64_t bytes) {
    uint64_t sectors = bytes / FIXED_SECTOR_SIZE;
    uint64_t cylinders =
        sectors /
        (static_cast<uint64_t>(FIXED_SECTORS_PER_TRACK) * FIXED_HEADS);
    params.device_type = DEVICE_TYPE_FIXED;
    params.device_attributes = DEVICE_NOT_REMOVABLE;
    params.cylinders =
        static_cast<uint16_t>(cylinders > 0xFFFF ? 0xFFFF : cylinders);
    params.media_type = 0;
    Bpb bpb{};
    bpb.bytes_per_sector = FIXED_SECTOR_SIZE;
    bpb.sectors_per_cluster = FIXED_CLUSTER_SECTORS;
    bpb.reserved_sectors = 1;
    bpb.fat_count = 2;
    bpb.root_entries = 512;
    bpb.media_descriptor = FIXED_MEDIA_DESCRIPTOR;
    uint64_t fat_sectors =
        (sectors / FIXED_CLUSTER_SECTORS * 2 + FIXED_SECTOR_SIZE - 1) /
        FIXED_SECTOR_SIZE;
    bpb.sectors_per_fat =
        static_cast<uint16_t>(fat_sectors > 0xFFFF ? 0xFFFF : fat_sectors);
    bpb.sectors_per_track = FIXED_SECTORS_PER_TRACK;
    bpb.heads = FIXED_HEADS;
    bpb.hidden_sectors = FIXED_SECTORS_PER_TRACK;
    if (sectors <= 0xFFFF) {
        bpb.total_sectors = static_cast<uint16_t>(sectors);
    } else {
        bpb.total_sectors_32 = static_cast<uint32_t>(
            sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : sectors);
    }
    params.bpb = bpb;
}
