// Get Device Parameters on image drives: the BPB of real FAT12 images made
// by mkfs.fat, standard geometries of raw images, and the media that are
// not there or not diskettes.
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "drive_fixture.h"
#include "drives/drive_test_hooks.h"
#include "support/fat_image.h"

namespace {

struct FatCase {
    unsigned kilobytes;
    uint16_t sectors_per_track;
    uint16_t heads;
    uint16_t cylinders;
    uint8_t device_type;
};

class FatImageParams : public DriveTest,
                       public ::testing::WithParamInterface<FatCase> {};

TEST_P(FatImageParams, GiveTheBpbThatMkfsWrote) {
    const FatCase &c = GetParam();
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(fat_image_make(image, c.kilobytes));
    map_drive('A', image);

    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);

    // The 25 bytes of the DOS BPB, exactly as they stand in the boot sector
    // at 0Bh; the six reserved bytes are not the boot sector's.
    std::vector<uint8_t> bytes = file_bytes(image);
    EXPECT_EQ(std::memcmp(&params.bpb, bytes.data() + 0x0B, 25), 0);
    for (uint8_t reserved : params.bpb.reserved) {
        EXPECT_EQ(reserved, 0);
    }
    EXPECT_EQ(+params.bpb.total_sectors, c.kilobytes * 2);
    EXPECT_EQ(+params.bpb.sectors_per_track, c.sectors_per_track);
    EXPECT_EQ(+params.bpb.heads, c.heads);
    EXPECT_EQ(+params.cylinders, c.cylinders);
    EXPECT_EQ(+params.device_type, c.device_type);
    EXPECT_EQ(+params.device_attributes & 0x0001, 0) << "removable";
    // What Get Device Parameters fills and nothing else.
    EXPECT_EQ(+params.special_functions, 0x01);
    EXPECT_EQ(+params.layout_count, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Diskettes, FatImageParams,
    ::testing::Values(FatCase{160, 8, 1, 40, 0}, FatCase{180, 9, 1, 40, 0},
                      FatCase{320, 8, 2, 40, 0}, FatCase{360, 9, 2, 40, 0},
                      FatCase{720, 9, 2, 80, 2}, FatCase{1200, 15, 2, 80, 1},
                      FatCase{1440, 18, 2, 80, 7}, FatCase{2880, 36, 2, 80, 9}),
    [](const ::testing::TestParamInfo<FatCase> &param_info) {
        return std::to_string(param_info.param.kilobytes) + "K";
    });

struct RawCase {
    unsigned kilobytes;
    uint16_t sectors_per_track;
    uint16_t heads;
    uint8_t media;
    uint8_t device_type;
};

class RawImageParams : public DriveTest,
                       public ::testing::WithParamInterface<RawCase> {};

// A diskette without a DOS boot sector (another system's, or one whose boot
// sector is damaged) still has the geometry its size implies.
TEST_P(RawImageParams, GiveTheStandardGeometryOfTheSize) {
    const RawCase &c = GetParam();
    std::string image = dir.file("raw.img");
    std::vector<uint8_t> bytes = pattern(c.kilobytes * 1024, 3);
    bytes[0] = 0x00; // no jump instruction: no DOS boot sector
    ASSERT_TRUE(write_file_bytes(image, bytes));
    map_drive('A', image);

    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    EXPECT_EQ(+params.bpb.bytes_per_sector, 512);
    EXPECT_EQ(+params.bpb.total_sectors, c.kilobytes * 2);
    EXPECT_EQ(+params.bpb.sectors_per_track, c.sectors_per_track);
    EXPECT_EQ(+params.bpb.heads, c.heads);
    EXPECT_EQ(+params.bpb.media_descriptor, c.media);
    EXPECT_EQ(+params.device_type, c.device_type);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RawImageParams,
    ::testing::Values(RawCase{160, 8, 1, 0xFE, 0}, RawCase{180, 9, 1, 0xFC, 0},
                      RawCase{320, 8, 2, 0xFF, 0}, RawCase{360, 9, 2, 0xFD, 0},
                      RawCase{720, 9, 2, 0xF9, 2},
                      RawCase{1200, 15, 2, 0xF9, 1},
                      RawCase{1440, 18, 2, 0xF0, 7},
                      RawCase{2880, 36, 2, 0xF0, 9}),
    [](const ::testing::TestParamInfo<RawCase> &param_info) {
        return std::to_string(param_info.param.kilobytes) + "K";
    });

using ImageParams = DriveTest;

TEST_F(ImageParams, ABootSectorWithImpossibleFieldsFallsBackToTheSize) {
    std::string image = dir.file("odd.img");
    ASSERT_TRUE(fat_image_make(image, 1440));
    std::vector<uint8_t> bytes = file_bytes(image);
    // 112 root entries instead of the standard 224 tell the boot sector's
    // BPB from the standard one.
    bytes[0x11] = 112;
    ASSERT_TRUE(write_file_bytes(image, bytes));
    map_drive('A', image);
    DeviceParams intact;
    ASSERT_EQ(get_params(DRIVE_A, intact), 1);
    ASSERT_EQ(+intact.bpb.root_entries, 112);

    // Each a single damaged field of an otherwise valid boot sector.
    struct Damage {
        const char *what;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const Damage damages[] = {
        {"no jump instruction", 0x00, {0x00}},
        {"768 bytes per sector", 0x0B, {0x00, 0x03}},
        {"3 sectors per cluster", 0x0D, {0x03}},
        {"no reserved sector", 0x0E, {0x00, 0x00}},
        {"no FAT", 0x10, {0x00}},
        {"16 sectors, less than a cylinder", 0x13, {0x10, 0x00}},
        {"no media descriptor", 0x15, {0x12}},
        {"FATs larger than the disk", 0x16, {0xFF, 0x0F}},
        {"0 sectors per track", 0x18, {0x00, 0x00}},
        {"64 sectors per track", 0x18, {0x40, 0x00}},
        {"0 heads", 0x1A, {0x00, 0x00}},
    };
    for (const Damage &damage : damages) {
        std::vector<uint8_t> broken = bytes;
        std::copy(damage.bytes.begin(), damage.bytes.end(),
                  broken.begin() + static_cast<long>(damage.offset));
        ASSERT_TRUE(write_file_bytes(image, broken));
        map_drive('A', image);
        DeviceParams params;
        ASSERT_EQ(get_params(DRIVE_A, params), 1) << damage.what;
        // The standard 1.44 MB diskette, not the boot sector's fields.
        EXPECT_EQ(+params.bpb.sectors_per_track, 18) << damage.what;
        EXPECT_EQ(+params.bpb.heads, 2) << damage.what;
        EXPECT_EQ(+params.bpb.root_entries, 224) << damage.what;
    }
}

TEST_F(ImageParams, OldBootSectorsWithoutTheSignatureAreAccepted) {
    std::string image = dir.file("old.img");
    ASSERT_TRUE(fat_image_make(image, 720));
    std::vector<uint8_t> bytes = file_bytes(image);
    bytes[510] = 0;
    bytes[511] = 0;
    // A boot sector of a non-standard medium: 8 sectors per track on a
    // 720 KB file, which no size table would give.
    bytes[0x18] = 8;
    bytes[0x13] = static_cast<uint8_t>(1280 & 0xFF);
    bytes[0x14] = static_cast<uint8_t>(1280 >> 8);
    ASSERT_TRUE(write_file_bytes(image, bytes));
    map_drive('A', image);
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    EXPECT_EQ(+params.bpb.sectors_per_track, 8);
    EXPECT_EQ(+params.bpb.total_sectors, 1280);
}

TEST_F(ImageParams, MediaThatAreNotThereOrNotDiskettes) {
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool create;
        uint16_t error;
    };
    std::vector<uint8_t> junk = pattern(1000 * 1024, 9);
    junk[0] = 0xEB;
    const Case cases[] = {
        {"missing file", {}, false, DOS_ERROR_NOT_READY},
        {"empty file", {}, true, DOS_ERROR_UNKNOWN_MEDIA},
        {"shorter than a sector",
         {0xEB, 0x3C, 0x90},
         true,
         DOS_ERROR_UNKNOWN_MEDIA},
        {"no standard size", junk, true, DOS_ERROR_UNKNOWN_MEDIA},
    };
    for (const Case &c : cases) {
        std::string image = dir.file("case.img");
        unlink(image.c_str());
        host_test_reset_drives();
        if (c.create) {
            ASSERT_TRUE(write_file_bytes(image, c.bytes));
        }
        map_drive('A', image);
        DeviceParams params;
        EXPECT_EQ(get_params(DRIVE_A, params), 0) << c.what;
        EXPECT_EQ(dos_get_extended_error(), c.error) << c.what;
    }
}

TEST_F(ImageParams, TheMediumIsWhateverFileIsAtThePathNow) {
    std::string small = dir.file("small.img");
    std::string large = dir.file("large.img");
    std::string slot = dir.file("drive");
    ASSERT_TRUE(fat_image_make(small, 720));
    ASSERT_TRUE(fat_image_make(large, 1440));
    map_drive('A', slot);

    DeviceParams params;
    EXPECT_EQ(get_params(DRIVE_A, params), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);

    ASSERT_EQ(symlink(small.c_str(), slot.c_str()), 0);
    wait_for_return();
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    EXPECT_EQ(+params.bpb.total_sectors, 1440);

    // Swapping the diskette: the link now names the other image.
    std::string next = dir.file("drive.next");
    ASSERT_EQ(symlink(large.c_str(), next.c_str()), 0);
    ASSERT_EQ(rename(next.c_str(), slot.c_str()), 0);
    wait_for_return();
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    EXPECT_EQ(+params.bpb.total_sectors, 2880);

    // A link to nothing is an empty drive.
    ASSERT_EQ(unlink(large.c_str()), 0);
    wait_for_return();
    EXPECT_EQ(get_params(DRIVE_A, params), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);
}

} // namespace
