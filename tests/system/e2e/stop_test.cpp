// The ways the real binary stops early: the messages of the command line
// and FLOPDUPCMD (status 255), a drive without a diskette, a fixed disk, a
// file-size limit below the temporary file, and Ctrl-C at a prompt and
// while writing (status 0, nothing left behind).
#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "session.h"
#include "support/fat_image.h"

namespace {

const std::string BANNER = "FLOPDUP v2.0\n\n";

std::string unknown_line(const std::string &word) {
    return "Unknown option: " + word + "  -  Type FLOPDUP -? for help\r\n";
}

struct StopCase {
    const char *flopdupcmd; // null: not set
    std::vector<std::string> args;
    std::string out;     // after the banner
    std::string message; // of the fatal error
};

TEST(Messages, EachRefusedCommandLineEndsWithItsMessageAndStatus255) {
    const StopCase cases[] = {
        {nullptr, {"-f"}, "", "No drive specified"},
        {nullptr, {"a"}, "", "Illegal drive"},
        {nullptr, {"1:"}, "", "Illegal drive"},
        {nullptr, {"a:\\"}, "", "Illegal drive"},
        {nullptr, {"a:", "b:"}, "", "Only one drive should be specified"},
        {nullptr, {"a:", "-5"}, "", "Only one drive should be specified"},
        {nullptr, {"a:", "-t"}, "", "Temporary directory expected after -t"},
        {nullptr, {"-n", "x", "a:"}, "", "Number of copies expected after -n"},
        {nullptr, {"-n"}, "", "Number of copies expected after -n"},
        {nullptr,
         {"-H", "a:", "/5", "-help"},
         unknown_line("-H") + unknown_line("/5") + unknown_line("-help"),
         "Can't continue"},
        {"-b -b", {"a:"}, unknown_line("-b"), "Can't continue"},
        {"-? -x",
         {"a:"},
         unknown_line("-?") + unknown_line("-x"),
         "Can't continue"},
        {"-n", {"a:"}, "", "Number of copies expected after -n"},
        {"a:", {"a:"}, "", "Only options allowed in FLOPDUPCMD"},
        {"-b -", {"a:"}, "", "Only options allowed in FLOPDUPCMD"},
        {"-1 -2 -3 -4 -5 -6 -7 -8 -9 -10 -11 -12 -13 -14 -15 -16 -17 -18 -19 "
         "-20",
         {"a:"},
         "",
         "Too many arguments in FLOPDUPCMD"},
    };
    for (const StopCase &c : cases) {
        Session s;
        if (c.flopdupcmd != nullptr) {
            s.set_env(std::string("FLOPDUPCMD=") + c.flopdupcmd);
        }
        ASSERT_TRUE(s.start(c.args));
        const PtyExit end = s.finish();
        std::string label = "FLOPDUPCMD ";
        label += c.flopdupcmd ? c.flopdupcmd : "(unset)";
        for (const std::string &arg : c.args) {
            label += " [" + arg + "]";
        }
        ASSERT_TRUE(end.ended) << label;
        EXPECT_EQ(end.status, 255) << label;
        EXPECT_EQ(s.out(), BANNER + c.out) << label;
        EXPECT_EQ(s.err(), "\nFLOPDUP: " + c.message + "\n") << label;
    }
}

TEST(Messages, AHelpRequestShowsTheUsageTextWithStatus0) {
    const std::vector<std::string> requests[] = {
        {}, {"-?"}, {"/h"}, {"-f", "-?", "a:", "b:"}};
    for (const std::vector<std::string> &args : requests) {
        Session s;
        s.set_env("FLOPDUPCMD=a: -x"); // never read for a help request
        ASSERT_TRUE(s.start(args));
        const PtyExit end = s.finish();
        ASSERT_TRUE(end.ended);
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(s.err(), "");
        const std::string out = s.out();
        EXPECT_EQ(out.rfind(BANNER + "Copies entire diskettes in one drive", 0),
                  0u)
            << out;
        EXPECT_NE(out.find("Usage: FLOPDUP [options] drive\n"),
                  std::string::npos);
        EXPECT_EQ(out.substr(out.size() - 3), ".\n\n");
    }
}

// No file at the drive's path is an empty drive: the program asks, waits
// for Return, and then reports that the drive cannot be read, and where.
TEST(Stops, AnEmptyDriveAtTheSourcePrompt) {
    Session s;
    ASSERT_TRUE(s.start({"a:"}));
    ASSERT_TRUE(s.expect_out(BANNER + "Insert source diskette in drive A: and "
                                      "press Return"));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Couldn't get drive info\nDrive A: (" +
                           s.drive +
                           ", no file there): no such file, so the drive "
                           "holds no diskette\n");
    EXPECT_EQ(directory_entries(s.dir.path()),
              (std::vector<std::string>{"c", "tmp"}));
}

// C: is a directory, which stands for a fixed disk: refused, untouched.
TEST(Stops, AFixedDiskIsRefused) {
    Session s;
    ASSERT_TRUE(write_file_bytes(s.drive_c + "/KEEP.TXT", {'k'}));
    ASSERT_TRUE(s.start({"c:"}));
    ASSERT_TRUE(s.expect_out("Insert source diskette in drive C: and press "
                             "Return"));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Cannot copy fixed disk\n");
    EXPECT_EQ(directory_entries(s.drive_c),
              std::vector<std::string>{"KEEP.TXT"});
}

// A file-size limit (ulimit -f) smaller than the temporary file: the write
// that reserves its space fails and says so, instead of SIGXFSZ killing the
// program silently with the file left behind.
TEST(Stops, AFileSizeLimitIsReportedAsNoRoomForTheTemporaryFile) {
    Session s;
    const std::string spill = spilling_source_set_up(s, "LIMIT");
    ASSERT_FALSE(spill.empty());
    const std::string source = s.dir.file("source.img");

    // The child inherits the limit; the test's own is put back at once.
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limit = before;
    limit.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool started = s.start({"-t" + spill, "a:"});
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(started);
    ASSERT_TRUE(s.expect_out("Insert source diskette in drive A: and press "
                             "Return"));
    ASSERT_TRUE(s.press_return());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(s.err(), "\nFLOPDUP: Out of disk space in temporary file " +
                           spill + "\\TMPAA.AAA\n");
    EXPECT_EQ(directory_entries(spill), std::vector<std::string>{});
    EXPECT_TRUE(same_bytes(s.drive, source));
}

// Small memory and no XMS driver, so that the temporary file exists while
// the destination prompt waits; Ctrl-C there releases it and ends with 0.
TEST(Stops, CtrlCAtAPromptRemovesTheTemporaryFile) {
    Session s;
    const std::string spill = spilling_source_set_up(s, "CTRLC");
    ASSERT_FALSE(spill.empty());
    const std::string source = s.dir.file("source.img");

    ASSERT_TRUE(s.start({"-t" + spill, "a:"}));
    ASSERT_TRUE(s.expect_out("Insert source diskette in drive A: and press "
                             "Return"));
    ASSERT_TRUE(s.press_return());
    ASSERT_TRUE(s.expect_out("Insert destination diskette in drive A: and "
                             "press Return"))
        << s.out();
    EXPECT_EQ(directory_entries(spill), std::vector<std::string>{"TMPAA.AAA"});
    ASSERT_TRUE(s.type_ctrl_c());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(s.err(), "\n\nCtrl-C detected\n");
    EXPECT_EQ(directory_entries(spill), std::vector<std::string>{});
    EXPECT_TRUE(same_bytes(s.drive, source)) << "the source was changed";
}

// Many copies with all their Returns already typed: the program is busy
// writing diskettes, never waiting, when Ctrl-C comes.
TEST(Stops, CtrlCWhileWritingRemovesTheTemporaryFile) {
    Session s;
    const std::string spill = spilling_source_set_up(s, "CTRLC");
    ASSERT_FALSE(spill.empty());
    const std::string source = s.dir.file("source.img");

    constexpr int COPIES = 200;
    ASSERT_TRUE(s.start({"-n", std::to_string(COPIES), "-t", spill, "a:"}));
    ASSERT_TRUE(s.expect_out("Insert source diskette in drive A: and press "
                             "Return"));
    // The drive keeps the source's image: every copy writes it over itself.
    for (int i = 0; i <= COPIES; ++i) {
        ASSERT_TRUE(s.press_return());
    }
    ASSERT_TRUE(s.expect_out("Insert destination diskette 2 in drive A:"))
        << s.out();
    ASSERT_TRUE(s.expect_out("\rWriting track")) << s.out();
    ASSERT_TRUE(s.type_ctrl_c());
    const PtyExit end = s.finish();
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(s.err(), "\n\nCtrl-C detected\n");
    EXPECT_EQ(s.out().find("Insert destination diskette " +
                           std::to_string(COPIES) + " "),
              std::string::npos)
        << "the copies were all made before Ctrl-C took effect";
    EXPECT_EQ(directory_entries(spill), std::vector<std::string>{});
    EXPECT_TRUE(same_bytes(s.drive, source));
}

} // namespace

// A malformed host setting is refused at start-up, by name, even when the
// run would never have used it (XMS in a run that only shows the usage).
TEST(Messages, AMalformedHostSettingIsFatalAndNamed) {
    const struct {
        const char *setting;
        const char *name;
    } cases[] = {
        {"FLOPDUP_MEMORY_KB=abc", "FLOPDUP_MEMORY_KB"},
        {"FLOPDUP_MEMORY_KB=5000", "FLOPDUP_MEMORY_KB"},
        {"FLOPDUP_XMS_KB=lots", "FLOPDUP_XMS_KB"},
        {"FLOPDUP_XMS_KB=70000", "FLOPDUP_XMS_KB"},
        {"FLOPDUP_VERIFY=maybe", "FLOPDUP_VERIFY"},
    };
    for (const auto &c : cases) {
        Session s;
        s.set_env(c.setting);
        ASSERT_TRUE(s.start({"-?"}));
        const PtyExit end = s.finish();
        ASSERT_TRUE(end.ended) << c.setting;
        EXPECT_EQ(end.status, 255) << c.setting;
        EXPECT_EQ(s.err().rfind(
                      std::string("\nFLOPDUP: Bad setting ") + c.name + "=", 0),
                  0u)
            << c.setting << ": " << s.err();
        EXPECT_EQ(s.out().find("Usage:"), std::string::npos) << c.setting;
    }
}
