// The generic IOCTL's own checks (drive letters, minor codes, blocks), the
// Format Track status question, and the DOS version and VERIFY state.
#include <cstdlib>
#include <sys/stat.h>

#include "drive_fixture.h"
#include "support/fat_image.h"

namespace {

using GenericIoctl = DriveTest;

// Drive numbers count from A as 1, so 4 is D, mapped to nothing, and 17 is Q, whose variable is
// unset; 0, 27 and 0xFFFF fall outside the 26 letters.
TEST_F(GenericIoctl, LettersWithoutAMappingAreInvalidDrives) {
    unsetenv("FLOPDUP_DRIVE_Q");
    map_drive('D', ""); // an empty mapping takes the drive away
    const uint16_t drives[] = {0, 4, 17, 27, 0xFFFF};
    for (uint16_t drive : drives) {
        DeviceParams params;
        EXPECT_EQ(get_params(drive, params), 0) << drive;
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_DRIVE) << drive;
        TrackFormatBlock block{0, 0, 0};
        EXPECT_EQ(dos_generic_ioctl(drive, IOCTL_VERIFY_TRACK, &block), 0);
        EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_INVALID_DRIVE) << drive;
    }
}

TEST_F(GenericIoctl, UnknownMinorCodesAndMissingBlocksFail) {
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(fat_image_make(image, 720));
    map_drive('A', image);
    DeviceParams params{};
    // The drive is mapped and the block is real, so the minor code alone can make this fail.
    EXPECT_EQ(dos_generic_ioctl(DRIVE_A, 0x66, &params), 0);
    EXPECT_EQ(dos_get_extended_error(), 1);
    EXPECT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_GET_DEVICE_PARAMS, nullptr), 0);
    EXPECT_EQ(dos_get_extended_error(), DOS_ERROR_GENERAL_FAILURE);
}

TEST_F(GenericIoctl, TheFormatStatusQuestionFormatsNothing) {
    std::string image = dir.file("disk.img");
    ASSERT_TRUE(fat_image_make(image, 720));
    map_drive('A', image);
    std::vector<uint8_t> before = file_bytes(image);
    TrackFormatBlock block{1, 0, 0};
    // A result of 1 says only that the request went through; the answer itself comes back in the
    // block.
    ASSERT_EQ(dos_generic_ioctl(DRIVE_A, IOCTL_FORMAT_TRACK, &block), 1);
    EXPECT_EQ(block.special_functions, 0) << "supported";
    EXPECT_TRUE(same_tracks(file_bytes(image), before, diskette_bpb(720)));
}

TEST(DosVersion, IsDos622) {
    // The major version is in the low byte and the minor in the high one, so 6.22 is 0x1606.
    uint16_t version = dos_get_version();
    EXPECT_EQ(version & 0xFF, 6);
    EXPECT_EQ(version >> 8, 22);
}

TEST(VerifyFlag, FollowsFlopdupVerify) {
    struct Case {
        const char *value; // null: unset
        uint8_t flag;
    };
    // The expected flag alternates from case to case, so a value kept from the call before would
    // fail the next one.
    const Case cases[] = {{nullptr, 0}, {"on", 1}, {"off", 0},
                          {"1", 1},     {"0", 0},  {"YES", 1}};
    for (const Case &c : cases) {
        if (c.value == nullptr) {
            unsetenv("FLOPDUP_VERIFY");
        } else {
            // The last argument overwrites; with 0, "on" would still stand when "off" is tried.
            setenv("FLOPDUP_VERIFY", c.value, 1);
        }
        EXPECT_EQ(dos_get_verify_flag(), c.flag)
            << (c.value != nullptr ? c.value : "unset");
    }
    // The environment belongs to the whole process, so the last "YES" would otherwise reach later
    // tests.
    unsetenv("FLOPDUP_VERIFY");
}

} // namespace
