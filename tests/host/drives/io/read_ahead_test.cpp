// The source pass on a removable block device reads several tracks a
// request (read_ahead.cpp), a batch at a time when a track is not in the one
// in hand, against the stand-in for sd: as many tracks a read as the
// device's transfer limit holds, the same bytes as track by track; a
// failing batch read again track by track, so that the failing track is the
// one that fails; nothing read ahead served after a prompt, a question, a
// write or the end of the pass; Verify Track always from the medium; writes
// one request a track.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "base/host.h"
#include "drive_fixture.h"
#include "drives/drive_test_hooks.h"
#include "fake_device.h"
#include "support/fat_image.h"

namespace {

constexpr uint16_t SECTOR = 512;
constexpr uint64_t DISKETTE_BYTES = 2880 * SECTOR;
constexpr size_t TRACK = 18 * SECTOR;

class ReadAhead : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        node = dir.file("sdb");
        sysfs = dir.file("sys");
        fake_sysfs_start(sysfs);
        start("120");
        map_drive('A', node);
    }
    void TearDown() override {
        EXPECT_EQ(fake.calls_off_main_thread, 0) << "the drive asked aside";
        fake = FakeDevice{};
        fake_sysfs_start("");
        DriveTest::TearDown();
    }

    // A fresh removable device holding `medium`, whose queue moves at most
    // `limit_kb` KB a request (null: sysfs does not say), behind a USB
    // interface of `subclass` (06: a card reader's SCSI, 04: a USB diskette
    // drive's UFI).
    void start(const char *limit_kb, const char *subclass = "06") {
        fake_device_start(FAKE_DISK, node, DISKETTE_BYTES);
        medium = pattern(DISKETTE_BYTES, 21);
        ASSERT_TRUE(write_file_bytes(node, medium));
        std::filesystem::remove_all(sysfs);
        std::string interface = sysfs + "/devices/usb1/1-1/1-1:1.0";
        disk = interface + "/host0/target0:0:0/0:0:0:0/block/sdb";
        std::filesystem::create_directories(disk + "/queue");
        std::filesystem::create_directories(sysfs + "/dev/block");
        ASSERT_TRUE(write_file_bytes(disk + "/removable", {'1', '\n'}));
        ASSERT_TRUE(
            write_file_bytes(interface + "/bInterfaceClass", {'0', '8', '\n'}));
        ASSERT_TRUE(
            write_file_bytes(interface + "/bInterfaceSubClass",
                             {static_cast<uint8_t>(subclass[0]),
                              static_cast<uint8_t>(subclass[1]), '\n'}));
        if (limit_kb != nullptr) {
            std::string text = std::string(limit_kb) + "\n";
            ASSERT_TRUE(write_file_bytes(disk + "/queue/max_sectors_kb",
                                         {text.begin(), text.end()}));
        }
        ASSERT_EQ(symlink(disk.c_str(), (sysfs + "/dev/block/8:0").c_str()), 0);
        host_test_reset_drives();
        wait_for_return();
        ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    }

    // Reads track `track` (cylinder * 2 + head). Returns the request's result.
    int read(unsigned track, std::vector<uint8_t> &data) {
        return read_track(DRIVE_A, static_cast<uint16_t>(track % 2),
                          static_cast<uint16_t>(track / 2), 0, 18, SECTOR,
                          data);
    }
    bool is_track(const std::vector<uint8_t> &data, unsigned track) const {
        return data.size() == TRACK &&
               std::memcmp(data.data(), medium.data() + track * TRACK, TRACK) ==
                   0;
    }

    std::string node;
    std::string sysfs;
    std::string disk; // the disk's directory in sysfs
    std::vector<uint8_t> medium;
};

TEST_F(ReadAhead, TheSourcePassReadsAsManyTracksARequestAsTheDeviceTakes) {
    std::vector<uint8_t> data;
    for (unsigned track = 0; track < 160; ++track) {
        ASSERT_EQ(read(track, data), 1) << "track " << track;
        ASSERT_TRUE(is_track(data, track)) << "track " << track;
    }
    // 120 KB: 13 tracks a request, the last request the 4 left, each once
    // and in order; besides them only the boot sector, once at the start of
    // the pass.
    ASSERT_EQ(fake.read_ranges.size(), 14u);
    EXPECT_EQ(fake.read_ranges[0], std::make_pair(off_t{0}, size_t{SECTOR}));
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(fake.read_ranges[i + 1].first,
                  static_cast<off_t>(i * 13 * TRACK));
        EXPECT_EQ(fake.read_ranges[i + 1].second,
                  i < 12 ? 13 * TRACK : 4 * TRACK);
    }
    EXPECT_EQ(fake.misaligned, 0);
    EXPECT_EQ(fake.buffered, 0);
    EXPECT_TRUE(fake.open_fds.empty()) << "held after the last track";
}

// The device's limit is asked of sysfs once between two waits, not at every
// batch; after a wait, where another drive may have been plugged in under
// the same number, it is asked again, and a changed limit holds.
TEST_F(ReadAhead, SysfsIsAskedTheDevicesLimitOnceBetweenTwoWaits) {
    int lookups = fake.limit_lookups;
    std::vector<uint8_t> data;
    for (unsigned track = 0; track < 80; ++track) {
        ASSERT_EQ(read(track, data), 1) << "track " << track;
    }
    EXPECT_EQ(fake.limit_lookups, lookups + 1);

    ASSERT_TRUE(
        write_file_bytes(disk + "/queue/max_sectors_kb", {'6', '0', '\n'}));
    wait_for_return();
    ASSERT_EQ(read(0, data), 1);
    ASSERT_TRUE(is_track(data, 0));
    EXPECT_EQ(fake.limit_lookups, lookups + 2);
    // 60 KB: 6 tracks a batch, and the one behind it.
    EXPECT_EQ(fake.read_ranges.end()[-2], std::make_pair(off_t{0}, 6 * TRACK));
    EXPECT_EQ(fake.read_ranges.back(),
              std::make_pair(static_cast<off_t>(6 * TRACK), 6 * TRACK));
}

TEST_F(ReadAhead, WithoutTheDevicesLimitEachTrackIsOneRead) {
    start(nullptr);
    int reads = fake.reads;
    std::vector<uint8_t> data;
    for (unsigned track = 0; track < 20; ++track) {
        ASSERT_EQ(read(track, data), 1);
        ASSERT_TRUE(is_track(data, track));
    }
    EXPECT_EQ(fake.reads - reads, 20);
}

// A bad sector in track 30 (the third batch, tracks 26 to 38): that batch
// fails, its tracks are read one by one, track 30 alone fails with a data
// error, and the pass goes on past it as it would have without batches.
TEST_F(ReadAhead, AFailedBatchNamesTheFailingTrackExactly) {
    fake.bad_offset = 30 * TRACK + 7 * SECTOR + 12;
    std::vector<uint8_t> data;
    for (unsigned track = 0; track < 160; ++track) {
        int done = read(track, data);
        if (track == 30) {
            EXPECT_EQ(done, 0);
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
            host_wait_begins(); // the track question reads a key
            // Retry: the same track fails again, alone.
            EXPECT_EQ(read(track, data), 0);
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
            host_wait_begins(); // and is ignored
            continue;
        }
        ASSERT_EQ(done, 1) << "track " << track;
        ASSERT_TRUE(is_track(data, track)) << "track " << track;
    }
    // Tracks 26 to 38 one by one after their batch failed (30 failing each
    // time), 39 on in batches again.
    bool single[160] = {};
    for (const auto &range : fake.read_ranges) {
        if (range.second == TRACK) {
            single[range.first / TRACK] = true;
        }
    }
    for (unsigned track = 0; track < 160; ++track) {
        bool alone = track >= 26 && track <= 38 && track != 30;
        EXPECT_EQ(single[track], alone) << "track " << track;
    }
    EXPECT_EQ(fake.failed_reads, 3) << "the batch, track 30 and its retry";
    EXPECT_TRUE(fake.open_fds.empty());
}

// What was read ahead is of the diskette that was in the drive then: a
// prompt, a question (another diskette may be in the drive), a write or
// the end of the pass drops it, and the medium is read again.
TEST_F(ReadAhead, NothingReadAheadIsServedAfterAWaitAWriteOrThePass) {
    std::vector<uint8_t> data;
    ASSERT_EQ(read(0, data), 1);
    std::vector<uint8_t> other = pattern(DISKETTE_BYTES, 22);

    enum Between { PROMPT, QUESTION, WRITE, PARAMETERS };
    const struct {
        const char *what;
        Between between;
    } cases[] = {{"a prompt", PROMPT},
                 {"a question", QUESTION},
                 {"a write", WRITE},
                 {"the medium's parameters asked", PARAMETERS}};
    unsigned track = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file_bytes(node, medium));
        ASSERT_EQ(read(track, data), 1);    // a batch from here on, and the
        ASSERT_TRUE(is_track(data, track)); // next one read behind it
        // Another diskette, with the same tracks but the next one and the
        // first of the batch read behind.
        std::vector<uint8_t> changed = medium;
        for (unsigned other_track : {track + 1, track + 13}) {
            std::memcpy(changed.data() + other_track * TRACK,
                        other.data() + other_track * TRACK, TRACK);
        }
        ASSERT_TRUE(write_file_bytes(node, changed));
        DeviceParams params;
        switch (c.between) {
        case PROMPT:
            wait_for_return();
            break;
        case QUESTION:
            host_wait_begins();
            break;
        case WRITE:
            ASSERT_EQ(
                write_track(DRIVE_A, 1, 70, 0, pattern(TRACK, 23), SECTOR), 1);
            break;
        case PARAMETERS:
            ASSERT_EQ(get_params(DRIVE_A, params), 1);
            break;
        }
        EXPECT_EQ(fake_unreaped_reads(), 0u) << "a read left in flight";
        for (unsigned other_track : {track + 13, track + 1}) {
            int reads = fake.reads;
            ASSERT_EQ(read(other_track, data), 1);
            EXPECT_GT(fake.reads, reads) << "served from before";
            EXPECT_EQ(std::memcmp(data.data(),
                                  other.data() + other_track * TRACK, TRACK),
                      0)
                << "track " << other_track;
        }
        host_wait_begins(); // the next case starts afresh
        track += 20;
    }

    // The pass's last track drops what was read: the next pass reads the
    // medium, whatever tracks it starts with.
    ASSERT_TRUE(write_file_bytes(node, medium));
    ASSERT_EQ(read(150, data), 1);
    for (unsigned t = 151; t < 160; ++t) {
        ASSERT_EQ(read(t, data), 1);
    }
    ASSERT_TRUE(write_file_bytes(node, other));
    int reads = fake.reads;
    ASSERT_EQ(read(155, data), 1);
    EXPECT_EQ(fake.reads, reads + 1);
    EXPECT_EQ(std::memcmp(data.data(), other.data() + 155 * TRACK, TRACK), 0);
}

// A USB diskette drive reads through its own READ(10): as many blocks a
// command as its queue takes, and a failed batch read again a track a
// command, the failing track alone failing.
TEST_F(ReadAhead, AUfiDriveReadsSeveralTracksACommandAndNamesAFailingTrack) {
    start("120", "04");
    fake.bad_offset = 100 * TRACK + 3 * SECTOR;
    std::vector<uint8_t> data;
    for (unsigned track = 0; track < 160; ++track) {
        int done = read(track, data);
        if (track == 100) {
            EXPECT_EQ(done, 0);
            EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
            host_wait_begins(); // the track question
            continue;
        }
        ASSERT_EQ(done, 1) << "track " << track;
        ASSERT_TRUE(is_track(data, track)) << "track " << track;
    }
    // READ(10)s of the tracks: 13 tracks (234 blocks) each from a batch's
    // start, but for the batch of tracks 91 to 103, read again a track (18
    // blocks) each.
    std::set<uint32_t> alone;
    for (const std::vector<uint8_t> &command : fake.sg_commands) {
        uint32_t blocks = uint32_t{command[7]} << 8 | command[8];
        uint32_t first = uint32_t{command[2]} << 24 |
                         uint32_t{command[3]} << 16 |
                         uint32_t{command[4]} << 8 | command[5];
        if (command[0] != 0x28 || blocks < 18) {
            continue; // the boot sector
        }
        if (blocks == 18) {
            alone.insert(first / 18);
            continue;
        }
        EXPECT_EQ(first % (13 * 18), 0u) << "a batch from block " << first;
        EXPECT_TRUE(blocks == 13 * 18 || first + blocks == 2880)
            << blocks << " blocks from " << first;
    }
    std::set<uint32_t> wanted;
    for (uint32_t track = 91; track <= 103; ++track) {
        wanted.insert(track);
    }
    EXPECT_EQ(alone, wanted);
    EXPECT_EQ(fake.failed_reads, 2) << "the batch and track 100";
    EXPECT_TRUE(fake.open_fds.empty());
}

// A batch is read when a track asked for is not in the one in hand; once
// it serves, the batch after it is read behind it, and no more: one read in
// flight at most, none at a prompt, a question, a write or a failure, and
// the device let go with nothing read past what the pass will ask.
TEST_F(ReadAhead, OneBatchIsReadBehindTheOneServedAndNoneAcrossAWait) {
    std::vector<uint8_t> data;
    ASSERT_EQ(read(0, data), 1);
    ASSERT_EQ(fake.read_ranges.size(), 3u)
        << "the boot sector, a batch and the one behind it";
    EXPECT_EQ(fake.read_ranges[1], std::make_pair(off_t{0}, 13 * TRACK));
    EXPECT_EQ(fake.read_ranges[2],
              std::make_pair(static_cast<off_t>(13 * TRACK), 13 * TRACK));
    EXPECT_EQ(fake.async_reads, 1);
    wait_for_return();
    EXPECT_TRUE(fake.open_fds.empty());
    EXPECT_EQ(fake_unreaped_reads(), 0u);

    // The tracks of a batch are served from it; the first track past it
    // is served from the batch read behind, and the one after that starts.
    ASSERT_EQ(read(20, data), 1); // and the boot sector, after the prompt
    ASSERT_TRUE(is_track(data, 20));
    EXPECT_EQ(fake.read_ranges.end()[-2],
              std::make_pair(static_cast<off_t>(20 * TRACK), 13 * TRACK));
    EXPECT_EQ(fake.read_ranges.back(),
              std::make_pair(static_cast<off_t>(33 * TRACK), 13 * TRACK));
    int reads = fake.reads;
    for (unsigned track = 21; track < 33; ++track) {
        ASSERT_EQ(read(track, data), 1);
        ASSERT_TRUE(is_track(data, track));
        EXPECT_EQ(fake.reads, reads) << "track " << track;
    }
    for (unsigned track = 33; track < 46; ++track) {
        ASSERT_EQ(read(track, data), 1);
        ASSERT_TRUE(is_track(data, track));
        EXPECT_EQ(fake.reads, reads + 1) << "track " << track;
    }
    EXPECT_EQ(fake.read_ranges.back(),
              std::make_pair(static_cast<off_t>(46 * TRACK), 13 * TRACK));

    // A write reads nothing, and nothing read before it is served after.
    reads = fake.reads;
    ASSERT_EQ(write_track(DRIVE_A, 1, 70, 0, pattern(TRACK, 3), SECTOR), 1);
    EXPECT_EQ(fake.reads, reads);
    EXPECT_EQ(fake_unreaped_reads(), 0u);
    ASSERT_EQ(read(46, data), 1);
    ASSERT_TRUE(is_track(data, 46));
    EXPECT_EQ(fake.reads, reads + 2) << "read again after the write";
    host_wait_begins();
    EXPECT_EQ(fake.reads, reads + 2) << "a read at the question";
    EXPECT_EQ(fake_unreaped_reads(), 0u);
    EXPECT_TRUE(fake.open_fds.empty());

    // A read that fails before it reaches the medium (the drive reports no
    // medium) lets the device go, and what was read with it.
    ASSERT_EQ(read(60, data), 1);
    fake.size = 0;
    EXPECT_EQ(read(61, data), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);
    EXPECT_TRUE(fake.open_fds.empty());
    EXPECT_EQ(fake_unreaped_reads(), 0u);
    fake.size = -1;
    reads = fake.reads;
    ASSERT_EQ(read(61, data), 1);
    EXPECT_TRUE(is_track(data, 61));
    EXPECT_GT(fake.reads, reads) << "served from before the failure";

    // The pass's last batch has nothing behind it, and its last track lets
    // the device go.
    host_wait_begins();
    reads = fake.reads;
    for (unsigned track = 150; track < 160; ++track) {
        ASSERT_EQ(read(track, data), 1);
        ASSERT_TRUE(is_track(data, track));
    }
    EXPECT_EQ(fake.reads, reads + 1) << "one batch, of the last 10 tracks";
    EXPECT_TRUE(fake.open_fds.empty());
    EXPECT_EQ(fake_unreaped_reads(), 0u);
}

// Where the kernel takes no asynchronous read, each batch is read when its
// first track is asked for, as many tracks a read all the same.
TEST_F(ReadAhead, WithoutAsynchronousReadsEachBatchIsReadWhenAskedFor) {
    fake.submit_error = EAGAIN;
    std::vector<uint8_t> data;
    for (unsigned track = 0; track < 160; ++track) {
        ASSERT_EQ(read(track, data), 1) << "track " << track;
        ASSERT_TRUE(is_track(data, track)) << "track " << track;
    }
    ASSERT_EQ(fake.read_ranges.size(), 14u);
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(fake.read_ranges[i + 1].first,
                  static_cast<off_t>(i * 13 * TRACK));
    }
    EXPECT_EQ(fake.async_reads, 0);
    EXPECT_TRUE(fake.open_fds.empty());
}

// Verify Track compares what the medium holds, and each track is written
// by one request of its own.
TEST_F(ReadAhead, VerifyReadsTheMediumAndWritesStayATrackARequest) {
    std::vector<uint8_t> data;
    ASSERT_EQ(read(0, data), 1);
    // The first write drops what was read ahead.
    ASSERT_EQ(write_track(DRIVE_A, 1, 0, 0, pattern(TRACK, 1), SECTOR), 1);
    int writes = fake.writes;
    int reads = fake.reads;
    ASSERT_EQ(verify_track(DRIVE_A, 1, 0), 1);
    for (unsigned track = 2; track < 6; ++track) {
        ASSERT_EQ(write_track(DRIVE_A, static_cast<uint16_t>(track % 2),
                              static_cast<uint16_t>(track / 2), 0,
                              pattern(TRACK, track), SECTOR),
                  1);
        ASSERT_EQ(verify_track(DRIVE_A, static_cast<uint16_t>(track % 2),
                               static_cast<uint16_t>(track / 2)),
                  1);
    }
    EXPECT_EQ(fake.writes - writes, 4);
    EXPECT_EQ(fake.reads - reads, 5) << "one read a verify";
    for (size_t i = fake.read_ranges.size() - 5; i < fake.read_ranges.size();
         ++i) {
        EXPECT_EQ(fake.read_ranges[i].second, TRACK);
    }
    // A write that never reached the medium: the verify finds it.
    ASSERT_EQ(read(10, data), 1);
    fake.drop_writes = true;
    ASSERT_EQ(write_track(DRIVE_A, 1, 5, 0, pattern(TRACK, 30), SECTOR), 1);
    EXPECT_EQ(verify_track(DRIVE_A, 1, 5), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);
}

} // namespace
