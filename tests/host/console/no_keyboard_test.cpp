// Without a keyboard a key read ends the program through the fatal path
// instead of waiting for ever: no controlling terminal at all, and a
// terminal that hangs up under the read.
#include <gtest/gtest.h>

#include <csignal>

#include "console_children.h"
#include "dos/dos.h"

namespace {

int read_one_key() {
    child_start_host();
    child_say(ax_line(dos_bios_read_key()));
    return 0;
}

TEST(NoKeyboard, WithoutControllingTerminalTheReadIsFatal) {
    PtyOptions options = console_options();
    options.controlling_terminal = false;
    PtyProcess child;
    ASSERT_TRUE(child.start(options, read_one_key));
    PtyExit end = child.wait(WAIT_SECONDS);
    ASSERT_TRUE(end.ended) << "the key read waited for a terminal";
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(child.stderr_text(), "\nFLOPDUP: No keyboard: a key press is "
                                   "needed but there is no terminal\n");
    EXPECT_EQ(child.stdout_text(), "");
}

// With SIGHUP ignored (nohup) the hangup shows as the end of the terminal.
TEST(NoKeyboard, EndOfTheTerminalIsFatal) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), [] {
        std::signal(SIGHUP, SIG_IGN);
        return read_one_key();
    }));
    ASSERT_TRUE(child.wait_for_mode(pty_mode_is_raw, WAIT_SECONDS));
    child.hang_up();
    PtyExit end = child.wait(WAIT_SECONDS);
    ASSERT_TRUE(end.ended) << "the key read went on after the hangup";
    EXPECT_EQ(end.status, 255);
    EXPECT_EQ(child.stderr_text(),
              "\nFLOPDUP: No keyboard: the terminal has been closed\n");
    EXPECT_EQ(child.stdout_text(), "");
}

// Otherwise the hangup's SIGHUP or the end of the terminal, whichever the
// child sees first, ends it: never a loop and never a key.
TEST(NoKeyboard, HangupEndsTheRead) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), read_one_key));
    ASSERT_TRUE(child.wait_for_mode(pty_mode_is_raw, WAIT_SECONDS));
    child.hang_up();
    PtyExit end = child.wait(WAIT_SECONDS);
    ASSERT_TRUE(end.ended) << "the key read went on after the hangup";
    EXPECT_TRUE(end.status == 128 + SIGHUP || end.status == 255)
        << "status " << end.status << ", signal " << end.signal;
    EXPECT_EQ(child.stdout_text(), "");
}

} // namespace
