// The image file of dos_open_image as a drive of its own: read as an image
// drive reads, refused every write, looked at afresh by each open, and
// only a regular file holding a diskette taken.
#include <sys/stat.h>
#include <unistd.h>

#include "drive_fixture.h"
#include "support/fat_image.h"

namespace {

using ImageSourceDrive = DriveTest;

TEST_F(ImageSourceDrive, ReadsTheFileAndNeverWritesIt) {
    const std::string image = dir.file("master.img");
    const std::string link = dir.file("link.img");
    ASSERT_TRUE(fat_image_make(image, 1440, "MASTER"));
    ASSERT_TRUE(fat_image_put(image, "DATA.BIN", pattern(900 * 1024, 2)));
    ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
    const std::vector<uint8_t> before = file_bytes(image);

    ASSERT_EQ(dos_open_image(link.c_str()), IMAGE_IS_DISKETTE);
    DeviceParams params;
    ASSERT_EQ(get_params(IMAGE_FILE_DRIVE, params), 1);
    EXPECT_EQ(uint16_t{params.bpb.total_sectors}, 2880);
    ASSERT_EQ(set_params(IMAGE_FILE_DRIVE, params_for(params.bpb)), 1);
    std::vector<uint8_t> track;
    ASSERT_EQ(read_track(IMAGE_FILE_DRIVE, 1, 79, 0, 18, 512, track), 1);
    const size_t last = (79 * 2 + 1) * 18 * 512;
    EXPECT_TRUE(std::equal(track.begin(), track.end(), before.begin() + last));

    for (uint8_t minor : {IOCTL_WRITE_TRACK, IOCTL_FORMAT_TRACK}) {
        EXPECT_EQ(request(minor, IMAGE_FILE_DRIVE, 0, 0), 0) << int{minor};
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(file_bytes(image), before);

    // Another file at the path for the next open: it is that one that is
    // read, though no wait for Return came between.
    const std::string other = dir.file("other.img");
    ASSERT_TRUE(fat_image_make(other, 720, "OTHER"));
    ASSERT_EQ(rename(other.c_str(), image.c_str()), 0);
    ASSERT_EQ(dos_open_image(link.c_str()), IMAGE_IS_DISKETTE);
    ASSERT_EQ(get_params(IMAGE_FILE_DRIVE, params), 1);
    EXPECT_EQ(uint16_t{params.bpb.total_sectors}, 1440);
}

TEST_F(ImageSourceDrive, TakesNothingButAFileHoldingADiskette) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(dos_open_image(fifo.c_str()), IMAGE_NOT_A_FILE);
    EXPECT_EQ(dos_open_image("/dev/null"), IMAGE_NOT_A_FILE);
    EXPECT_EQ(dos_open_image(dir.path().c_str()), IMAGE_DIRECTORY);
    EXPECT_EQ(dos_open_image(dir.file("none/x.img").c_str()), IMAGE_NOT_FOUND);
    EXPECT_EQ(dos_open_image(""), IMAGE_NOT_FOUND);
    // Refused: the drive has no medium, whatever an earlier open gave it.
    const std::string image = dir.file("master.img");
    ASSERT_TRUE(fat_image_make(image, 720, "MASTER"));
    ASSERT_EQ(dos_open_image(image.c_str()), IMAGE_IS_DISKETTE);
    ASSERT_TRUE(write_file_bytes(dir.file("short.img"), pattern(1000, 1)));
    EXPECT_EQ(dos_open_image(dir.file("short.img").c_str()), IMAGE_NO_FORMAT);
    DeviceParams params;
    EXPECT_EQ(get_params(IMAGE_FILE_DRIVE, params), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_DRIVE);
}

} // namespace
