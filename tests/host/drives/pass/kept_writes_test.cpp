// Writes that image drives keep back until the next sync: the data is in
// the file at once, one sync per diskette goes to the very file written,
// another diskette in the drive syncs the first one before anything else,
// and the write-protect tab and a swap during a request still count.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/host.h"
#include "drive_fixture.h"
#include "drives/drive_table.h"
#include "drives/drive_test_hooks.h"
#include "drives/generic_ioctl.h"
#include "drives/pass/sync_at_waits.h"
#include "support/fat_image.h"
#include "syscall_seam.h"

namespace {

constexpr uint16_t SECTOR = 512;
constexpr size_t TRACK_BYTES = 18 * SECTOR;

// The files the drives synced, by inode, in order.
std::vector<ino_t> synced;

int recording_sync(int fd) {
    struct stat status;
    if (fstat(fd, &status) == 0) {
        synced.push_back(status.st_ino);
    }
    return real_syscalls.fsync(fd);
}

ino_t inode_of(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// How many descriptors of this process are open on the file at `path`.
int descriptors_on(const std::string &path) {
    struct stat wanted;
    if (stat(path.c_str(), &wanted) != 0) {
        return -1;
    }
    int count = 0;
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    while (dirent *entry = readdir(fds)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        struct stat status;
        if (entry->d_name[0] != '.' && stat(link.c_str(), &status) == 0 &&
            status.st_dev == wanted.st_dev && status.st_ino == wanted.st_ino) {
            ++count;
        }
    }
    closedir(fds);
    return count;
}

uint64_t track_offset_of(uint16_t cylinder, uint16_t head) {
    return (static_cast<uint64_t>(cylinder) * 2 + head) * TRACK_BYTES;
}

class KeptWrites : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        synced.clear();
        syscalls.fsync = recording_sync;
        image = dir.file("disk.img");
        ASSERT_TRUE(fat_image_make(image, 1440));
        map_drive('A', image);
        original = file_bytes(image);
    }

    void TearDown() override {
        DriveTest::TearDown();
        syscalls = real_syscalls;
    }

    // Writes track (cylinder, 0) with a pattern of `tag`; returns the data.
    std::vector<uint8_t> write_tagged(uint16_t cylinder, uint8_t tag) {
        std::vector<uint8_t> data = pattern(TRACK_BYTES, tag);
        EXPECT_EQ(write_track(DRIVE_A, 0, cylinder, 0, data, SECTOR), 1)
            << "cylinder " << cylinder;
        return data;
    }

    // Whether the file at `path` holds `data` at track (cylinder, 0).
    static bool holds(const std::string &path, uint16_t cylinder,
                      const std::vector<uint8_t> &data) {
        std::vector<uint8_t> bytes = file_bytes(path);
        uint64_t at = track_offset_of(cylinder, 0);
        return bytes.size() >= at + data.size() &&
               std::equal(data.begin(), data.end(),
                          bytes.begin() + static_cast<long>(at));
    }

    std::string image;
    std::vector<uint8_t> original;
};

// Synced once, when the pass's last track is written: the prompt after it
// finds the diskette's data on the medium.
TEST_F(KeptWrites, AWholeDisketteIsInTheFileAtOnceAndSyncedOnceToIt) {
    std::vector<uint8_t> expected = original;
    for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            if (cylinder == 79 && head == 1) {
                EXPECT_TRUE(synced.empty()) << "no sync per track";
                EXPECT_EQ(descriptors_on(image), 1)
                    << "the drive keeps one descriptor";
            }
            std::vector<uint8_t> data =
                pattern(TRACK_BYTES, static_cast<uint8_t>(cylinder + head));
            ASSERT_EQ(write_track(DRIVE_A, head, cylinder, 0, data, SECTOR), 1);
            std::copy(data.begin(), data.end(),
                      expected.begin() +
                          static_cast<long>(track_offset_of(cylinder, head)));
        }
    }
    EXPECT_EQ(synced, std::vector<ino_t>{inode_of(image)})
        << "synced at the last track";
    EXPECT_EQ(descriptors_on(image), 0) << "nothing is held after the sync";
    // Another descriptor, and the drive itself, see every track.
    EXPECT_TRUE(same_tracks(file_bytes(image), expected, diskette_bpb(1440)));
    std::vector<uint8_t> back;
    ASSERT_EQ(read_track(DRIVE_A, 1, 40, 0, 18, SECTOR, back), 1);
    EXPECT_TRUE(same_bytes(back, pattern(TRACK_BYTES, 41)));

    drives_sync();
    EXPECT_EQ(synced.size(), 1u) << "a sync with nothing kept syncs nothing";
}

TEST_F(KeptWrites, AFormattedBlankDisketteIsKeptBackToo) {
    ASSERT_TRUE(write_file_bytes(image, {}));
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    ASSERT_EQ(format_track(DRIVE_A, 0, 0), 1);
    std::vector<uint8_t> data = write_tagged(0, 3);
    ASSERT_EQ(format_track(DRIVE_A, 1, 0), 1);
    EXPECT_TRUE(synced.empty());
    drives_sync();
    EXPECT_EQ(synced, std::vector<ino_t>{inode_of(image)});
    EXPECT_EQ(file_bytes(image).size(), 1474560u);
    EXPECT_TRUE(holds(image, 0, data));
}

// Another diskette in the drive, found by the next request: the writes to
// the first are synced to the first file before the request goes on, and
// the new file gets only what is written after the swap.
TEST_F(KeptWrites, AnotherDisketteInTheDriveSyncsTheFirstOneFirst) {
    enum Swap { MOVED_IN, LINKED, TAKEN_AWAY };
    struct Case {
        const char *what;
        Swap swap;
    };
    const Case cases[] = {
        {"another file moved to the path", MOVED_IN},
        {"the path a link to another file", LINKED},
        {"the file taken away", TAKEN_AWAY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_test_reset_drives();
        synced.clear();
        ASSERT_TRUE(fat_image_make(image, 1440));
        std::string aside = dir.file("first.img");
        std::string other = dir.file("other.img");
        ASSERT_TRUE(fat_image_make(other, 1440));
        std::vector<uint8_t> other_before = file_bytes(other);
        ino_t first = inode_of(image), second = inode_of(other);

        std::vector<uint8_t> before_swap = write_tagged(1, 1);
        ASSERT_EQ(rename(image.c_str(), aside.c_str()), 0);
        if (c.swap == MOVED_IN) {
            ASSERT_EQ(rename(other.c_str(), image.c_str()), 0);
            other = image;
        } else if (c.swap == LINKED) {
            ASSERT_EQ(symlink(other.c_str(), image.c_str()), 0);
        }
        bool another_inserted = c.swap != TAKEN_AWAY;
        EXPECT_TRUE(synced.empty());

        // Found by a request without a wait for Return between: the request
        // fails as on a changed diskette, but the first one is synced.
        DeviceParams params;
        EXPECT_EQ(get_params(DRIVE_A, params), 0);
        EXPECT_EQ(dos_get_extended_error(), another_inserted
                                                ? DOS_ERROR_WRONG_DISK
                                                : DOS_ERROR_NOT_READY);
        EXPECT_EQ(synced, std::vector<ino_t>{first});
        EXPECT_EQ(descriptors_on(aside), 0);
        if (another_inserted) {
            wait_for_return();
            EXPECT_EQ(get_params(DRIVE_A, params), 1);
            std::vector<uint8_t> after_swap = write_tagged(2, 2);
            EXPECT_TRUE(holds(other, 2, after_swap));
            EXPECT_TRUE(
                holds(other, 1,
                      std::vector<uint8_t>(other_before.begin() + 36 * SECTOR,
                                           other_before.begin() + 54 * SECTOR)))
                << "the new diskette lacks what went to the first";
            drives_sync();
            EXPECT_EQ(synced, (std::vector<ino_t>{first, second}));
        }
        EXPECT_TRUE(holds(aside, 1, before_swap));
        EXPECT_EQ(file_bytes(aside).size(), 1474560u);
        unlink(image.c_str());
        unlink(aside.c_str());
        unlink(dir.file("other.img").c_str());
    }
}

// The kept descriptor is open for writing, but removing the write bits
// still protects the diskette at the next request.
TEST_F(KeptWrites, TheWriteProtectTabStillCountsWhileADescriptorIsKept) {
    std::vector<uint8_t> first = write_tagged(1, 1);
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    EXPECT_EQ(write_track(DRIVE_A, 0, 2, 0, pattern(TRACK_BYTES, 2), SECTOR),
              0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRITE_PROTECT);
    EXPECT_EQ(format_track(DRIVE_A, 0, 2), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRITE_PROTECT);
    std::vector<uint8_t> track_two(original.begin() + 2 * 36 * SECTOR,
                                   original.begin() + 2 * 36 * SECTOR +
                                       static_cast<long>(TRACK_BYTES));
    EXPECT_TRUE(holds(image, 2, track_two));
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    std::vector<uint8_t> second = write_tagged(2, 2);
    EXPECT_TRUE(holds(image, 1, first));
    EXPECT_TRUE(holds(image, 2, second));
}

// A request that began on the kept file keeps to it: a file swapped in
// while it runs is never written.
TEST_F(KeptWrites, ADisketteSwappedDuringAWriteOnTheKeptFileIsNotWritten) {
    write_tagged(1, 1);
    std::string other = dir.file("other.img");
    ASSERT_TRUE(fat_image_make(other, 1440));
    std::vector<uint8_t> other_before = file_bytes(other);
    int first = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first, 0);

    Drive drive;
    ASSERT_EQ(drive_open(DRIVE_A, drive), 0);
    EXPECT_TRUE(drive.fd_kept);
    ASSERT_EQ(rename(other.c_str(), image.c_str()), 0); // the swap
    void *buffer = dos_alloc(TRACK_BYTES);
    std::vector<uint8_t> data = pattern(TRACK_BYTES, 9);
    std::memcpy(buffer, data.data(), data.size());
    TrackRequest request{0, 3, 0, 18, dos_real_address(buffer)};
    EXPECT_EQ(drive_track(drive, IOCTL_WRITE_TRACK, request), 0);
    drive_close(drive);
    dos_free(buffer);
    EXPECT_TRUE(
        same_tracks(file_bytes(image), other_before, diskette_bpb(1440)));

    std::vector<uint8_t> written(TRACK_BYTES);
    ASSERT_EQ(pread(first, written.data(), written.size(),
                    static_cast<off_t>(track_offset_of(3, 0))),
              static_cast<ssize_t>(written.size()));
    EXPECT_TRUE(same_bytes(written, data))
        << "the write went to the file it began on";
    struct stat status;
    ASSERT_EQ(fstat(first, &status), 0);
    close(first);
    DeviceParams params;
    EXPECT_EQ(get_params(DRIVE_A, params), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRONG_DISK);
    EXPECT_EQ(synced, std::vector<ino_t>{status.st_ino});
}

// The tests' reset gives every letter its start-up state: what was kept
// back is synced and let go, and the installed layout and the file found
// first are forgotten, so that no case leans on a prompt to start afresh.
TEST_F(KeptWrites, TheTestsResetLeavesNothingOfTheCaseBefore) {
    write_tagged(1, 1);
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(720))), 1);
    DeviceParams params{};
    ASSERT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, &params), 1);
    EXPECT_EQ(+params.bpb.sectors_per_track, 9) << "the installed layout";
    std::string other = dir.file("other.img");
    ASSERT_TRUE(fat_image_make(other, 1440));
    ino_t first = inode_of(image);
    ASSERT_EQ(rename(other.c_str(), image.c_str()), 0); // another diskette

    host_test_reset_drives();
    EXPECT_EQ(synced, std::vector<ino_t>{first}) << "synced by the reset";
    params = DeviceParams{};
    ASSERT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, &params), 1)
        << "error " << dos_get_extended_error();
    EXPECT_EQ(+params.bpb.sectors_per_track, 18) << "the medium's own BPB";
    EXPECT_EQ(synced.size(), 1u) << "nothing was kept back any more";
}

} // namespace
