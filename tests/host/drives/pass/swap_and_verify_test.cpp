// An image drive keeps to the file it found first after a wait for Return:
// a diskette swapped while a pass runs fails the next request as a changed
// diskette, and putting the first one back lets the pass go on. Verify
// Track compares the track read back with what was written to it. A pass
// reads its image through one descriptor held until the next wait.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drive_fixture.h"
#include "support/fat_image.h"

namespace {

constexpr uint16_t SECTOR = 512;
constexpr size_t TRACK_BYTES = 18 * SECTOR;

class ImageSwaps : public DriveTest {
  protected:
    void SetUp() override {
        DriveTest::SetUp();
        image = dir.file("disk.img");
        other = dir.file("other.img");
        aside = dir.file("aside.img");
        ASSERT_TRUE(fat_image_make(image, 1440));
        ASSERT_TRUE(fat_image_make(other, 1440));
        map_drive('A', image);
    }
    void swap_in_other() {
        ASSERT_EQ(rename(image.c_str(), aside.c_str()), 0);
        ASSERT_EQ(rename(other.c_str(), image.c_str()), 0);
    }
    void put_first_back() {
        ASSERT_EQ(rename(image.c_str(), other.c_str()), 0);
        ASSERT_EQ(rename(aside.c_str(), image.c_str()), 0);
    }
    std::string image, other, aside;
};

TEST_F(ImageSwaps, ASourceSwappedMidPassFailsUntilItIsPutBack) {
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    ASSERT_EQ(set_params(DRIVE_A, params_for(params.bpb)), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 1);
    swap_in_other();
    EXPECT_EQ(read_track(DRIVE_A, 1, 0, 0, 18, SECTOR, track), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRONG_DISK);
    // The track question reads a key: no wait for Return, still refused.
    EXPECT_EQ(read_track(DRIVE_A, 1, 0, 0, 18, SECTOR, track), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRONG_DISK);
    put_first_back();
    EXPECT_EQ(read_track(DRIVE_A, 1, 0, 0, 18, SECTOR, track), 1);
}

// The descriptors of this process open on the file at `path` now.
std::vector<int> descriptors_on(const std::string &path) {
    struct stat file;
    std::vector<int> found;
    if (stat(path.c_str(), &file) != 0) {
        return found;
    }
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return found;
    }
    while (const dirent *entry = readdir(dir)) {
        int fd = atoi(entry->d_name);
        struct stat open_file;
        if (entry->d_name[0] != '.' && fd != dirfd(dir) &&
            fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev &&
            open_file.st_ino == file.st_ino) {
            found.push_back(fd);
        }
    }
    closedir(dir);
    return found;
}

TEST_F(ImageSwaps, ASourcePassReadsThroughOneDescriptorLetGoAtTheWait) {
    DeviceParams params;
    ASSERT_EQ(get_params(DRIVE_A, params), 1);
    ASSERT_EQ(set_params(DRIVE_A, params_for(params.bpb)), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 1);
    std::vector<int> held = descriptors_on(image);
    ASSERT_EQ(held.size(), 1u);
    std::vector<uint8_t> whole = file_bytes(image);
    for (uint16_t cylinder = 0; cylinder < 80; ++cylinder) {
        for (uint16_t head = 0; head < 2; ++head) {
            ASSERT_EQ(read_track(DRIVE_A, head, cylinder, 0, 18, SECTOR, track),
                      1);
            size_t at = (cylinder * 2u + head) * TRACK_BYTES;
            ASSERT_TRUE(std::equal(track.begin(), track.end(),
                                   whole.begin() + static_cast<long>(at)));
            ASSERT_EQ(descriptors_on(image), held);
        }
    }
    wait_for_return();
    EXPECT_TRUE(descriptors_on(image).empty());
}

TEST_F(ImageSwaps, ASourceChangedInPlaceMidPassIsReadAsItIsNow) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 5, 0, 18, SECTOR, track), 1);
    std::vector<uint8_t> data = pattern(TRACK_BYTES, 6);
    int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), 5 * 2 * TRACK_BYTES),
              static_cast<ssize_t>(data.size()));
    close(fd);
    ASSERT_EQ(read_track(DRIVE_A, 0, 5, 0, 18, SECTOR, track), 1);
    EXPECT_EQ(track, data);
}

TEST_F(ImageSwaps, ASourceTakenOutMidPassIsNoDisketteAndNotHeld) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(DRIVE_A, 0, 0, 0, 18, SECTOR, track), 1);
    ASSERT_EQ(rename(image.c_str(), aside.c_str()), 0);
    EXPECT_EQ(read_track(DRIVE_A, 1, 0, 0, 18, SECTOR, track), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_NOT_READY);
    EXPECT_TRUE(descriptors_on(aside).empty());
    ASSERT_EQ(rename(aside.c_str(), image.c_str()), 0);
    EXPECT_EQ(read_track(DRIVE_A, 1, 0, 0, 18, SECTOR, track), 1);
}

TEST_F(ImageSwaps, ADestinationSwappedMidPassGetsNoneOfThePass) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    ASSERT_EQ(write_track(DRIVE_A, 0, 0, 0, pattern(TRACK_BYTES, 1), SECTOR),
              1);
    std::vector<uint8_t> other_before = file_bytes(other);
    swap_in_other();
    for (uint8_t minor : {IOCTL_WRITE_TRACK, IOCTL_FORMAT_TRACK}) {
        int done =
            minor == IOCTL_WRITE_TRACK
                ? write_track(DRIVE_A, 1, 0, 0, pattern(TRACK_BYTES, 2), SECTOR)
                : format_track(DRIVE_A, 1, 0);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_WRONG_DISK);
    }
    EXPECT_TRUE(
        same_tracks(file_bytes(image), other_before, diskette_bpb(1440)));
    put_first_back();
    ASSERT_EQ(write_track(DRIVE_A, 1, 0, 0, pattern(TRACK_BYTES, 2), SECTOR),
              1);
    // After the next wait for Return, another diskette is simply the next.
    swap_in_other();
    wait_for_return();
    EXPECT_EQ(write_track(DRIVE_A, 1, 0, 0, pattern(TRACK_BYTES, 3), SECTOR),
              1);
}

TEST_F(ImageSwaps, VerifyReportsATrackThatIsNotWhatWasWritten) {
    ASSERT_EQ(set_params(DRIVE_A, params_for(diskette_bpb(1440))), 1);
    std::vector<uint8_t> data = pattern(TRACK_BYTES, 4);
    ASSERT_EQ(write_track(DRIVE_A, 1, 3, 0, data, SECTOR), 1);
    ASSERT_EQ(verify_track(DRIVE_A, 1, 3), 1);

    // Something else changes one byte of the track on the medium.
    int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t changed = static_cast<uint8_t>(data[700] ^ 0xFF);
    ASSERT_EQ(pwrite(fd, &changed, 1, (3 * 2 + 1) * TRACK_BYTES + 700), 1);
    close(fd);
    EXPECT_EQ(verify_track(DRIVE_A, 1, 3), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_CRC);

    // Rewriting the track mends it; a track written in part compares its
    // part; a track not written last is only read.
    ASSERT_EQ(write_track(DRIVE_A, 1, 3, 0, data, SECTOR), 1);
    EXPECT_EQ(verify_track(DRIVE_A, 1, 3), 1);
    std::vector<uint8_t> part = pattern(4 * SECTOR, 5);
    ASSERT_EQ(write_track(DRIVE_A, 0, 6, 10, part, SECTOR), 1);
    EXPECT_EQ(verify_track(DRIVE_A, 0, 6), 1);
    EXPECT_EQ(verify_track(DRIVE_A, 1, 3), 1);
}

} // namespace
