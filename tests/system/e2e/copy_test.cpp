// Whole copy sessions of the real binary on image-file drives: diskettes
// swapped at the prompts by renaming images at the drive's path, and the
// results checked with cmp-like comparisons and fsck.fat.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "session.h"
#include "support/diskettes.h"
#include "support/fat_image.h"

namespace {

const std::string BANNER = "FLOPDUP v2.0\n\n";

// A FAT12 diskette image of `kilobytes` with a few files on it, one of them
// large enough to reach the last cylinders.
void make_source(const std::string &image, unsigned kilobytes,
                 const std::string &label) {
    ASSERT_TRUE(fat_image_make(image, kilobytes, label));
    const std::string text = "A diskette called " + label + ".\r\n";
    ASSERT_TRUE(fat_image_put(image, "README.TXT",
                              std::vector<uint8_t>(text.begin(), text.end())));
    ASSERT_TRUE(fat_image_mkdir(image, "DATA"));
    ASSERT_TRUE(fat_image_put(image, "DATA/PATTERN.BIN",
                              pattern(kilobytes * 1024 * 3 / 4, 7)));
}

// A formatted diskette of another life: same geometry, other files.
void make_used_diskette(const std::string &image, unsigned kilobytes) {
    ASSERT_TRUE(fat_image_make(image, kilobytes, "OLD"));
    ASSERT_TRUE(fat_image_put(image, "OLD.TXT", pattern(5000, 99)));
}

void make_blank_diskette(const std::string &image) {
    ASSERT_TRUE(write_file_bytes(image, {}));
}

void expect_copy_of(const std::string &copy, const std::string &source) {
    EXPECT_TRUE(same_bytes(copy, source)) << copy << " differs from " << source;
    EXPECT_TRUE(fat_image_check(copy)) << copy << " fails fsck.fat -n";
    bool listed = false;
    EXPECT_EQ(fat_image_list(copy, &listed), fat_image_list(source));
    EXPECT_TRUE(listed);
}

// Two sources, two copies of each, with verification: the first copy of
// each source goes to a blank diskette (formatted on the way), the second
// to a formatted one of another content; Y after the first source, N after
// the second.
TEST(CopySession, TwoSourcesTwoCopiesEachWithVerify) {
    Session s;
    const std::string source1 = s.dir.file("source-1440.img");
    const std::string source2 = s.dir.file("source-720.img");
    const std::string blank1 = s.dir.file("blank1.img");
    const std::string used1 = s.dir.file("used1.img");
    const std::string used2 = s.dir.file("used2.img");
    const std::string blank2 = s.dir.file("blank2.img");
    make_source(source1, 1440, "FIRST");
    make_source(source2, 720, "SECOND");
    make_blank_diskette(blank1);
    make_used_diskette(used1, 1440);
    make_used_diskette(used2, 720);
    make_blank_diskette(blank2);
    ASSERT_TRUE(copy_file(source1, s.drive));

    ASSERT_TRUE(s.start({"-v", "-n2", "a:"}));
    ASSERT_TRUE(s.expect_out(BANNER + SOURCE_PROMPT)) << s.out();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\nCopying 80 tracks * 2 heads, 18 sectors pr "
                             "track\n"));
    ASSERT_TRUE(s.expect_out("Making 2 copies of the diskette\n"));
    ASSERT_TRUE(s.expect_out("\rReading track 79, head 1"));

    ASSERT_TRUE(s.expect_out(destination_prompt(1))) << s.out();
    ASSERT_TRUE(s.eject_and_drop());
    ASSERT_TRUE(s.insert(blank1));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rFormatting/writing and verifying track 79, "
                             "head 1"))
        << s.out();

    ASSERT_TRUE(s.expect_out(destination_prompt(2))) << s.out();
    ASSERT_TRUE(s.eject(blank1));
    ASSERT_TRUE(s.insert(used1));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rWriting and verifying track 79, head 1"))
        << s.out();

    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    ASSERT_TRUE(s.eject(used1));
    ASSERT_TRUE(copy_file(source2, s.drive));
    ASSERT_TRUE(s.press_key('y'));

    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT)) << s.out();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\nCopying 80 tracks * 2 heads, 9 sectors pr "
                             "track\n"))
        << s.out();
    ASSERT_TRUE(s.expect_out(destination_prompt(1))) << s.out();
    ASSERT_TRUE(s.eject_and_drop());
    ASSERT_TRUE(s.insert(used2));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rWriting and verifying track 79, head 1"));
    ASSERT_TRUE(s.expect_out(destination_prompt(2))) << s.out();
    ASSERT_TRUE(s.eject(used2));
    ASSERT_TRUE(s.insert(blank2));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rFormatting/writing and verifying track 79, "
                             "head 1"));
    ASSERT_TRUE(s.expect_err(QUESTION)) << s.err();
    ASSERT_TRUE(s.eject(blank2));
    ASSERT_TRUE(s.press_key('n'));

    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    EXPECT_EQ(s.err(), "\n" + QUESTION + "y\n\n" + QUESTION + "n\n");
    expect_copy_of(blank1, source1);
    expect_copy_of(used1, source1);
    expect_copy_of(used2, source2);
    expect_copy_of(blank2, source2);
    EXPECT_EQ(directory_entries(s.drive_c), std::vector<std::string>{});
    EXPECT_EQ(directory_entries(s.temp_dir), std::vector<std::string>{});
}

// A destination without any write permission is a write-protected
// diskette: the program waits, says so again after a Return while the
// protection stays, and writes once it is lifted.
TEST(CopySession, WaitsForAWriteProtectedDestination) {
    Session s;
    const std::string source = s.dir.file("source.img");
    const std::string target = s.dir.file("target.img");
    make_source(source, 1440, "SOURCE");
    make_used_diskette(target, 1440);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    ASSERT_TRUE(copy_file(source, s.drive));

    ASSERT_TRUE(s.start({"-p-", "a:"}));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.eject_and_drop());
    ASSERT_TRUE(s.insert(target));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rDisk is write protected. Remove protection "
                             "and press Return to continue"))
        << s.out();
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rDisk is still write protected. Remove "
                             "protection and press Return to continue"))
        << s.out();
    ASSERT_EQ(chmod(s.drive.c_str(), 0644), 0);
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("\rWriting track 79, head 1")) << s.out();

    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    EXPECT_EQ(s.err(), ""); // -p-: no question
    ASSERT_TRUE(s.eject(target));
    expect_copy_of(target, source);
}

// FLOPDUP_MEMORY_KB and FLOPDUP_XMS_KB small, so that the tracks spread
// over all three tiers; the file lands in the -t directory, private and of
// its announced size, and is gone after the run.
TEST(CopySession, SpillsIntoATemporaryFileAndRemovesIt) {
    Session s;
    const std::string source = s.dir.file("source.img");
    const std::string target = s.dir.file("target.img");
    const std::string spill = s.dir.file("spill");
    ASSERT_EQ(mkdir(spill.c_str(), 0700), 0);
    make_source(source, 1440, "SPILL");
    make_used_diskette(target, 1440);
    ASSERT_TRUE(copy_file(source, s.drive));
    s.set_env("FLOPDUP_MEMORY_KB=64");
    s.set_env("FLOPDUP_XMS_KB=100");

    ASSERT_TRUE(s.start({"-p-", "-t", spill, "a:"}));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();

    // 160 tracks of 9 KB: what conventional memory does not hold, 11 slots
    // in the 100 KB of extended memory, and the rest in the file.
    const std::regex summary("using ([0-9]+) kb of conventional and 99 kb of "
                             "extended memory,\nand ([0-9]+) kb in file "
                             "(.*TMPAA\\.AAA)\n");
    std::smatch found;
    const std::string out = s.out();
    ASSERT_TRUE(std::regex_search(out, found, summary)) << out;
    const long conventional_kb = std::stol(found[1]);
    const long file_kb = std::stol(found[2]);
    EXPECT_GT(conventional_kb, 0);
    EXPECT_GT(file_kb, 0);
    EXPECT_EQ(conventional_kb + 99 + file_kb, 1440);
    EXPECT_EQ(found[3].str(), spill + "\\TMPAA.AAA");

    EXPECT_EQ(directory_entries(spill), std::vector<std::string>{"TMPAA.AAA"});
    struct stat file {};
    ASSERT_EQ(stat((spill + "/TMPAA.AAA").c_str(), &file), 0);
    EXPECT_EQ(file.st_size, file_kb * 1024);
    EXPECT_EQ(file.st_mode & 07777, 0600u);

    ASSERT_TRUE(s.eject_and_drop());
    ASSERT_TRUE(s.insert(target));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    ASSERT_TRUE(s.eject(target));
    expect_copy_of(target, source);
    EXPECT_EQ(directory_entries(spill), std::vector<std::string>{});
}

// The settings in FLOPDUPCMD apply unless the command line says otherwise:
// -n1 and -v- override -n2 and -v, and -p- from the variable stays.
TEST(CopySession, TheCommandLineOverridesFLOPDUPCMD) {
    Session s;
    const std::string source = s.dir.file("source.img");
    const std::string target = s.dir.file("target.img");
    make_source(source, 720, "PRECEDE");
    make_used_diskette(target, 720);
    ASSERT_TRUE(copy_file(source, s.drive));
    s.set_env("FLOPDUPCMD=-n2 -v -p-");

    ASSERT_TRUE(s.start({"-n1", "-v-", "a:"}));
    ASSERT_TRUE(s.expect_out(SOURCE_PROMPT));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out(destination_prompt(0))) << s.out();
    ASSERT_TRUE(s.eject_and_drop());
    ASSERT_TRUE(s.insert(target));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0) << s.err();
    EXPECT_EQ(s.err(), "");
    const std::string out = s.out();
    EXPECT_EQ(out.find("Making"), std::string::npos) << out;
    EXPECT_EQ(out.find("verifying"), std::string::npos) << out;
    EXPECT_NE(out.find("\rWriting track 79, head 1\n"), std::string::npos)
        << out;
    ASSERT_TRUE(s.eject(target));
    expect_copy_of(target, source);
}

} // namespace
