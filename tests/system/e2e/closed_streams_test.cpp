// The real binary started with standard output, standard error or both
// closed (`>&-`, `2>&-`): the files it opens (the temporary file, the
// image) must not take those descriptors, or progress lines would be
// written into them. A copy of a diskette over itself through the
// temporary file shows it: any stray line changes the copy.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "session.h"
#include "support/child.h"
#include "support/fat_image.h"

namespace {

struct ClosedCase {
    const char *label;
    bool close_out;
    bool close_err;
};

TEST(ClosedStreams, ACopyThroughTheTemporaryFileStaysExact) {
    const ClosedCase cases[] = {
        {">&-", true, false},
        {"2>&-", false, true},
        {">&- 2>&-", true, true},
    };
    for (const ClosedCase &c : cases) {
        TempDir dir;
        const std::string source = dir.file("source.img");
        const std::string drive = dir.file("drive.img");
        const std::string spill = dir.file("spill");
        ASSERT_EQ(mkdir(spill.c_str(), 0700), 0);
        ASSERT_TRUE(fat_image_make(source, 1440, "CLOSED"));
        ASSERT_TRUE(fat_image_put(source, "FILL.BIN",
                                  std::vector<uint8_t>(900000, 0xA5)));
        ASSERT_TRUE(copy_file(source, drive));

        const std::string drive_setting = "FLOPDUP_DRIVE_A=" + drive;
        ChildSetup setup;
        setup.stdin_bytes = "\n\n"; // source and destination prompts
        ChildResult run = child_run(
            [&] {
                if (c.close_out) {
                    close(STDOUT_FILENO);
                }
                if (c.close_err) {
                    close(STDERR_FILENO);
                }
                const char *argv[] = {flopdup_binary(), "-p-", "-t",
                                      spill.c_str(),    "a:",  nullptr};
                const char *envp[] = {drive_setting.c_str(),
                                      "FLOPDUP_MEMORY_KB=64",
                                      "FLOPDUP_XMS_KB=0", "TERM=dumb", nullptr};
                execve(argv[0], const_cast<char **>(argv),
                       const_cast<char **>(envp));
                _exit(127);
            },
            setup);
        EXPECT_EQ(run.status, 0) << c.label << ": " << run.err;
        EXPECT_TRUE(same_bytes(drive, source))
            << c.label << ": the copy differs from the source";
        EXPECT_EQ(directory_entries(spill), std::vector<std::string>{})
            << c.label;
        if (!c.close_out) {
            EXPECT_NE(run.out.find("kb in file"), std::string::npos)
                << c.label << ": " << run.out;
        }
    }
}

} // namespace
