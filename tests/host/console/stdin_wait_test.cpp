// The wait for Return: characters of the buffered standard input, its end,
// and Ctrl-C or termination while the program waits for it.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/syscall.h>

#include "console_children.h"
#include "dos/dos.h"
#include "support/child.h"

namespace {

// Reads `count` characters and reports each in decimal, -1 for the end.
std::function<int()> read_stdin(int count, int (*handler)() = nullptr) {
    return [count, handler] {
        child_start_host();
        if (handler != nullptr) {
            dos_set_ctrl_c_handler(handler);
        }
        child_say("waiting\n");
        for (int i = 0; i < count; ++i) {
            child_say(std::to_string(dos_read_stdin_char()) + "\n");
        }
        return 0;
    };
}

TEST(StdinWait, GivesTheCharactersThenTheEnd) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), read_stdin(4)));
    ASSERT_TRUE(child.write_stdin("a\n"));
    child.close_stdin();
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stdout_text(), "waiting\n97\n10\n-1\n-1\n");
}

// The second character is already in the stream's buffer while the pipe
// stays open and empty: it must come without waiting for more input.
TEST(StdinWait, TakesBufferedCharactersWithoutWaiting) {
    PtyProcess child;
    ASSERT_TRUE(child.start(console_options(), read_stdin(2)));
    ASSERT_TRUE(child.write_stdin("xy"));
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_TRUE(end.ended) << "the buffered character was never given";
    EXPECT_EQ(child.stdout_text(), "waiting\n120\n121\n");
}

int handler_ending() {
    child_say("handler\n");
    return 0;
}

int handler_resuming() {
    child_say("handler\n");
    return 1;
}

// Starts the child and, once it sleeps in its wait, sends `signal_number`.
void signal_while_waiting(PtyProcess &child, const std::function<int()> &body,
                          int signal_number) {
    ASSERT_TRUE(child.start(console_options(), body));
    ASSERT_TRUE(child.wait_for_stdout("waiting\n", WAIT_SECONDS));
    ASSERT_TRUE(child_wait_for_syscall(child.pid(), SYS_ppoll));
    ASSERT_TRUE(child.send_signal(signal_number));
}

TEST(StdinWait, CtrlCRunsTheHandlerWhichEnds) {
    PtyProcess child;
    signal_while_waiting(child, read_stdin(1, handler_ending), SIGINT);
    PtyExit end = child.wait(WAIT_SECONDS);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stdout_text(), "waiting\nhandler\n");
}

TEST(StdinWait, CtrlCHandlerThatResumesWaitsAgain) {
    PtyProcess child;
    signal_while_waiting(child, read_stdin(1, handler_resuming), SIGINT);
    ASSERT_TRUE(child.wait_for_stdout("handler\n", WAIT_SECONDS));
    ASSERT_TRUE(child.write_stdin("z"));
    PtyExit end = child.wait(WAIT_SECONDS);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(child.stdout_text(), "waiting\nhandler\n122\n");
}

TEST(StdinWait, TerminationEndsTheWait) {
    PtyProcess child;
    signal_while_waiting(child, read_stdin(1, handler_ending), SIGTERM);
    PtyExit end = child.wait(WAIT_SECONDS);
    ASSERT_TRUE(end.ended);
    EXPECT_EQ(end.status, 128 + SIGTERM);
    EXPECT_EQ(child.stdout_text(), "waiting\n");
}

} // namespace
