// The image workflows of the real binary on image-file drives: one image
// file written to a batch of diskettes, formatted and verified, and files
// that are no diskette images refused before any prompt.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "session.h"
#include "support/diskettes.h"
#include "support/fat_image.h"

namespace {

const std::string BANNER = "FLOPDUP v2.0\n\n";

// A FAT12 image of `kilobytes` with a file that reaches the last cylinders.
void make_master(const std::string &image, unsigned kilobytes,
                 const std::string &label) {
    ASSERT_TRUE(fat_image_make(image, kilobytes, label));
    ASSERT_TRUE(fat_image_put(image, "DATA.BIN",
                              pattern(kilobytes * 1024 * 3 / 4, 11)));
}

std::vector<uint8_t> bytes_of(const std::string &path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(read_file_bytes(path, bytes)) << path;
    return bytes;
}

std::string reading_line(const std::string &image, const char *geometry) {
    return BANNER + "Reading image file " + image + "\nCopying " + geometry +
           " pr track\n";
}

// flopdup -i master.img -f -v -n3 a:, a blank diskette for each copy; the
// image file, read-only as a master kept aside would be, stays as it was.
TEST(ImageSession, OneImageIsWrittenToThreeDiskettesWithFormatAndVerify) {
    Session s;
    const std::string master = s.dir.file("master.img");
    make_master(master, 1440, "MASTER");
    ASSERT_EQ(chmod(master.c_str(), 0444), 0);
    const std::vector<uint8_t> before = bytes_of(master);
    std::vector<std::string> blanks;
    for (int i = 1; i <= 3; ++i) {
        blanks.push_back(s.dir.file("blank" + std::to_string(i) + ".img"));
        ASSERT_TRUE(write_file_bytes(blanks.back(), {}));
    }

    ASSERT_TRUE(s.start({"-i", master, "-f", "-v", "-n3", "a:"}));
    ASSERT_TRUE(
        s.expect_out(reading_line(master, "80 tracks * 2 heads, 18 sectors")))
        << s.out();
    ASSERT_TRUE(s.expect_out("Making 3 copies of the diskette\n"));
    ASSERT_TRUE(s.expect_out("\rReading track 79, head 1"));
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(s.expect_out(destination_prompt(i))) << s.out();
        if (i > 1) {
            ASSERT_TRUE(s.eject(blanks[i - 2]));
        }
        ASSERT_TRUE(s.insert(blanks[i - 1]));
        ASSERT_TRUE(s.press_return());
        ASSERT_TRUE(s.expect_out("\rFormatting/writing and verifying track "
                                 "79, head 1"))
            << s.out();
    }
    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    ASSERT_TRUE(s.eject(blanks[2]));
    ASSERT_TRUE(s.press_key('n'));
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    EXPECT_EQ(s.out().find("Insert source diskette"), std::string::npos);
    for (const std::string &copy : blanks) {
        EXPECT_TRUE(same_bytes(copy, master)) << copy;
        EXPECT_TRUE(fat_image_check(copy)) << copy;
    }
    EXPECT_EQ(bytes_of(master), before);
}

// Y at the question reads the file at the path again, as it is then: a
// user may put the next master there meanwhile.
TEST(ImageSession, AnotherCycleReadsTheFileAsItIsThen) {
    Session s;
    const std::string master = s.dir.file("master.img");
    const std::string next = s.dir.file("next.img");
    const std::string copy1 = s.dir.file("copy1.img");
    const std::string copy2 = s.dir.file("copy2.img");
    make_master(master, 1440, "FIRST");
    make_master(next, 720, "SECOND");
    ASSERT_TRUE(fat_image_make(copy1, 1440, "OLD"));
    ASSERT_TRUE(write_file_bytes(copy2, {}));
    const std::vector<uint8_t> first = bytes_of(master);

    ASSERT_TRUE(s.start({"-i", master, "a:"}));
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.insert(copy1));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    ASSERT_TRUE(s.eject(copy1));
    ASSERT_EQ(rename(next.c_str(), master.c_str()), 0);
    ASSERT_TRUE(s.press_key('y'));
    ASSERT_TRUE(
        s.expect_out("Reading image file " + master +
                     "\nCopying 80 tracks * 2 heads, 9 sectors pr track\n"))
        << s.out();
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.insert(copy2));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    ASSERT_TRUE(s.eject(copy2));
    ASSERT_TRUE(s.press_key('n'));
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    EXPECT_EQ(bytes_of(copy1), first);
    EXPECT_TRUE(same_bytes(copy2, master));
}

// A file of a standard diskette's size without any BPB is that diskette,
// as on an image drive: a non-DOS master is copied too.
TEST(ImageSession, AStandardSizeWithoutABpbIsThatDiskette) {
    Session s;
    const std::string raw = s.dir.file("raw.img");
    const std::string copy = s.dir.file("copy.img");
    ASSERT_TRUE(write_file_bytes(raw, pattern(1200 * 1024, 3)));
    ASSERT_TRUE(write_file_bytes(copy, {}));
    ASSERT_TRUE(s.start({"-i", raw, "-p-", "a:"}));
    ASSERT_TRUE(
        s.expect_out(reading_line(raw, "80 tracks * 2 heads, 15 sectors")))
        << s.out();
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.insert(copy));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    ASSERT_TRUE(s.eject(copy));
    EXPECT_TRUE(same_bytes(copy, raw));
}

// A 1 MB disk image with a partition table (a boot loader's disk of no
// diskette size).
std::vector<uint8_t> partitioned_disk() {
    std::vector<uint8_t> disk(1024 * 1024, 0);
    const uint8_t entry[16] = {0x80, 1, 1, 0, 0x01, 1,    32, 0,
                               63,   0, 0, 0, 0xC1, 0x07, 0,  0};
    std::copy(entry, entry + 16, disk.begin() + 0x1BE);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    return disk;
}

struct RefusedFile {
    const char *name;
    std::vector<uint8_t> bytes; // written unless `kind` says otherwise
    const char *kind;           // "file", "dir", "none"
    const char *reason;
};

// Refused before any prompt: the banner is all of the output.
TEST(ImageSession, FilesThatAreNoDisketteImagesAreRefusedBeforeAnyPrompt) {
    const RefusedFile cases[] = {
        {"missing.img", {}, "none", "no such file"},
        {"folder", {}, "dir", "it is a directory"},
        {"empty.img",
         {},
         "file",
         "no diskette image (no boot sector with a BPB, and not of a "
         "standard diskette size)"},
        {"odd.img", pattern(100 * 1024, 1), "file",
         "no diskette image (no boot sector with a BPB, and not of a "
         "standard diskette size)"},
        {"large.img", std::vector<uint8_t>(2880 * 1024 + 512, 0), "file",
         "no diskette image (larger than any diskette)"},
        {"disk.img", partitioned_disk(), "file",
         "no diskette image (a partition table, or the boot sector of a "
         "larger disk)"},
    };
    for (const RefusedFile &c : cases) {
        Session s;
        const std::string path = s.dir.file(c.name);
        if (std::string(c.kind) == "file") {
            ASSERT_TRUE(write_file_bytes(path, c.bytes));
        } else if (std::string(c.kind) == "dir") {
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        }
        ASSERT_TRUE(write_file_bytes(s.drive, {}));
        ASSERT_TRUE(s.start({"-i", path, "-f", "a:"}));
        const PtyExit end = s.finish();
        ASSERT_TRUE(end.ended) << c.name;
        EXPECT_EQ(end.status, 255) << c.name;
        EXPECT_EQ(s.out(), BANNER) << c.name;
        EXPECT_EQ(s.err(), "\nFLOPDUP: Cannot copy image file " + path + ": " +
                               c.reason + "\n")
            << c.name;
        EXPECT_EQ(bytes_of(s.drive), std::vector<uint8_t>{}) << c.name;
    }
}

} // namespace
