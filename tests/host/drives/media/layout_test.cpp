// Set Device Parameters on an image drive: the layouts later track requests
// use, the ones refused, and the default BPB it leaves behind.
#include "drive_fixture.h"
#include "support/fat_image.h"

namespace {

// Each test starts with a 1.44 MB image mapped as drive A and installs a 720 KB layout of 9
// sectors per track over it, except the last, which has no image file. Because the medium itself
// has 18 sectors per track, the offset at which data turns up in the file shows which of the two
// geometries a request used. Requests go through the fixture's helpers, and the results are
// compared with the bytes of the image file read back directly.
constexpr uint16_t SECTOR = 512;

class Layouts : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        image = dir.file("disk.img");
        ASSERT_TRUE(fat_image_make(image, 1440));
        map_drive('A', image);
    }
    std::string image;
};

// Installs a good layout first, then tries one spoiled copy after another. The final reads show
// that a refusal leaves the installed layout as it was.
TEST_F(Layouts, LayoutsTheHostCannotServeAreRefused) {
    struct Case {
        const char *what;
        void (*spoil)(DeviceParams &);
    };
    const Case cases[] = {
        {"no sectors", [](DeviceParams &p) { p.layout_count = 0; }},
        {"65 sectors", [](DeviceParams &p) { p.layout_count = 65; }},
        {"mixed sector sizes",
         [](DeviceParams &p) { p.layout[4].sector_size = 1024; }},
        {"a size of no power of two",
         [](DeviceParams &p) {
             // The BPB is changed along with the entries, so that a mismatch between the two
             // cannot be what gets the layout refused.
             for (TrackLayoutEntry &entry : p.layout) {
                 entry.sector_size = 500;
             }
             p.bpb.bytes_per_sector = 500;
         }},
        {"sectors of 8 KB",
         [](DeviceParams &p) {
             // 8192 is a power of two and the BPB agrees with it, which leaves the size itself as
             // the only ground for refusal.
             for (TrackLayoutEntry &entry : p.layout) {
                 entry.sector_size = 8192;
             }
             p.bpb.bytes_per_sector = 8192;
         }},
        {"sector number 0",
         [](DeviceParams &p) { p.layout[0].sector_number = 0; }},
        {"a number twice",
         [](DeviceParams &p) { p.layout[3].sector_number = 1; }},
        {"a number past the count",
         [](DeviceParams &p) { p.layout[8].sector_number = 10; }},
        {"no heads", [](DeviceParams &p) { p.bpb.heads = 0; }},
        {"256 heads", [](DeviceParams &p) { p.bpb.heads = 256; }},
        {"BPB of another sector size",
         [](DeviceParams &p) { p.bpb.bytes_per_sector = 1024; }},
        {"BPB of another track length",
         [](DeviceParams &p) { p.bpb.sectors_per_track = 18; }},
        {"less than a cylinder",
         [](DeviceParams &p) { p.bpb.total_sectors = 17; }},
    };
    DeviceParams good = params_for(diskette_bpb(720));
    ASSERT_EQ(set_params(DRIVE_A, good), 1);
    for (const Case &c : cases) {
        // A fresh copy per case keeps each refusal down to a single flaw.
        DeviceParams params = good;
        c.spoil(params);
        EXPECT_EQ(set_params(DRIVE_A, params), 0) << c.what;
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_GENERAL_FAILURE)
            << c.what;
    }
    // The layout installed before the refusals still serves the requests:
    // 9 sectors per track, so cylinder 1 starts at sector 18.
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 1, 0, 9, SECTOR, track), 1);
    std::vector<uint8_t> bytes = file_bytes(image);
    EXPECT_TRUE(
        std::equal(track.begin(), track.end(), bytes.begin() + 18 * SECTOR));
    // The medium has 18 sectors on this track, so a request for 10 can fail only by the installed
    // count of 9.
    EXPECT_EQ(read_track(DRIVE_A, 0, 0, 0, 10, SECTOR, track), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_SECTOR_NOT_FOUND);
}

TEST_F(Layouts, TheInstalledLayoutAddressesTheTracksNotTheMediums) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(720))), 1);
    std::vector<uint8_t> data = pattern(9 * SECTOR, 6);
    ASSERT_EQ(write_track(DRIVE_A, 1, 3, 0, data, SECTOR), 1);
    std::vector<uint8_t> bytes = file_bytes(image);
    // (3 * 2 + 1) * 9 sectors in, not (3 * 2 + 1) * 18.
    EXPECT_TRUE(
        std::equal(data.begin(), data.end(), bytes.begin() + 63 * SECTOR));
    // The medium's own BPB is still what Get Device Parameters reports for
    // the diskette; the installed one is the drive's default.
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    // The unary plus hands the macro a value instead of a reference to the structure's field.
    EXPECT_EQ(+params.bpb.sectors_per_track, 18);
    // The zeroed block asks for the drive's default, unlike the get_params call above, which
    // reports the medium.
    DeviceParams defaults{};
    ASSERT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, &defaults),
              1);
    EXPECT_EQ(+defaults.bpb.sectors_per_track, 9);
}

TEST_F(Layouts, AnInterleavedLayoutPutsEachSectorAtItsNumber) {
    DeviceParams params = params_for(diskette_bpb(720));
    // Odd numbers first, then even: a permutation of 1 to 9, so no number is missing or doubled.
    const uint16_t order[9] = {1, 3, 5, 7, 9, 2, 4, 6, 8};
    for (int i = 0; i < 9; ++i) {
        params.layout[i].sector_number = order[i];
    }
    ASSERT_EQ(set_params(DRIVE_A, params), 1);
    std::vector<uint8_t> data = pattern(9 * SECTOR, 8);
    ASSERT_EQ(write_track(DRIVE_A, 0, 2, 0, data, SECTOR), 1);
    std::vector<uint8_t> bytes = file_bytes(image);
    // Cylinder 2 times 2 heads times 9 sectors: the track starts at sector 36.
    size_t track = 2 * 2 * 9 * SECTOR;
    for (int i = 0; i < 9; ++i) {
        // Sector numbers count from 1. Entry 1 holds number 3, so the second sector of the data
        // lands 2 sectors into the track.
        size_t on_disk = track + (order[i] - 1u) * SECTOR;
        EXPECT_TRUE(std::equal(data.begin() + i * SECTOR,
                               data.begin() + (i + 1) * SECTOR,
                               bytes.begin() + static_cast<long>(on_disk)))
            << "layout entry " << i;
    }
    // Index 5 of the layout is sector 2.
    std::vector<uint8_t> one;
    ASSERT_EQ(read_track(DRIVE_A, 0, 2, 5, 1, SECTOR, one), 1);
    EXPECT_TRUE(std::equal(one.begin(), one.end(),
                           bytes.begin() + static_cast<long>(track + SECTOR)));
}

TEST_F(Layouts, ALayoutNeedsNoDisketteInTheDrive) {
    // Replaces the fixture's mapping with a path at which no file was made.
    map_drive('A', dir.file("absent.img"));
    EXPECT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
}

} // namespace
