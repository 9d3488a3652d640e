// `cmake --install` puts the binary and its manual page where users look
// for them, and the page renders without complaints from groff.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"
#include "support/fat_image.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace {

// Runs a program with its output in pipes; returns how it ended.
PtyExit run_program(const std::vector<std::string> &argv, std::string &out,
                    std::string &err) {
    PtyProcess process;
    PtyOptions options;
    options.in = PtyStream::null;
    options.out = PtyStream::pipe;
    options.err = PtyStream::pipe;
    options.controlling_terminal = false;
    if (!process.start_program(options, argv)) {
        return {};
    }
    PtyExit end = process.wait(120);
    out = process.stdout_text();
    err = process.stderr_text();
    return end;
}

TEST(Install, PutsTheBinaryAndTheManualPageInPlace) {
    TempDir prefix;
    std::string out;
    std::string err;
    const PtyExit installed = run_program(
        {"cmake", "--install", FLOPDUP_BUILD_DIR, "--prefix", prefix.path()},
        out, err);
    ASSERT_TRUE(installed.ended);
    ASSERT_EQ(installed.status, 0) << out << err;

    const std::string binary = prefix.file("bin/flopdup");
    const std::string page = prefix.file("share/man/man1/flopdup.1");
    EXPECT_EQ(access(binary.c_str(), X_OK), 0) << binary;
    EXPECT_TRUE(same_bytes(page, FLOPDUP_SOURCE_DIR "/man/flopdup.1")) << page;

    const PtyExit usage = run_program({binary, "-?"}, out, err);
    ASSERT_TRUE(usage.ended);
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(out.find("Usage: FLOPDUP [options] drive"), std::string::npos);
}

TEST(Install, TheManualPageRendersWithoutWarnings) {
    // A dependency of the set-up, so its absence is a fault to see.
    ASSERT_EQ(access("/usr/bin/groff", X_OK), 0)
        << "groff is not installed: scripts/deps.sh installs groff-base";
    std::string out;
    std::string err;
    const PtyExit end =
        run_program({"/usr/bin/groff", "-man", "-Tutf8", "-P-cbou", "-ww",
                     "-rLL=80n", FLOPDUP_SOURCE_DIR "/man/flopdup.1"},
                    out, err);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(err, "");
    for (const char *section :
         {"SYNOPSIS", "OPTIONS", "ENVIRONMENT", "FLOPDUPCMD", "FLOPDUP_DRIVE_A",
          "FLOPDUP_MEMORY_KB", "FLOPDUP_XMS_KB", "FLOPDUP_VERIFY", "/dev/fd0",
          "EXIT STATUS"}) {
        EXPECT_NE(out.find(section), std::string::npos) << section;
    }
}

} // namespace
