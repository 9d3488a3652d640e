// The floppy drive kind and the driver's extended formats, against the
// stand-in for the floppy driver (fake_device.h) with real FAT12 diskettes
// made by mkfs.fat: the geometry FDSETPRM installs for each format in each
// drive type that takes it (the values of the kernel's own format table),
// with the driver first guessing the diskette as a standard one, as its probe
// does; the tracks landing where the format has them; and the one fatal
// message, before anything is written, for a format the drive cannot take
// or the driver cannot lay out.
#include <linux/fd.h>

#include <string>

#include "drive_fixture.h"
#include "drives/drive_test_hooks.h"
#include "fake_device.h"
#include "floppy_geometry_check.h"
#include "support/fat_image.h"

namespace {

constexpr uint16_t SECTOR = 512;
constexpr int CMOS_1200K = 2;
constexpr int CMOS_720K = 3;
constexpr int CMOS_1440K = 4;
constexpr int CMOS_2880K = 6;

// What the driver's probe makes of a diskette before it is told: the first
// format of its list whose first track reads.
constexpr floppy_struct PROBED_H1440 = {2880, 18,   2,    80,   0,
                                        0x1B, 0x00, 0xCF, 0x6C, nullptr};
constexpr floppy_struct PROBED_D720 = {1440, 9,    2,    80,   0,
                                       0x2A, 0x02, 0xDF, 0x50, nullptr};
constexpr floppy_struct PROBED_H1200 = {2400, 15,   2,    80,   0,
                                        0x1B, 0x00, 0xDF, 0x54, nullptr};

struct FormatCase {
    const char *what;
    int cmos;
    floppy_struct probed;
    bool formats; // the driver's format ioctl lays such tracks out
    floppy_struct wanted;
};

class FloppyFormats : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        diskette = dir.file("fd0");
        map_drive('A', diskette);
    }
    void TearDown() override {
        fake = FakeDevice{};
        DriveTest::TearDown();
    }

    // Puts a diskette of `sectors` sectors, freshly formatted FAT12 by
    // mkfs.fat in that geometry, into a drive of CMOS type `cmos` whose
    // driver guessed it as `probed`.
    void insert(int cmos, uint32_t sectors, uint16_t per_track, uint16_t heads,
                const floppy_struct &probed) {
        host_test_reset_drives();
        fake_device_start(FAKE_FLOPPY, diskette, uint64_t{sectors} * SECTOR);
        fake.cmos = cmos;
        fake.geometry = probed;
        ASSERT_EQ(unlink(diskette.c_str()), 0);
        ASSERT_EQ(
            run_tool({"mkfs.fat", "-C", "-F", "12", "-g",
                      std::to_string(heads) + "/" + std::to_string(per_track),
                      diskette, std::to_string(sectors / 2)}),
            0);
    }

    // The diskette of case `c`, in the case's drive type and probe.
    void insert(const FormatCase &c) {
        const floppy_struct &f = c.wanted;
        insert(c.cmos, f.size, static_cast<uint16_t>(f.sect),
               static_cast<uint16_t>(f.head), c.probed);
    }

    std::string diskette;
};

// The rows of the driver's table (floppy.c, floppy_type) beyond the
// standard diskettes, in the drives that take them.
const FormatCase FORMAT_CASES[] = {
    {"1.68 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     true,
     {3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C, nullptr}},
    {"1.72 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     true,
     {3444, 21, 2, 82, 0, 0x25, 0x00, 0xDF, 0x0C, nullptr}},
    {"1.74 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     true,
     {3486, 21, 2, 83, 0, 0x25, 0x00, 0xDF, 0x0C, nullptr}},
    {"1.6 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     true,
     {3200, 20, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x2C, nullptr}},
    {"1.76 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     true,
     {3520, 22, 2, 80, 0, 0x1C, 0x08, 0xCF, 0x2E, nullptr}},
    {"800 KB in a 1.44M drive",
     CMOS_1440K,
     PROBED_D720,
     true,
     {1600, 10, 2, 80, 0, 0x25, 0x02, 0xDF, 0x2E, nullptr}},
    {"820 KB in a 1.44M drive",
     CMOS_1440K,
     PROBED_D720,
     true,
     {1640, 10, 2, 82, 0, 0x25, 0x02, 0xDF, 0x2E, nullptr}},
    {"830 KB in a 1.44M drive",
     CMOS_1440K,
     PROBED_D720,
     true,
     {1660, 10, 2, 83, 0, 0x25, 0x02, 0xDF, 0x2E, nullptr}},
    {"800 KB in a 720K drive",
     CMOS_720K,
     PROBED_D720,
     true,
     {1600, 10, 2, 80, 0, 0x25, 0x02, 0xDF, 0x2E, nullptr}},
    {"820 KB in a 720K drive",
     CMOS_720K,
     PROBED_D720,
     true,
     {1640, 10, 2, 82, 0, 0x25, 0x02, 0xDF, 0x2E, nullptr}},
    {"1.68 MB in a 2.88M drive",
     CMOS_2880K,
     PROBED_H1440,
     true,
     {3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C, nullptr}},
    {"1.44 MB in a 1.2M drive",
     CMOS_1200K,
     PROBED_H1200,
     true,
     {2880, 18, 2, 80, 0, 0x25, 0x00, 0xDF, 0x02, nullptr}},
    {"1.48 MB in a 1.2M drive",
     CMOS_1200K,
     PROBED_H1200,
     true,
     {2952, 18, 2, 82, 0, 0x25, 0x00, 0xDF, 0x02, nullptr}},
    {"1.49 MB in a 1.2M drive",
     CMOS_1200K,
     PROBED_H1200,
     true,
     {2988, 18, 2, 83, 0, 0x25, 0x00, 0xDF, 0x02, nullptr}},
    {"720 KB in a 1.2M drive",
     CMOS_1200K,
     PROBED_H1200,
     true,
     {1440, 9, 2, 80, 0, 0x23, 0x01, 0xDF, 0x50, nullptr}},
    {"410 KB in a 1.2M drive, every other track",
     CMOS_1200K,
     PROBED_H1200,
     true,
     {820, 10, 2, 41, FD_STRETCH, 0x25, 0x01, 0xDF, 0x2E, nullptr}},
    // Format gap 0, or sectors that do not fill the track in the units of
    // their size code: the driver's FDFMTTRK refuses them.
    {"1.04 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     false,
     {2080, 13, 2, 80, 0, 0x1C, 0x01, 0xCF, 0x00, nullptr}},
    {"1.12 MB in a 720K drive",
     CMOS_720K,
     PROBED_D720,
     false,
     {2240, 14, 2, 80, 0, 0x1C, 0x19, 0xCF, 0x00, nullptr}},
    {"1.84 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     false,
     {3680, 23, 2, 80, 0, 0x1C, 0x10, 0xCF, 0x00, nullptr}},
    {"1.92 MB in a 1.44M drive",
     CMOS_1440K,
     PROBED_H1440,
     false,
     {3840, 24, 2, 80, 0, 0x1C, 0x20, 0xCF, 0x00, nullptr}},
    {"880 KB in a 1.2M drive",
     CMOS_1200K,
     PROBED_H1200,
     false,
     {1760, 11, 2, 80, 0, 0x1C, 0x09, 0xCF, 0x00, nullptr}},
    {"1.6 MB in a 1.2M drive",
     CMOS_1200K,
     PROBED_H1200,
     false,
     {3200, 20, 2, 80, 0, 0x1C, 0x20, 0xCF, 0x2C, nullptr}},
};

// As the copier goes: the diskette's BPB, its layout installed, the last
// track formatted (where the driver can), written and read back, the first
// track read; the driver is told the format once and agrees from then on.
TEST_F(FloppyFormats, EachFormatGetsTheDriversGeometryAndItsTracks) {
    for (const FormatCase &c : FORMAT_CASES) {
        SCOPED_TRACE(c.what);
        const floppy_struct &f = c.wanted;
        ASSERT_NO_FATAL_FAILURE(insert(c));
        DeviceParams params{};
        ASSERT_EQ(get_params(DRIVE_A, params), 1)
            << "error " << dos_get_extended_error();
        const Bpb &bpb = params.bpb;
        // Packed fields: compared as values.
        ASSERT_EQ(unsigned{bpb.total_sectors}, f.size);
        ASSERT_EQ(unsigned{bpb.sectors_per_track}, f.sect);
        EXPECT_TRUE(fake.set_geometries.empty()) << "told before a transfer";
        ASSERT_EQ(set_params(DRIVE_A, params_for(bpb)), 1);

        uint16_t last = static_cast<uint16_t>(f.track - 1);
        size_t track = size_t{f.sect} * SECTOR;
        size_t at = (size_t{last} * f.head + 1) * track;
        if (c.formats) {
            ASSERT_EQ(format_track(DRIVE_A, 1, last), 1)
                << "error " << dos_get_extended_error();
            std::vector<uint8_t> image = file_bytes(diskette);
            EXPECT_TRUE(
                same_bytes({image.begin() + static_cast<long>(at),
                            image.begin() + static_cast<long>(at + track)},
                           std::vector<uint8_t>(track, 0xF6)));
        }
        std::vector<uint8_t> data = pattern(track, f.size);
        ASSERT_EQ(write_track(DRIVE_A, 1, last, 0, data, SECTOR), 1)
            << "error " << dos_get_extended_error();
        std::vector<uint8_t> image = file_bytes(diskette);
        ASSERT_EQ(image.size(), size_t{f.size} * SECTOR);
        EXPECT_TRUE(same_bytes(
            {image.begin() + static_cast<long>(at), image.end()}, data))
            << "the last track is not the medium's last";
        std::vector<uint8_t> back;
        ASSERT_EQ(read_track(DRIVE_A, 1, last, 0, static_cast<uint16_t>(f.sect),
                             SECTOR, back),
                  1);
        EXPECT_TRUE(same_bytes(back, data));
        ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, static_cast<uint16_t>(f.sect),
                             SECTOR, back),
                  1);
        EXPECT_TRUE(same_bytes(
            back, {image.begin(), image.begin() + static_cast<long>(track)}));

        ASSERT_EQ(fake.set_geometries.size(), 1u);
        expect_geometry(fake.set_geometries[0], f);
    }
}

// Diskettes of other formats one after the other in the drive, as a user
// answers Y for another source: after each change the driver has probed
// the new diskette afresh, and the format its boot sector names is told
// again, never the one the program told the driver for the last diskette.
TEST_F(FloppyFormats, EachDisketteOfAnotherFormatIsToldItsOwn) {
    const struct {
        uint32_t sectors;
        uint16_t per_track;
        floppy_struct probed;
        floppy_struct wanted;
    } diskettes[] = {
        {3360,
         21,
         PROBED_H1440,
         {3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C, nullptr}},
        // The same format again: the driver forgot it at the change.
        {3360,
         21,
         PROBED_H1440,
         {3360, 21, 2, 80, 0, 0x1C, 0x00, 0xCF, 0x0C, nullptr}},
        {1600,
         10,
         PROBED_D720,
         {1600, 10, 2, 80, 0, 0x25, 0x02, 0xDF, 0x2E, nullptr}},
        {2880, 18, PROBED_H1440, PROBED_H1440},
        {3444,
         21,
         PROBED_H1440,
         {3444, 21, 2, 82, 0, 0x25, 0x00, 0xDF, 0x0C, nullptr}},
    };
    ASSERT_NO_FATAL_FAILURE(insert(CMOS_1440K, 3360, 21, 2, PROBED_H1440));
    size_t told = 0;
    for (const auto &d : diskettes) {
        SCOPED_TRACE(d.sectors);
        wait_for_return(); // another diskette, at a prompt
        std::vector<uint8_t> image = file_bytes(diskette);
        ASSERT_EQ(unlink(diskette.c_str()), 0);
        ASSERT_EQ(run_tool({"mkfs.fat", "-C", "-F", "12", "-g",
                            "2/" + std::to_string(d.per_track), diskette,
                            std::to_string(d.sectors / 2)}),
                  0);
        fake.geometry = d.probed; // the driver's probe of the new diskette
        ++fake.generation;
        DeviceParams params{};
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        ASSERT_EQ(set_params(DRIVE_A, params_for(params.bpb)), 1);
        std::vector<uint8_t> back;
        uint16_t last = static_cast<uint16_t>(d.wanted.track - 1);
        ASSERT_EQ(read_track(DRIVE_A, 1, last, 0, d.per_track, SECTOR, back), 1)
            << "error " << dos_get_extended_error();
        image = file_bytes(diskette);
        EXPECT_TRUE(same_bytes(
            back, {image.end() - static_cast<long>(back.size()), image.end()}));
        // Another track: the driver agrees now, and is asked no more.
        ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, d.per_track, SECTOR, back), 1);
        EXPECT_TRUE(
            same_bytes(back, {image.begin(),
                              image.begin() + static_cast<long>(back.size())}));
        bool probed_right =
            d.probed.sect == d.wanted.sect && d.probed.track == d.wanted.track;
        ASSERT_EQ(fake.set_geometries.size(), told + (probed_right ? 0 : 1));
        told = fake.set_geometries.size();
        if (!probed_right) {
            expect_geometry(fake.set_geometries.back(), d.wanted);
        }
    }
}

// A layout whose tracks the driver's format ioctl cannot lay out: -f (or a
// blank destination formatted unasked) ends with the one message before the
// first track is formatted, instead of a question at every track.
TEST_F(FloppyFormats, AFormatTheDriverCannotLayOutIsRefusedBeforeFormatting) {
    for (const FormatCase &c : FORMAT_CASES) {
        if (c.formats) {
            continue;
        }
        SCOPED_TRACE(c.what);
        const floppy_struct &f = c.wanted;
        ASSERT_NO_FATAL_FAILURE(insert(c));
        DeviceParams params{};
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        ASSERT_EQ(set_params(DRIVE_A, params_for(params.bpb)), 1);
        std::vector<uint8_t> before = file_bytes(diskette);
        std::string text = "Drive A: \\(.*\\) cannot format diskettes of " +
                           std::to_string(f.size / 2) + " KB \\(" +
                           std::to_string(f.track) + " cylinders, 2 heads, " +
                           std::to_string(f.sect) + " sectors a track\\)";
        EXPECT_EXIT(format_track(DRIVE_A, 0, 0), ::testing::ExitedWithCode(255),
                    text);
        EXPECT_TRUE(same_bytes(file_bytes(diskette), before));
    }
}

// A diskette whose boot sector names a format this drive cannot take ends
// the program with one message naming it, at the first look at the
// diskette, before anything is read or written under its layout.
TEST_F(FloppyFormats, AFormatTheDriveCannotTakeIsOneFatalMessage) {
    struct Refusal {
        const char *what;
        int cmos;
        uint32_t sectors;
        uint16_t per_track;
        const char *drive;  // as the message names it, a pattern
        const char *format; // the same
    };
    const char *const H1440 = "1\\.44 MB 3\\.5\"";
    const char *const D720 = "720 KB 3\\.5\"";
    const char *const H1200 = "1\\.2 MB 5\\.25\"";
    const Refusal refusals[] = {
        {"2.88 MB in a 1.44M drive", CMOS_1440K, 5760, 36, H1440,
         "2880 KB \\(80 cylinders, 2 heads, 36 sectors a track\\)"},
        {"1.68 MB in a 720K drive", CMOS_720K, 3360, 21, D720,
         "1680 KB \\(80 cylinders, 2 heads, 21 sectors a track\\)"},
        {"1.68 MB, a 3.5\" format, in a 1.2M drive", CMOS_1200K, 3360, 21,
         H1200, "1680 KB"},
        {"1.2 MB, a 5.25\" format, in a 1.44M drive", CMOS_1440K, 2400, 15,
         H1440, "1200 KB \\(80 cylinders, 2 heads, 15 sectors a track\\)"},
        {"1.44 MB in a 720K drive", CMOS_720K, 2880, 18, D720, "1440 KB"},
        {"420 KB: 42 cylinders, every other track, past a 1.2M drive's last",
         CMOS_1200K, 840, 10, H1200, "420 KB \\(42 cylinders"},
        {"19 sectors a track: no format of the driver", CMOS_1440K, 3040, 19,
         H1440, "1520 KB \\(80 cylinders, 2 heads, 19 sectors a track\\)"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(
            insert(r.cmos, r.sectors, r.per_track, 2, PROBED_H1440));
        std::vector<uint8_t> before = file_bytes(diskette);
        DeviceParams params{};
        EXPECT_EXIT(get_params(DRIVE_A, params), ::testing::ExitedWithCode(255),
                    std::string("FLOPDUP: Drive A: \\(.*fd0, a ") + r.drive +
                        " drive\\) cannot take the diskette's format, " +
                        r.format);
        EXPECT_TRUE(same_bytes(file_bytes(diskette), before));
    }
}

} // namespace
