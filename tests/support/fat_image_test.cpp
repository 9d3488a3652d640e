// The FAT12 image helper that the drive, copy-engine and end-to-end tests
// share: images it makes are what mkfs.fat makes, and what it puts in comes
// back out, also through paths that a shell would split or expand.
#include <gtest/gtest.h>

#include "support/diskettes.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

TEST(FatImageHelper, PutsListsGetsAndChecksFiles) {
    TempDir dir;
    std::string image = dir.file("a disk's image $HOME *.img");
    ASSERT_TRUE(fat_image_make(image, 720, "LABEL"));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_file_bytes(image, bytes));
    EXPECT_EQ(bytes.size(), 737280u);

    std::vector<uint8_t> big(100000);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    ASSERT_TRUE(fat_image_put(image, "BIG.BIN", big));
    ASSERT_TRUE(fat_image_mkdir(image, "SUB"));
    ASSERT_TRUE(fat_image_put(image, "SUB/SMALL.TXT", {'o', 'k'}));
    EXPECT_FALSE(fat_image_put(image, "NODIR/X.TXT", {'x'}));

    bool ok = false;
    std::vector<std::string> names = fat_image_list(image, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(names, (std::vector<std::string>{"::/BIG.BIN", "::/SUB/",
                                               "::/SUB/SMALL.TXT"}));
    std::vector<uint8_t> back;
    ASSERT_TRUE(fat_image_get(image, "BIG.BIN", back));
    EXPECT_TRUE(same_bytes(back, big));
    EXPECT_FALSE(fat_image_get(image, "MISSING.TXT", back));
    EXPECT_TRUE(fat_image_check(image));

    // A damaged FAT is what fsck.fat reports.
    bytes.clear();
    ASSERT_TRUE(read_file_bytes(image, bytes));
    bytes[512] = 0x00; // the first FAT's media byte
    bytes[512 + 3] ^= 0xFF;
    ASSERT_TRUE(write_file_bytes(image, bytes));
    EXPECT_FALSE(fat_image_check(image));
}

} // namespace
