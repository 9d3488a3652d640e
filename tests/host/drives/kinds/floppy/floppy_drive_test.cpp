// The floppy drive kind against a stand-in for the Linux floppy driver
// (fake_device.h): the geometry it installs for each standard format and
// drive type, how the driver's answers become DOS errors, the controller's
// work per track (O_DIRECT transfers only, aligned, no read for a write, no
// flush but for a verify or another diskette), Verify Track's check, and,
// on a driver that says how fast the drive turns, the tracks' transfers in
// the order of the rotation.
#include <linux/fd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "drive_fixture.h"
#include "drives/drive_test_hooks.h"
#include "fake_device.h"
#include "floppy_geometry_check.h"
#include "support/fat_image.h"

namespace {

constexpr uint16_t SECTOR = 512;

class FloppyDrive : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        diskette = dir.file("fd0");
        fake_device_start(FAKE_FLOPPY, diskette, 2880 * SECTOR);
        map_drive('A', diskette);
    }
    void TearDown() override {
        fake = FakeDevice{};
        DriveTest::TearDown();
    }
    std::string diskette;
};

TEST_F(FloppyDrive, FormatsATrackThroughTheOneOpenDescriptor) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    const struct {
        uint16_t head;
        uint16_t cylinder;
    } tracks[] = {{0, 0}, {1, 79}};
    for (const auto &track : tracks) {
        ASSERT_EQ(format_track(DRIVE_A, track.head, track.cylinder), 1)
            << "error " << dos_get_extended_error();
        std::vector<uint8_t> data;
        ASSERT_EQ(
            read_track(DRIVE_A, track.head, track.cylinder, 0, 18, 512, data),
            1);
        EXPECT_TRUE(same_bytes(data, std::vector<uint8_t>(18 * 512, 0xF6)));
    }
    EXPECT_TRUE(fake.open_fds.empty()) << "a descriptor was left open";
}

// The controller settings of the kernel's own format table (floppy.c) for
// each standard diskette in each drive that can take it.
TEST_F(FloppyDrive, EachStandardFormatGetsTheDriversGeometryForItsDrive) {
    struct Case {
        const char *what;
        int cmos;
        unsigned kilobytes;
        bool served;
        floppy_struct wanted;
    };
    const Case cases[] = {
        {"1.44M in a 1.44M drive",
         4,
         1440,
         true,
         {2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C, nullptr}},
        {"720K in a 1.44M drive",
         4,
         720,
         true,
         {1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50, nullptr}},
        {"720K in a 720K drive",
         3,
         720,
         true,
         {1440, 9, 2, 80, 0, 0x2A, 0x02, 0xDF, 0x50, nullptr}},
        {"1.2M in a 1.2M drive",
         2,
         1200,
         true,
         {2400, 15, 2, 80, 0, 0x1B, 0x00, 0xDF, 0x54, nullptr}},
        {"360K in a 1.2M drive, every other track",
         2,
         360,
         true,
         {720, 9, 2, 40, FD_STRETCH, 0x23, 0x01, 0xDF, 0x50, nullptr}},
        {"360K in a 360K drive",
         1,
         360,
         true,
         {720, 9, 2, 40, 0, 0x2A, 0x02, 0xDF, 0x50, nullptr}},
        {"2.88M in a 2.88M drive",
         6,
         2880,
         true,
         {5760, 36, 2, 80, 0, 0x1B, 0x43, 0xAF, 0x54, nullptr}},
        {"1.44M in a 2.88M drive",
         6,
         1440,
         true,
         {2880, 18, 2, 80, 0, 0x1B, 0x00, 0xCF, 0x6C, nullptr}},
        {"2.88M in a 1.44M drive", 4, 2880, false, {}},
        {"1.44M in a 720K drive", 3, 1440, false, {}},
        {"1.2M in a 360K drive", 1, 1200, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_test_reset_drives();
        fake_device_start(FAKE_FLOPPY, diskette, 2880 * 2 * SECTOR);
        fake.cmos = c.cmos;
        fake.geometry = floppy_struct{}; // the driver knows no diskette yet
        Bpb bpb = diskette_bpb(c.kilobytes);
        ASSERT_EQ(set_params(DRIVE_A, params_for(bpb)), 1);
        std::vector<uint8_t> track;
        int done =
            read_track(DRIVE_A, 1, 1, 0, bpb.sectors_per_track, SECTOR, track);
        if (!c.served) {
            EXPECT_EQ(done, 0);
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_GENERAL_FAILURE);
            EXPECT_TRUE(fake.set_geometries.empty());
            continue;
        }
        EXPECT_EQ(done, 1) << "error " << dos_get_extended_error();
        ASSERT_EQ(fake.set_geometries.size(), 1u);
        expect_geometry(fake.set_geometries[0], c.wanted);
        // Once the driver agrees, it is not told again.
        ASSERT_EQ(
            read_track(DRIVE_A, 0, 2, 0, bpb.sectors_per_track, SECTOR, track),
            1);
        EXPECT_EQ(fake.set_geometries.size(), 1u);
    }
}

TEST_F(FloppyDrive, TheDriversRefusalsAreTheirDosErrors) {
    struct Case {
        const char *what;
        void (*inject)();
        bool layout_installed;
        uint8_t minor;
        uint16_t error;
    };
    const Case cases[] = {
        {"no diskette: the blocking open gives ENXIO",
         [] { fake.open_error = ENXIO; }, false, IOCTL_GET_DEVICE_PARAMS,
         DOS_ERROR_NOT_READY},
        {"no diskette, reading: taken out at a prompt",
         [] {
             fake.open_error = ENXIO;
             wait_for_return();
         },
         true, IOCTL_READ_TRACK, DOS_ERROR_NOT_READY},
        {"no diskette: FDGETPRM gives ENODEV after the change",
         [] {
             fake.getprm_error = ENODEV;
             fake.drive_flags = FD_DISK_CHANGED;
             ++fake.generation;
         },
         false, IOCTL_GET_DEVICE_PARAMS, DOS_ERROR_NOT_READY},
        // The driver found no format on it, and its change line says a
        // diskette is in: not formatted (a destination is formatted).
        {"an unformatted diskette: FDGETPRM gives ENODEV, a diskette is in",
         [] {
             fake.getprm_error = ENODEV;
             ++fake.generation;
         },
         false, IOCTL_GET_DEVICE_PARAMS, DOS_ERROR_UNKNOWN_MEDIA},
        {"write protected: the open for writing gives EROFS",
         [] { fake.open_write_error = EROFS; }, true, IOCTL_WRITE_TRACK,
         DOS_ERROR_WRITE_PROTECT},
        {"write protected, formatting", [] { fake.open_write_error = EROFS; },
         true, IOCTL_FORMAT_TRACK, DOS_ERROR_WRITE_PROTECT},
        // The driver found a format (it probed one), and its first sector
        // does not read: an unreadable diskette, not an unformatted one; a
        // general failure, as DOS has it.
        {"an unreadable first sector", [] { fake.read_error = EIO; }, false,
         IOCTL_GET_DEVICE_PARAMS, DOS_ERROR_GENERAL_FAILURE},
        {"an unreadable track", [] { fake.read_error = EIO; }, true,
         IOCTL_READ_TRACK, DOS_ERROR_CRC},
        {"an unreadable track at verify", [] { fake.read_error = EIO; }, true,
         IOCTL_VERIFY_TRACK, DOS_ERROR_CRC},
        {"a failed write", [] { fake.write_error = EIO; }, true,
         IOCTL_WRITE_TRACK, DOS_ERROR_WRITE_FAULT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_device_start(FAKE_FLOPPY, diskette, 2880 * SECTOR);
        host_test_reset_drives();
        if (c.layout_installed) {
            ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        }
        c.inject();
        int done = request(c.minor, DRIVE_A, 0, 3);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(dos_get_extended_error(), c.error);
        EXPECT_TRUE(fake.open_fds.empty());
    }
}

// A read pass and a write pass as the copier makes them: one direct
// transfer per track, from and to buffers that lie anywhere in the arena;
// a write never reads and is never followed by a flush or a sync.
TEST_F(FloppyDrive, EachTrackIsOneAlignedDirectTransfer) {
    std::vector<uint8_t> source = pattern(2880 * SECTOR, 3);
    ASSERT_TRUE(write_file_bytes(diskette, source));
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 1);
    int flushes_at_start = fake.count(FDFLUSH);
    int geometry_asks = fake.count(FDGETPRM);
    int reads_at_start = fake.reads;
    int opens_at_start = fake.opens;

    // Buffers at odd places of the arena, as the program's heap gives them.
    void *block = dos_alloc(18 * SECTOR + 16);
    ASSERT_NE(block, nullptr);
    for (uint32_t skew : {0u, 1u, 3u, 16u}) {
        uint8_t *buffer = static_cast<uint8_t *>(block) + skew;
        for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
            for (uint16_t head = 0; head < 2; ++head) {
                TrackIoBlock io{0, head, cylinder,
                                0, 18,   dos_real_address(buffer)};
                ASSERT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_READ_TRACK, &io), 1)
                    << "error " << dos_get_extended_error();
                size_t at = (cylinder * 2u + head) * 18u * SECTOR;
                ASSERT_EQ(std::memcmp(buffer, source.data() + at, 18 * SECTOR),
                          0);
            }
        }
    }
    EXPECT_EQ(fake.reads - reads_at_start, 4 * 160);
    // Asking the geometry or opening the drive has the driver poll it: the
    // geometry only after a change, an open once per pass (each of the four
    // ends at the last track; the first goes on with the descriptor of the
    // request before it).
    EXPECT_EQ(fake.count(FDGETPRM), geometry_asks);
    EXPECT_EQ(fake.opens - opens_at_start, 3);
    EXPECT_TRUE(fake.open_fds.empty()) << "held after the last track";
    EXPECT_EQ(fake.bytes_read, SECTOR + (4 * 160 + 1) * 18ull * SECTOR)
        << "whole tracks only, and the first sector once at the start";

    reads_at_start = fake.reads;
    std::vector<uint8_t> copy = pattern(2880 * SECTOR, 9);
    uint8_t *buffer = static_cast<uint8_t *>(block) + 5;
    ASSERT_NO_FATAL_FAILURE(write_diskette(buffer, copy, false));
    dos_free(block);
    EXPECT_EQ(fake.opens - opens_at_start, 4);
    EXPECT_TRUE(same_tracks(file_bytes(diskette), copy, diskette_bpb(1440)));
    EXPECT_EQ(fake.writes, 160);
    EXPECT_EQ(fake.reads, reads_at_start) << "a write read something";
    EXPECT_EQ(fake.fsyncs, 0);
    EXPECT_EQ(fake.count(FDFLUSH), flushes_at_start);
    EXPECT_EQ(fake.misaligned, 0);
    EXPECT_EQ(fake.buffered, 0) << "a transfer went through the page cache";
}

// Another diskette, as the driver's change count shows it: the driver's
// buffers are flushed before anything is read from it; while the count
// stays, nothing is flushed.
TEST_F(FloppyDrive, AnotherDisketteFlushesTheDriverBeforeItIsRead) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 1, 0, 18, SECTOR, track), 1);
    int flushes = fake.count(FDFLUSH);
    ASSERT_EQ(read_track(DRIVE_A, 0, 2, 0, 18, SECTOR, track), 1);
    EXPECT_EQ(fake.count(FDFLUSH), flushes);

    std::vector<uint8_t> next = pattern(2880 * SECTOR, 4);
    ASSERT_TRUE(write_file_bytes(diskette, next));
    fake.generation += 1; // the driver saw the change
    size_t before = fake.ioctls.size();
    ASSERT_EQ(read_track(DRIVE_A, 1, 2, 0, 18, SECTOR, track), 1);
    EXPECT_EQ(fake.count(FDFLUSH), flushes + 1);
    EXPECT_TRUE(
        std::equal(track.begin(), track.end(), next.begin() + 5 * 18 * SECTOR));
    // The flush came before the read's geometry check.
    std::vector<unsigned long> asked(
        fake.ioctls.begin() + static_cast<long>(before), fake.ioctls.end());
    auto flush = std::find(asked.begin(), asked.end(), FDFLUSH);
    auto geometry = std::find(asked.begin(), asked.end(), FDGETPRM);
    EXPECT_LT(flush - asked.begin(), geometry - asked.begin());
}

// Verify Track empties the driver's track buffer, reads the track from the
// diskette, and compares it with what was written there.
TEST_F(FloppyDrive, VerifyReadsTheDisketteAndComparesWithTheWrite) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> data = pattern(18 * SECTOR, 6);
    ASSERT_EQ(write_track(DRIVE_A, 1, 7, 0, data, SECTOR), 1);
    int flushes = fake.count(FDFLUSH);
    int reads = fake.reads;
    ASSERT_EQ(verify_track(DRIVE_A, 1, 7), 1);
    EXPECT_EQ(fake.count(FDFLUSH), flushes + 1);
    EXPECT_EQ(fake.reads, reads + 1);

    // A write that never reached the diskette.
    fake.drop_writes = true;
    ASSERT_EQ(write_track(DRIVE_A, 0, 8, 0, pattern(18 * SECTOR, 7), SECTOR),
              1);
    EXPECT_EQ(verify_track(DRIVE_A, 0, 8), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
    EXPECT_EQ(fake.misaligned, 0);
}

// A track's write must follow its format at once (it has to start between
// the index and sector 1): nothing is asked of the driver between them. Its
// buffers are emptied after the formats all the same: before the next read
// of the drive, after a failed write, at the end of the pass.
TEST_F(FloppyDrive,
       AFormattedTracksWriteFollowsItAndTheBuffersAreEmptiedLater) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    int flushes = fake.count(FDFLUSH);
    for (uint16_t cylinder = 78; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            ASSERT_EQ(format_track(DRIVE_A, head, cylinder), 1);
            // From the end of the format on.
            auto end = std::find(fake.ioctls.rbegin(), fake.ioctls.rend(),
                                 static_cast<unsigned long>(FDFMTEND));
            ASSERT_NE(end, fake.ioctls.rend());
            size_t asked = static_cast<size_t>(fake.ioctls.rend() - end);
            ASSERT_EQ(write_track(DRIVE_A, head, cylinder, 0,
                                  pattern(18 * SECTOR, cylinder + head),
                                  SECTOR),
                      1);
            bool last = cylinder == 79 && head == 1;
            std::vector<unsigned long> between(fake.ioctls.begin() +
                                                   static_cast<long>(asked),
                                               fake.ioctls.end());
            EXPECT_EQ(std::count(between.begin(), between.end(), FDFLUSH),
                      last ? 1 : 0)
                << "cylinder " << cylinder << " head " << head;
            EXPECT_EQ(std::count(between.begin(), between.end(), FDSETPRM), 0);
        }
    }
    EXPECT_EQ(fake.count(FDFLUSH), flushes + 1);
    EXPECT_TRUE(fake.open_fds.empty());

    // A read after a format: emptied first.
    ASSERT_EQ(format_track(DRIVE_A, 0, 3), 1);
    EXPECT_EQ(fake.count(FDFLUSH), flushes + 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 3, 0, 18, SECTOR, track), 1);
    EXPECT_EQ(fake.count(FDFLUSH), flushes + 2);
    EXPECT_TRUE(same_bytes(track, std::vector<uint8_t>(18 * SECTOR, 0xF6)));
    ASSERT_EQ(read_track(DRIVE_A, 0, 3, 0, 18, SECTOR, track), 1);
    EXPECT_EQ(fake.count(FDFLUSH), flushes + 2) << "emptied once";

    // A write that fails after the format: emptied at once.
    ASSERT_EQ(format_track(DRIVE_A, 0, 4), 1);
    fake.write_error = EIO;
    EXPECT_EQ(write_track(DRIVE_A, 0, 4, 0, pattern(18 * SECTOR, 1), SECTOR),
              0);
    EXPECT_EQ(fake.count(FDFLUSH), flushes + 3);
}

// The driver reads from the first sector asked to the end of the cylinder:
// the read-back of head 0 is made under a one-head geometry, so that it is
// that track alone, from the diskette (the track buffer emptied first), and
// the diskette's geometry is back afterwards.
TEST_F(FloppyDrive, VerifyOfHeadZeroReadsThatTrackAloneFromTheDiskette) {
    fake.medium_heads = 2;
    fake.keeps_track_buffer = true;
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    const floppy_struct two_heads = fake.geometry;
    std::vector<uint8_t> data = pattern(18 * SECTOR, 11);
    ASSERT_EQ(write_track(DRIVE_A, 0, 7, 0, data, SECTOR), 1);
    std::vector<uint8_t> image = file_bytes(diskette);
    EXPECT_TRUE(
        std::equal(data.begin(), data.end(), image.begin() + 14 * 18 * SECTOR));

    size_t set_before = fake.set_geometries.size();
    int reads = fake.reads;
    uint64_t bytes = fake.bytes_read;
    ASSERT_EQ(verify_track(DRIVE_A, 0, 7), 1)
        << "error " << dos_get_extended_error();
    EXPECT_EQ(fake.reads, reads + 1);
    EXPECT_EQ(fake.bytes_read - bytes, 18u * SECTOR) << "one track, no more";
    ASSERT_FALSE(fake.read_geometries.empty());
    EXPECT_EQ(fake.read_geometries.back().head, 1u);
    EXPECT_EQ(fake.read_geometries.back().size, 1440u)
        << "one head of every cylinder";
    ASSERT_EQ(fake.set_geometries.size(), set_before + 2);
    EXPECT_EQ(fake.set_geometries.back().head, 2u);
    EXPECT_EQ(std::memcmp(&fake.geometry, &two_heads, sizeof two_heads), 0)
        << "the diskette's geometry not put back";
    EXPECT_EQ(fake.buffered_at, -1) << "read without emptying the buffer";

    // Head 1 ends the cylinder: its read-back needs no other geometry.
    ASSERT_EQ(write_track(DRIVE_A, 1, 7, 0, pattern(18 * SECTOR, 12), SECTOR),
              1);
    set_before = fake.set_geometries.size();
    ASSERT_EQ(verify_track(DRIVE_A, 1, 7), 1);
    EXPECT_EQ(fake.read_geometries.back().head, 2u);
    EXPECT_EQ(fake.set_geometries.size(), set_before);
    EXPECT_EQ(fake.open_fds.size(), 1u) << "only the pass's descriptor open";
}

// What is on the diskette is compared, not what the driver kept of the
// write: a write that never reached it, or a track that reads back other
// data, is a data error on that track; head 1's sectors are not its.
TEST_F(FloppyDrive, VerifyOfHeadZeroFindsWhatTheDisketteHolds) {
    fake.medium_heads = 2;
    fake.keeps_track_buffer = true;
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    fake.drop_writes = true;
    ASSERT_EQ(write_track(DRIVE_A, 0, 8, 0, pattern(18 * SECTOR, 13), SECTOR),
              1);
    EXPECT_EQ(verify_track(DRIVE_A, 0, 8), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
    EXPECT_EQ(fake.geometry.head, 2u);

    fake.drop_writes = false;
    std::vector<uint8_t> data = pattern(18 * SECTOR, 14);
    ASSERT_EQ(write_track(DRIVE_A, 0, 9, 0, data, SECTOR), 1);
    // Head 1 of the cylinder changes on the diskette: not head 0's business.
    std::vector<uint8_t> image = file_bytes(diskette);
    image[19 * 18 * SECTOR + 100] ^= 0xFF;
    ASSERT_TRUE(write_file_bytes(diskette, image));
    EXPECT_EQ(verify_track(DRIVE_A, 0, 9), 1)
        << "error " << dos_get_extended_error();
    // One byte of head 0's track differs on the diskette.
    image[18 * 18 * SECTOR + 17 * SECTOR + 511] ^= 0x01;
    ASSERT_TRUE(write_file_bytes(diskette, image));
    EXPECT_EQ(verify_track(DRIVE_A, 0, 9), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
    EXPECT_EQ(fake.geometry.head, 2u);
    EXPECT_EQ(fake.misaligned, 0);
}

// A run that ends while the one-head geometry is set (an exit, a fatal
// signal's handler) puts the diskette's geometry back on its way out.
TEST_F(FloppyDrive, AnExitDuringTheReadBackPutsTheGeometryBack) {
    fake.medium_heads = 2;
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    ASSERT_EQ(write_track(DRIVE_A, 0, 12, 0, pattern(18 * SECTOR, 16), SECTOR),
              1);
    fake.tell_set_geometry = true;
    EXPECT_EXIT(
        {
            fake.on_read = [] {
                if (fake.geometry.head == 1) {
                    std::exit(7);
                }
            };
            verify_track(DRIVE_A, 0, 12);
        },
        ::testing::ExitedWithCode(7),
        "FDSETPRM head 1 size 1440\nFDSETPRM head 2 size 2880\n");
}

// A run ended by SIGKILL between the two geometries leaves the driver with
// the one-head one: the next run's first request sets the diskette's again
// and reads the right sectors.
TEST_F(FloppyDrive, AOneHeadGeometryLeftBehindIsSetRightAgain) {
    fake.medium_heads = 2;
    std::vector<uint8_t> source = pattern(2880 * SECTOR, 15);
    ASSERT_TRUE(write_file_bytes(diskette, source));
    fake.geometry.head = 1;
    fake.geometry.size = 1440;
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 1, 40, 0, 18, SECTOR, track), 1)
        << "error " << dos_get_extended_error();
    EXPECT_EQ(fake.geometry.head, 2u);
    EXPECT_EQ(fake.geometry.size, 2880u);
    EXPECT_TRUE(std::equal(track.begin(), track.end(),
                           source.begin() + 81 * 18 * SECTOR));
}

} // namespace

// A drive that says how fast it turns: the tracks' transfers go in the
// order of the rotation, from the sector that comes first under the head
// after the step, round to the ones before it; what each request moves is
// still its track, whole. The first cylinder is read in one read (nothing
// is known of the position yet), which the driver runs on to the end of
// head 1: cylinder 1's first sector to come is 3, and after its wrapped
// read ends with sector 2, cylinder 2's is 6 (floppy_rotation_test.cpp has
// the arithmetic).
class OrderedFloppy : public FloppyDrive {
  protected:
    void SetUp() override {
        FloppyDrive::SetUp();
        fake.rps = 5;
        fake.medium_heads = 2;
        fake.medium_sectors = 18;
        image = pattern(2880 * SECTOR, 41);
        ASSERT_TRUE(write_file_bytes(diskette, image));
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    }
    static off_t at(uint16_t cylinder, uint16_t head, uint16_t sector) {
        return static_cast<off_t>(((cylinder * 2u + head) * 18u + sector - 1) *
                                  SECTOR);
    }
    std::vector<uint8_t> image;
};

TEST_F(OrderedFloppy, AReadPassStartsEachCylinderWhereTheHeadComesDown) {
    std::vector<size_t> reads_before(160);
    std::vector<uint8_t> data;
    for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            reads_before[cylinder * 2u + head] = fake.read_ranges.size();
            ASSERT_EQ(read_track(DRIVE_A, head, cylinder, 0, 18, SECTOR, data),
                      1)
                << "track " << cylinder << "/" << head;
            ASSERT_EQ(std::memcmp(data.data(),
                                  image.data() + at(cylinder, head, 1),
                                  18 * SECTOR),
                      0)
                << "track " << cylinder << "/" << head;
        }
    }
    const struct {
        uint16_t cylinder;
        uint16_t start;
    } cylinders[] = {{1, 3}, {2, 6}};
    for (const auto &c : cylinders) {
        size_t first = reads_before[c.cylinder * 2u];
        ASSERT_EQ(reads_before[c.cylinder * 2u + 1] - first, 3u);
        // Sectors start..18 (the driver goes on through head 1), head 1
        // from the driver's buffer, then 1..start-1 under a geometry of
        // that many sectors of one head.
        EXPECT_EQ(fake.read_ranges[first],
                  std::make_pair(at(c.cylinder, 0, c.start),
                                 size_t{19u - c.start} * SECTOR));
        EXPECT_EQ(fake.read_ranges[first + 1],
                  std::make_pair(at(c.cylinder, 1, 1), size_t{18} * SECTOR));
        EXPECT_EQ(fake.read_ranges[first + 2],
                  std::make_pair(at(c.cylinder, 0, 1),
                                 size_t{c.start - 1u} * SECTOR));
        EXPECT_EQ(fake.read_geometries[first + 2].sect, c.start - 1u);
        EXPECT_EQ(fake.read_geometries[first + 2].head, 1u);
        EXPECT_EQ(reads_before[c.cylinder * 2u + 2],
                  reads_before[c.cylinder * 2u + 1])
            << "head 1 read again";
    }
    EXPECT_EQ(fake.geometry.sect, 18u) << "the diskette's geometry put back";
    EXPECT_EQ(fake.geometry.head, 2u);
}

TEST_F(OrderedFloppy, WritesAndReadBacksWrapRoundAndMoveEveryByte) {
    void *block = dos_alloc(18 * SECTOR);
    ASSERT_NE(block, nullptr);
    std::vector<uint8_t> copy = pattern(2880 * SECTOR, 43);
    ASSERT_NO_FATAL_FAILURE(
        write_diskette(static_cast<uint8_t *>(block), copy, true));
    dos_free(block);
    EXPECT_TRUE(same_tracks(file_bytes(diskette), copy, diskette_bpb(1440)));
    size_t parts = std::count_if(
        fake.write_ranges.begin(), fake.write_ranges.end(),
        [](const auto &range) { return range.second < 18u * SECTOR; });
    EXPECT_GE(parts, 2u * 120) << "most tracks written in one piece";
    EXPECT_EQ(fake.bytes_written, 2880ull * SECTOR) << "a sector twice";
    EXPECT_EQ(fake.geometry.sect, 18u);
    EXPECT_EQ(fake.geometry.head, 2u);
}

TEST_F(OrderedFloppy, AWriteAfterItsFormatStartsWithTheFirstSlot) {
    // Cylinder 1: the driver lays sector 1 at slot 9 of head 0 and slot 12
    // of head 1, so slot 0 holds sectors 10 and 7.
    const struct {
        uint16_t head;
        uint16_t first_slot;
    } tracks[] = {{0, 10}, {1, 7}};
    for (const auto &track : tracks) {
        ASSERT_EQ(format_track(DRIVE_A, track.head, 1), 1);
        std::vector<uint8_t> data = pattern(18 * SECTOR, 50 + track.head);
        size_t before = fake.write_ranges.size();
        ASSERT_EQ(write_track(DRIVE_A, track.head, 1, 0, data, SECTOR), 1);
        ASSERT_EQ(fake.write_ranges.size(), before + 2);
        EXPECT_EQ(fake.write_ranges[before],
                  std::make_pair(at(1, track.head, track.first_slot),
                                 size_t{19u - track.first_slot} * SECTOR));
        EXPECT_EQ(fake.write_ranges[before + 1],
                  std::make_pair(at(1, track.head, 1),
                                 size_t{track.first_slot - 1u} * SECTOR));
        std::vector<uint8_t> now = file_bytes(diskette);
        EXPECT_EQ(std::memcmp(now.data() + at(1, track.head, 1), data.data(),
                              18 * SECTOR),
                  0);
    }
}

// A request for some sectors only (a re-read, sector by sector, of a
// track that failed) gets those sectors, in whatever order.
TEST_F(OrderedFloppy, APartOfATrackIsThatPart) {
    std::vector<uint8_t> data;
    ASSERT_EQ(read_track(DRIVE_A, 0, 4, 0, 18, SECTOR, data), 1);
    const struct {
        uint16_t head;
        uint16_t first;
        uint16_t count;
    } parts[] = {{1, 4, 1}, {1, 2, 9}, {0, 17, 1}, {0, 0, 18}, {1, 10, 8}};
    for (const auto &part : parts) {
        ASSERT_EQ(read_track(DRIVE_A, part.head, 5, part.first, part.count,
                             SECTOR, data),
                  1);
        ASSERT_EQ(data.size(), size_t{part.count} * SECTOR);
        EXPECT_EQ(std::memcmp(data.data(),
                              image.data() + at(5, part.head, part.first + 1),
                              data.size()),
                  0)
            << part.head << " " << part.first << " " << part.count;
    }
}

// A host slower than planned: a transfer that takes half a revolution more
// than the order planned lost one, and the order plans with twice the
// turnaround after it. Head 1's write then no longer starts with the
// sector right after head 0's last one (gap 3 before it, 1.7 ms), but
// with the one after that.
TEST_F(OrderedFloppy, ATransferThatLostARevolutionMakesTheOrderCareful) {
    auto write_cylinder = [&](uint16_t cylinder) {
        std::vector<uint16_t> starts;
        for (uint16_t head = 0; head < 2; ++head) {
            size_t before = fake.write_ranges.size();
            EXPECT_EQ(write_track(DRIVE_A, head, cylinder, 0,
                                  pattern(18 * SECTOR, 60 + cylinder), SECTOR),
                      1);
            EXPECT_GT(fake.write_ranges.size(), before);
            starts.push_back(static_cast<uint16_t>(
                (fake.write_ranges.at(before).first - at(cylinder, head, 1)) /
                    SECTOR +
                1));
        }
        return starts;
    };
    write_cylinder(0); // where the head is is known from here on
    std::vector<uint16_t> quick = write_cylinder(1);
    EXPECT_EQ(quick[1], quick[0]) << "sector " << quick[0] << " missed";

    static bool slowed;
    slowed = false;
    fake.on_write = [] {
        if (!slowed) {
            slowed = true;
            usleep(400000); // beyond the revolution the write plans
        }
    };
    write_cylinder(2);
    ASSERT_TRUE(slowed);
    fake.on_write = nullptr;
    std::vector<uint16_t> careful = write_cylinder(3);
    EXPECT_EQ(careful[1], careful[0] % 18 + 1);
    std::vector<uint8_t> now = file_bytes(diskette);
    EXPECT_EQ(std::memcmp(now.data() + at(3, 1, 1),
                          pattern(18 * SECTOR, 63).data(), 18 * SECTOR),
              0);
}
