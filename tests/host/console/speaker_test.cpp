// The tone where there is no console tone generator: one terminal bell per
// tone, on the terminal or, without one, on standard error; and the delay,
// which Ctrl-C interrupts and which otherwise lasts its whole time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/syscall.h>

#include "console_children.h"
#include "dos/dos.h"
#include "support/child.h"

namespace {

int beep_twice() {
    child_start_host();
    for (int i = 0; i < 2; ++i) {
        dos_sound(900);
        dos_delay(1);
        dos_nosound();
    }
    child_say("done\n");
    return 0;
}

TEST(Speaker, RingsTheTerminalBellOncePerTone) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), beep_twice));
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stdout_text(), "done\n");
    EXPECT_EQ(child.terminal_text(), "\a\a");
    EXPECT_EQ(child.stderr_text(), "");
}

TEST(Speaker, WithoutTerminalRingsOnStandardError) {
    PtyOptions options = console_options();
    options.controlling_terminal = false;
    PtyProcess child;
    ASSERT_TRUE(child.start(options, beep_twice));
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stderr_text(), "\a\a");
}

int handler_ending() {
    child_say("handler\n");
    return 0;
}

int handler_resuming() {
    child_say("handler\n");
    return 1;
}

// Delays `milliseconds` and reports whether at least that much time passed.
std::function<int()> delay(uint16_t milliseconds, int (*handler)()) {
    return [milliseconds, handler] {
        child_start_host();
        dos_set_ctrl_c_handler(handler);
        child_say("delaying\n");
        auto start = std::chrono::steady_clock::now();
        dos_delay(milliseconds);
        auto passed = std::chrono::steady_clock::now() - start;
        child_say(passed >= std::chrono::milliseconds(milliseconds)
                      ? "whole\n"
                      : "cut short\n");
        return 0;
    };
}

void interrupt_delay(PtyProcess &child) {
    ASSERT_TRUE(child.wait_for_stdout("delaying\n", WAIT_SECONDS));
    ASSERT_TRUE(child_wait_for_syscall(child.pid(), SYS_ppoll));
    ASSERT_TRUE(child.send_signal(SIGINT));
}

// A minute's delay: the test's bound is shorter, so only the interruption
// can end it in time.
TEST(Delay, CtrlCRunsTheHandlerAtOnce) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), delay(60000, handler_ending)));
    interrupt_delay(child);
    PtyExit end = child.wait(WAIT_SECONDS);
    ASSERT_TRUE(end.ended) << "the delay was not interrupted";
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stdout_text(), "delaying\nhandler\n");
}

TEST(Delay, LastsItsWholeTimeAfterAHandlerThatResumes) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), delay(2000, handler_resuming)));
    interrupt_delay(child);
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stdout_text(), "delaying\nhandler\nwhole\n");
}

} // namespace
