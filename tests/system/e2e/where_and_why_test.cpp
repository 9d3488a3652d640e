// What the real binary says when a drive cannot serve it: the fatal
// message as it stands, then one line naming the drive (its path and what
// stands there) and why; and a boot loader's diskette, which is copied
// like any other diskette of its size.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "session.h"
#include "support/boot_loader.h"
#include "support/diskettes.h"
#include "support/fat_image.h"

namespace {

// Runs `args` with drive A: as the test left it, answers the source prompt
// and returns standard error; the run must end with status 255.
std::string source_refusal(Session &s, const std::vector<std::string> &args) {
    if (!s.start(args) || !s.expect_out("and press Return") ||
        !s.press_return()) {
        ADD_FAILURE() << "the source prompt did not come";
        return "";
    }
    const PtyExit end = s.finish();
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    return s.err();
}

TEST(WhereAndWhy, EachRefusedSourceNamesItsDriveAndWhy) {
    {
        SCOPED_TRACE("no file at the drive's path");
        Session s;
        EXPECT_EQ(source_refusal(s, {"a:"}),
                  "\nFLOPDUP: Couldn't get drive info\nDrive A: (" + s.drive +
                      ", no file there): no such file, so the drive holds no "
                      "diskette\n");
    }
    {
        SCOPED_TRACE("an empty file");
        Session s;
        ASSERT_TRUE(write_file_bytes(s.drive, {}));
        EXPECT_EQ(source_refusal(s, {"a:"}),
                  "\nFLOPDUP: Couldn't get drive info\nDrive A: (" + s.drive +
                      ", an empty image file): the diskette is not "
                      "formatted\n");
    }
    {
        SCOPED_TRACE("a file of no diskette's size and no boot sector");
        Session s;
        ASSERT_TRUE(write_file_bytes(s.drive, pattern(100000, 3)));
        EXPECT_EQ(source_refusal(s, {"a:"}),
                  "\nFLOPDUP: Couldn't get drive info\nDrive A: (" + s.drive +
                      ", an image file): the diskette is not formatted, or in "
                      "a format the drive cannot read: its first sector holds "
                      "no DOS boot sector, and 100000 bytes are no standard "
                      "diskette's size\n");
    }
    {
        SCOPED_TRACE("a character device");
        Session s;
        s.set_env("FLOPDUP_DRIVE_A=/dev/null");
        EXPECT_EQ(source_refusal(s, {"a:"}),
                  "\nFLOPDUP: Couldn't get drive info\nDrive A: (/dev/null, a "
                  "character device): not a diskette drive: it holds no "
                  "disk\n");
    }
    {
        SCOPED_TRACE("a device node that is not there");
        Session s;
        s.set_env("FLOPDUP_DRIVE_A=/dev/flopdup-test-no-such-node");
        EXPECT_EQ(source_refusal(s, {"a:"}),
                  "\nFLOPDUP: Couldn't get drive info\nDrive A: "
                  "(/dev/flopdup-test-no-such-node, no device there): the "
                  "drive is not there (for a floppy drive: is the floppy "
                  "module loaded?)\n");
    }
    {
        SCOPED_TRACE("a letter that stands for nothing");
        Session s;
        s.set_env("FLOPDUP_DRIVE_D");
        EXPECT_EQ(source_refusal(s, {"d:"}),
                  "\nFLOPDUP: Couldn't get drive info\nDrive D: stands for "
                  "nothing: FLOPDUP_DRIVE_D names no image file or device\n");
    }
}

// The group that may open the drive is the one its status names. Only root
// can give a file to another owner and group, so the test runs as root and
// the program as an unprivileged user.
TEST(WhereAndWhy, APermissionRefusedNamesTheGroupToJoin) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand the image to another group";
    }
    Session s;
    ASSERT_TRUE(fat_image_make(s.drive, 1440, "DENIED"));
    s.run_as(65534);
    ASSERT_TRUE(s.start({"a:"}));
    ASSERT_TRUE(s.expect_out("and press Return"));
    // The disk group (6 on Debian) owns it, readable and writable by it.
    ASSERT_EQ(chown(s.drive.c_str(), 0, 6), 0);
    ASSERT_EQ(chmod(s.drive.c_str(), 0660), 0);
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Couldn't get drive info\nDrive A: (" +
                           s.drive +
                           ", an image file): permission denied: the file "
                           "belongs to group disk (mode 0660), which the user "
                           "must join (adduser nobody disk, then log in "
                           "again)\n");
}

// A destination that is not there: the message as it stands, and where.
TEST(WhereAndWhy, AnEmptyDriveAtTheDestinationPrompt) {
    Session s;
    const std::string source = s.dir.file("source.img");
    ASSERT_TRUE(fat_image_make(source, 1440, "SOURCE"));
    ASSERT_TRUE(copy_file(source, s.drive));
    ASSERT_TRUE(s.start({"a:"}));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out(destination_prompt(0)));
    ASSERT_TRUE(s.eject(source));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Couldn't get destination disk info\nDrive "
                       "A: (" +
                           s.drive +
                           ", no file there): no such file, so the drive holds "
                           "no diskette\n");
}

// A formatted destination of another format: both named, and the way out.
TEST(WhereAndWhy, IncompatibleDisketteTypesNameBothFormats) {
    Session s;
    const std::string source = s.dir.file("source.img");
    const std::string other = s.dir.file("other.img");
    ASSERT_TRUE(fat_image_make(source, 1440, "SOURCE"));
    ASSERT_TRUE(fat_image_make(other, 720, "OTHER"));
    ASSERT_TRUE(copy_file(source, s.drive));
    ASSERT_TRUE(s.start({"a:"}));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out(destination_prompt(0)));
    ASSERT_TRUE(s.eject(source));
    ASSERT_TRUE(s.insert(other));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(),
              "\nFLOPDUP: Incompatible diskette types\nThe source diskette "
              "is 1440 KB (80 cylinders, 2 heads, 18 sectors a track), the "
              "destination 720 KB (80 cylinders, 2 heads, 9 sectors a track); "
              "-f formats the destination in the source's format\n");
}

// A file name where the drive belongs: the message as it stands, then how
// an image file is copied; a word that names nothing gets the message
// alone.
TEST(WhereAndWhy, AFileNameForTheDriveSaysHowToCopyAnImage) {
    // A name relative to the directory the program runs in: one beginning
    // with '/' is an option, as under DOS.
    Session s;
    ASSERT_TRUE(fat_image_make(s.dir.file("disk.img"), 1440, "IMAGE"));
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(s.dir.path().c_str()), 0);
    bool started = s.start({"-n2", "disk.img"});
    Session other;
    bool other_started = other.start({"nosuch.img"});
    ASSERT_EQ(chdir(here), 0);
    ASSERT_TRUE(started && other_started);
    PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Illegal drive\ndisk.img is a file, not a "
                       "drive: -i reads the source from an image file, as in "
                       "flopdup -i disk.img a:\n");
    end = other.finish();
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(other.err(), "\nFLOPDUP: Illegal drive\n");
}

// GRUB's rescue diskette written onto a 1.44 MB diskette is copied byte for
// byte; the image as its package ships it (no diskette's size) is refused
// as before.
TEST(BootLoaderDiskette, IsCopiedWholeAndTheBareImageRefused) {
    std::vector<uint8_t> shipped;
    REQUIRE_BOOT_LOADER_IMAGE(shipped);
    {
        Session s;
        const std::string source = s.dir.file("rescue.img");
        const std::string copy = s.dir.file("copy.img");
        ASSERT_TRUE(
            write_file_bytes(source, boot_loader_diskette(shipped, 1440)));
        ASSERT_TRUE(write_file_bytes(copy, {}));
        ASSERT_TRUE(copy_file(source, s.drive));
        ASSERT_TRUE(s.start({"-p-", "a:"}));
        ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
        ASSERT_TRUE(s.press_return());
        ASSERT_TRUE(s.expect_out(
            "\nCopying 80 tracks * 2 heads, 18 sectors pr track\n"));
        ASSERT_TRUE(s.expect_out(destination_prompt(0)));
        ASSERT_TRUE(s.eject(s.dir.file("read.img")));
        ASSERT_TRUE(s.insert(copy));
        ASSERT_TRUE(s.press_return());
        const PtyExit end = s.finish();
        ASSERT_TRUE(end.ended);
        EXPECT_EQ(end.status, 0) << s.err();
        EXPECT_TRUE(same_bytes(s.drive, source));
    }
    {
        Session s;
        ASSERT_TRUE(write_file_bytes(s.drive, shipped));
        EXPECT_EQ(source_refusal(s, {"a:"}),
                  "\nFLOPDUP: Cannot copy fixed disk\n");
    }
}

} // namespace
