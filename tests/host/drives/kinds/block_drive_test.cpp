// The removable block device kind against a stand-in for sd (fake_device.h)
// and a sysfs laid out in the test's directory (sd_fixture.h): removable or
// fixed as sysfs says, write protection and an empty drive as the device
// reports them, aligned direct transfers that never read for a write, one
// descriptor a pass, and nothing written by a format on a device that is no
// USB diskette drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/host.h"
#include "drive_fixture.h"
#include "fake_device.h"
#include "sd_fixture.h"
#include "support/fat_image.h"

namespace {

class BlockDrive : public SdDriveTest {};

TEST_F(BlockDrive, RemovableOrFixedAsSysfsSaysAndAFixedOneIsNeverWritten) {
    struct Case {
        const char *what;
        Sysfs layout;
        bool removable;
    };
    const Case cases[] = {
        {"a removable disk", {"1", "04"}, true},
        {"a partition of a removable disk", {"1", "06", true}, true},
        {"a non-removable disk", {"0", "06"}, false},
        {"a disk sysfs does not say is removable", {nullptr, nullptr}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(DISKETTE_BYTES, c.layout);
        std::vector<uint8_t> before = pattern(DISKETTE_BYTES, 2);
        ASSERT_TRUE(write_file_bytes(node, before));
        DeviceParams params;
        ASSERT_EQ(get_params(DRIVE_A, params), 1);
        EXPECT_EQ(params.device_attributes & 0x0001, c.removable ? 0 : 1);
        int installed = set_params(DRIVE_A, params_for(diskette_bpb(1440)));
        int written =
            write_track(DRIVE_A, 0, 1, 0, pattern(18 * SECTOR, 1), SECTOR);
        int formatted = format_track(DRIVE_A, 0, 2);
        if (c.removable) {
            EXPECT_EQ(installed, 1);
            EXPECT_EQ(written, 1);
            EXPECT_EQ(formatted, 1);
        } else {
            EXPECT_EQ(installed, 0);
            EXPECT_EQ(written, 0);
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
            EXPECT_EQ(formatted, 0);
            EXPECT_EQ(fake.writes, 0);
            EXPECT_TRUE(fake.sg_commands.empty());
            EXPECT_TRUE(
                same_tracks(file_bytes(node), before, diskette_bpb(1440)));
        }
    }
}

TEST_F(BlockDrive, WriteProtectionAndAnEmptyDriveAsTheDeviceReportsThem) {
    struct Case {
        const char *what;
        void (*inject)();
        uint8_t minor;
        uint16_t error;
    };
    const Case cases[] = {
        {"a read-only medium: the open for writing gives EROFS",
         [] { fake.open_write_error = EROFS; }, IOCTL_WRITE_TRACK,
         DOS_ERROR_WRITE_PROTECT},
        {"a device set read-only", [] { fake.read_only = 1; },
         IOCTL_WRITE_TRACK, DOS_ERROR_WRITE_PROTECT},
        {"a device set read-only, formatting", [] { fake.read_only = 1; },
         IOCTL_FORMAT_TRACK, DOS_ERROR_WRITE_PROTECT},
        {"set read-only while open: the write gives EPERM",
         [] { fake.write_error = EPERM; }, IOCTL_WRITE_TRACK,
         DOS_ERROR_WRITE_PROTECT},
        {"no medium at the prompt: the blocking open gives ENOMEDIUM",
         [] {
             fake.open_error = ENOMEDIUM;
             wait_for_return();
         },
         IOCTL_READ_TRACK, DOS_ERROR_NOT_READY},
        {"no medium: the size is 0", [] { fake.size = 0; }, IOCTL_READ_TRACK,
         DOS_ERROR_NOT_READY},
        {"no medium, asked for its parameters", [] { fake.size = 0; },
         IOCTL_GET_DEVICE_PARAMS, DOS_ERROR_NOT_READY},
        {"an unreadable track", [] { fake.read_error = EIO; }, IOCTL_READ_TRACK,
         DOS_ERROR_CRC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(DISKETTE_BYTES, Sysfs{"1", "06"});
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
        c.inject();
        int done = request(c.minor, DRIVE_A, 0, 3);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(dos_get_extended_error(), c.error);
        EXPECT_TRUE(fake.sg_commands.empty());
        wait_for_return();
        EXPECT_TRUE(fake.open_fds.empty()) << "a descriptor held at a wait";
    }
}

TEST_F(BlockDrive, TracksAreAlignedDirectTransfersAndAWriteNeverReads) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    int reads = fake.reads;
    void *block = dos_alloc(18 * SECTOR + 8);
    uint8_t *buffer = static_cast<uint8_t *>(block) + 7;
    std::vector<uint8_t> copy = pattern(DISKETTE_BYTES, 5);
    ASSERT_NO_FATAL_FAILURE(write_diskette(buffer, copy, true));
    dos_free(block);
    EXPECT_TRUE(same_tracks(file_bytes(node), copy, diskette_bpb(1440)));
    EXPECT_EQ(fake.writes, 160);
    EXPECT_EQ(fake.reads - reads, 160) << "one read per verify, none per write";
    EXPECT_EQ(fake.fsyncs, 1) << "one cache flush, at the pass's last write";
    EXPECT_EQ(fake.misaligned, 0);
    EXPECT_EQ(fake.buffered, 0) << "a transfer went through the page cache";

    fake.drop_writes = true;
    ASSERT_EQ(write_track(DRIVE_A, 1, 4, 0, pattern(18 * SECTOR, 8), SECTOR),
              1);
    EXPECT_EQ(verify_track(DRIVE_A, 1, 4), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
}

// Each open has the kernel ask the drive about its medium: a pass opens the
// device once (again when it begins to write), lets it go at every wait for
// the user, and after a failure, since a descriptor held across a change of
// medium fails everything.
TEST_F(BlockDrive, APassOpensTheDeviceOnceAndLetsItGoAtEveryWait) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    for (uint16_t cylinder = 0; cylinder < 10; ++cylinder) {
        ASSERT_EQ(read_track(DRIVE_A, 0, cylinder, 0, 18, SECTOR, track), 1);
    }
    EXPECT_EQ(fake.opens, 1);
    for (uint16_t cylinder = 0; cylinder < 10; ++cylinder) {
        ASSERT_EQ(write_track(DRIVE_A, 1, cylinder, 0, track, SECTOR), 1);
        ASSERT_EQ(verify_track(DRIVE_A, 1, cylinder), 1);
    }
    EXPECT_EQ(fake.opens, 2) << "opened again, for writing";
    EXPECT_EQ(fake.open_fds.size(), 1u);

    host_wait_begins(); // a question: a key is read
    EXPECT_TRUE(fake.open_fds.empty());
    // The last track of a pass lets go before the prompt that follows it.
    ASSERT_EQ(read_track(DRIVE_A, 0, 78, 0, 18, SECTOR, track), 1);
    EXPECT_EQ(fake.open_fds.size(), 1u);
    ASSERT_EQ(read_track(DRIVE_A, 1, 79, 0, 18, SECTOR, track), 1);
    EXPECT_TRUE(fake.open_fds.empty());
    ASSERT_EQ(write_track(DRIVE_A, 1, 79, 0, track, SECTOR), 1);
    EXPECT_TRUE(fake.open_fds.empty());
    ASSERT_EQ(verify_track(DRIVE_A, 1, 79), 1);
    EXPECT_TRUE(fake.open_fds.empty());
    ASSERT_EQ(read_track(DRIVE_A, 0, 1, 0, 18, SECTOR, track), 1);
    wait_for_return(); // a prompt
    EXPECT_TRUE(fake.open_fds.empty());

    ASSERT_EQ(read_track(DRIVE_A, 0, 1, 0, 18, SECTOR, track), 1);
    int opens = fake.opens;
    fake.read_error = EIO;
    EXPECT_EQ(read_track(DRIVE_A, 0, 2, 0, 18, SECTOR, track), 0);
    EXPECT_TRUE(fake.open_fds.empty()) << "held on after a failure";
    fake.read_error = 0;
    ASSERT_EQ(read_track(DRIVE_A, 0, 2, 0, 18, SECTOR, track), 1);
    EXPECT_EQ(fake.opens, opens + 1);
}

// The queries that begin a pass each ask for the medium's first sector: the
// device is asked once while it is held, and again after a write of the
// drive (which may change that sector) and after a wait.
TEST_F(BlockDrive, TheFirstSectorIsReadOnceWhileTheDeviceIsHeld) {
    std::string high = dir.file("1440.img");
    std::string low = dir.file("720.img");
    ASSERT_TRUE(fat_image_make(high, 1440));
    ASSERT_TRUE(fat_image_make(low, 720));
    std::vector<uint8_t> medium = file_bytes(high);
    ASSERT_TRUE(write_file_bytes(node, medium));
    auto first_sector_reads = [] {
        int reads = 0;
        for (const auto &range : fake.read_ranges) {
            reads += range == std::make_pair(off_t{0}, size_t{SECTOR});
        }
        return reads;
    };
    auto sectors_a_track = [this] {
        DeviceParams params;
        EXPECT_EQ(get_params(DRIVE_A, params), 1);
        return params.bpb.sectors_per_track;
    };
    for (int query = 0; query < 3; ++query) {
        EXPECT_EQ(sectors_a_track(), 18);
    }
    EXPECT_EQ(first_sector_reads(), 1);

    // Open for writing now (the device is taken again for that), and the
    // first track written with a 720 KB diskette's boot sector.
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track(medium.begin(), medium.begin() + 18 * SECTOR);
    ASSERT_EQ(write_track(DRIVE_A, 0, 5, 0, track, SECTOR), 1);
    EXPECT_EQ(sectors_a_track(), 18);
    EXPECT_EQ(first_sector_reads(), 2);
    std::vector<uint8_t> boot = file_bytes(low);
    std::copy(boot.begin(), boot.begin() + SECTOR, track.begin());
    ASSERT_EQ(write_track(DRIVE_A, 0, 0, 0, track, SECTOR), 1);
    EXPECT_EQ(sectors_a_track(), 9);
    EXPECT_EQ(sectors_a_track(), 9);
    EXPECT_EQ(first_sector_reads(), 3);

    // Another diskette, put in at the prompt.
    ASSERT_TRUE(write_file_bytes(node, medium));
    wait_for_return();
    EXPECT_EQ(sectors_a_track(), 18);
    EXPECT_EQ(first_sector_reads(), 4);
}

// What kind of drive the device is, sysfs tells once a pass: not at every
// track's request. After a wait the user may have plugged another drive in
// under the same device number, so it is asked again.
TEST_F(BlockDrive, SysfsIsAskedTheDrivesKindOnceBetweenTwoWaits) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 1);
    int lookups = fake.kind_lookups;
    EXPECT_GE(lookups, 1);
    for (uint16_t cylinder = 0; cylinder < 10; ++cylinder) {
        ASSERT_EQ(write_track(DRIVE_A, 1, cylinder, 0, track, SECTOR), 1);
        ASSERT_EQ(verify_track(DRIVE_A, 1, cylinder), 1);
    }
    EXPECT_EQ(fake.kind_lookups, lookups);
    EXPECT_EQ(fake.sg_writes, 0);

    // A USB diskette drive now, at the same number.
    std::string subclass =
        sysfs + "/devices/usb1/1-1/1-1:1.0/bInterfaceSubClass";
    ASSERT_TRUE(write_file_bytes(subclass, {'0', '4', '\n'}));
    wait_for_return();
    ASSERT_EQ(write_track(DRIVE_A, 1, 0, 0, track, SECTOR), 1);
    EXPECT_GT(fake.kind_lookups, lookups);
    EXPECT_EQ(fake.sg_writes, 1) << "written as a UFI drive is";
}

TEST_F(BlockDrive, AFormatOnADeviceThatIsNoUfiDriveWritesNothing) {
    start(DISKETTE_BYTES, Sysfs{"1", "06"}); // a card reader or stick
    std::vector<uint8_t> before = pattern(DISKETTE_BYTES, 4);
    ASSERT_TRUE(write_file_bytes(node, before));
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    ASSERT_EQ(format_track(DRIVE_A, 1, 9), 1);
    EXPECT_EQ(fake.writes, 0);
    EXPECT_TRUE(fake.sg_commands.empty());
    EXPECT_TRUE(same_tracks(file_bytes(node), before, diskette_bpb(1440)));
    std::vector<uint8_t> data = pattern(18 * SECTOR, 3);
    ASSERT_EQ(write_track(DRIVE_A, 1, 9, 0, data, SECTOR), 1);
    EXPECT_EQ(fake.writes, 1);
}

// A pass cut short (a question answered with A, a skipped last track) still
// has what it wrote on the medium before the next wait: the device is
// flushed when it is let go, once, and a pass that only reads is not.
TEST_F(BlockDrive, WhatAPassWroteIsFlushedOnceWhenTheDeviceIsLetGo) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 3, 0, 18, SECTOR, track), 1);
    host_wait_begins();
    EXPECT_EQ(fake.fsyncs, 0) << "nothing written";
    for (uint16_t cylinder = 0; cylinder < 3; ++cylinder) {
        ASSERT_EQ(write_track(DRIVE_A, 0, cylinder, 0, track, SECTOR), 1);
    }
    EXPECT_EQ(fake.fsyncs, 0) << "no flush per track";
    host_wait_begins(); // a question: a key is read
    EXPECT_EQ(fake.fsyncs, 1);
    EXPECT_TRUE(fake.open_fds.empty());
    host_wait_begins();
    EXPECT_EQ(fake.fsyncs, 1) << "flushed again with nothing written";
}

} // namespace
