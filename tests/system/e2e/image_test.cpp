// The image workflows of the real binary on image-file drives: one image
// file written to a batch of diskettes, formatted and verified, diskettes
// saved to files, and what is refused before any prompt: files that are no
// diskette images, names to save to that are taken.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

// The destinations of an image are written as any: a write-protected one
// is waited for until the protection is lifted.
TEST(ImageSession, AWriteProtectedDestinationIsWaitedFor) {
    Session s;
    const std::string master = s.dir.file("master.img");
    make_master(master, 720, "MASTER");
    ASSERT_TRUE(fat_image_make(s.drive, 720, "OLD"));
    ASSERT_EQ(chmod(s.drive.c_str(), 0444), 0);
    ASSERT_TRUE(s.start({"-i", master, "-p-", "a:"}));
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rDisk is write protected. Remove protection "
                             "and press Return to continue"))
        << s.out();
    ASSERT_EQ(chmod(s.drive.c_str(), 0644), 0);
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    EXPECT_TRUE(same_bytes(s.drive, master));
}

// A file the user may not read. Root reads any file, so under root the
// program runs as an unprivileged user; any other user is refused its own
// file of mode 0.
TEST(ImageSession, AnImageTheUserMayNotReadIsRefused) {
    Session s;
    const std::string master = s.dir.file("master.img");
    make_master(master, 720, "MASTER");
    ASSERT_EQ(chmod(master.c_str(), 0), 0);
    if (geteuid() == 0) {
        s.run_as(65534);
    }
    ASSERT_TRUE(s.start({"-i", master, "a:"}));
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Cannot copy image file " + master +
                           ": permission denied\n");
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

// flopdup -n0 -o disk.img a: only saves the diskette; Y saves the next
// one to disk-2.img; each map lies beside its image.
TEST(ImageSession, DiskettesAreSavedOneFileACycle) {
    Session s;
    const std::string first = s.dir.file("first.img");
    const std::string second = s.dir.file("second.img");
    make_master(first, 1440, "FIRST");
    make_master(second, 720, "SECOND");
    const std::string saved = s.dir.file("disk.img");
    const std::string saved2 = s.dir.file("disk-2.img");
    ASSERT_TRUE(copy_file(first, s.drive));

    ASSERT_TRUE(s.start({"-n0", "-o", saved, "a:"}));
    ASSERT_TRUE(s.expect_out(BANNER + SOURCE_PROMPT)) << s.out();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rReading track 79, head 1\nDiskette saved to "
                             "image file " +
                             saved + "\nMap of the source written to " + saved +
                             ".map"))
        << s.out();
    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    EXPECT_TRUE(same_bytes(saved, first));
    ASSERT_TRUE(copy_file(second, s.drive));
    ASSERT_TRUE(s.press_key('y'));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT)) << s.out();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("Diskette saved to image file " + saved2))
        << s.out();
    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    ASSERT_TRUE(s.press_key('n'));
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    EXPECT_TRUE(same_bytes(saved, first));
    EXPECT_TRUE(same_bytes(saved2, second));
    std::vector<uint8_t> map;
    ASSERT_TRUE(read_file_bytes(saved2 + ".map", map));
    const std::string text(map.begin(), map.end());
    EXPECT_NE(text.find("0x00000000  0x000B4000  +"), std::string::npos)
        << text;
    EXPECT_EQ(
        directory_entries(s.dir.path()),
        (std::vector<std::string>{"c", "disk-2.img", "disk-2.img.map",
                                  "disk.img", "disk.img.map", "drive-a.img",
                                  "first.img", "second.img", "tmp"}));
}

// -i and -o together copy one image file to another; the copies and the
// questions go on as always.
TEST(ImageSession, AnImageIsCopiedToAnotherFileAndToADiskette) {
    Session s;
    const std::string master = s.dir.file("master.img");
    const std::string saved = s.dir.file("again.img");
    const std::string copy = s.dir.file("copy.img");
    make_master(master, 360, "MASTER");
    ASSERT_TRUE(write_file_bytes(copy, {}));
    ASSERT_TRUE(s.start({"-i", master, "-o", saved, "-p-", "a:"}));
    ASSERT_TRUE(s.expect_out("Diskette saved to image file " + saved))
        << s.out();
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.insert(copy));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    ASSERT_TRUE(s.eject(copy));
    EXPECT_TRUE(same_bytes(saved, master));
    EXPECT_TRUE(same_bytes(copy, master));
}

// The file of -o is refused at start-up, before the source prompt, when
// anything has its name, when it is the drive's own diskette or the source
// image by another spelling, or when its directory is not there.
TEST(ImageSession, ASavedImageNeverTakesAFileThatIsThere) {
    struct Case {
        const char *name;
        std::vector<std::string> words; // DIR stands for the directory
        const char *shown;              // the name the message shows
        const char *reason;
    };
    const Case cases[] = {
        {"existing",
         {"-o", "DIR/old.img"},
         "DIR/old.img",
         "it exists (remove it first, or name another file)"},
        {"the drive",
         {"-o", "DIR/./drive-a.img"},
         "DIR/./drive-a.img",
         "it is the drive's own diskette"},
        {"the source",
         {"-i", "DIR/old.img", "-o", "DIR/c/../old.img"},
         "DIR/c/../old.img",
         "it is the source image file"},
        {"no directory",
         {"-o", "DIR/none/new.img"},
         "DIR/none/new.img",
         "no such directory"},
    };
    for (const Case &c : cases) {
        Session s;
        const std::string old = s.dir.file("old.img");
        make_master(old, 720, "OLD");
        const std::vector<uint8_t> before = bytes_of(old);
        std::vector<std::string> words;
        for (const std::string &word : c.words) {
            words.push_back(word.rfind("DIR", 0) == 0
                                ? s.dir.path() + word.substr(3)
                                : word);
        }
        words.push_back("a:");
        ASSERT_TRUE(s.start(words));
        const PtyExit end = s.finish();
        ASSERT_TRUE(end.ended) << c.name;
        EXPECT_EQ(end.status, 255) << c.name;
        EXPECT_EQ(s.out(), BANNER) << c.name;
        EXPECT_EQ(s.err(), "\nFLOPDUP: Cannot save image file " + s.dir.path() +
                               std::string(c.shown).substr(3) + ": " +
                               c.reason + "\n")
            << c.name;
        EXPECT_EQ(bytes_of(old), before) << c.name;
    }
}

// SIGTERM at the destination prompt, once the image is saved, leaves it
// whole; at the source prompt, before anything is read, there is no file
// and no temporary one.
TEST(ImageSession, ATerminatedRunLeavesAWholeImageOrNone) {
    for (bool after_saving : {true, false}) {
        Session s;
        const std::string source = s.dir.file("source.img");
        make_master(source, 1440, "SOURCE");
        ASSERT_TRUE(copy_file(source, s.drive));
        const std::string saved = s.dir.file("disk.img");
        ASSERT_TRUE(s.start({"-o", saved, "a:"}));
        ASSERT_TRUE(s.expect_out(SOURCE_PROMPT)) << s.out();
        if (after_saving) {
            ASSERT_TRUE(s.press_return());
            ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
        }
        ASSERT_EQ(kill(s.process().pid(), SIGTERM), 0);
        const PtyExit end = s.finish();
        ASSERT_TRUE(end.ended);
        EXPECT_EQ(end.status, 128 + SIGTERM);
        std::vector<std::string> expected = {"c", "drive-a.img", "source.img",
                                             "tmp"};
        if (after_saving) {
            EXPECT_TRUE(same_bytes(saved, source));
            expected = {"c",           "disk.img",   "disk.img.map",
                        "drive-a.img", "source.img", "tmp"};
        }
        EXPECT_EQ(directory_entries(s.dir.path()), expected);
    }
}

} // namespace
