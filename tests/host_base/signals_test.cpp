// Ctrl-C and the termination signals sent for real to a child that waits in
// a blocking read of a pipe, and the hooks that run on every way out.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/syscall.h>

#include "base/host.h"
#include "dos/dos.h"
#include "support/child.h"

namespace {

void note_exit_handler() {
    child_note("exit handler\n");
}

void note_restore() {
    child_note("restore\n");
}

int handler_ending() {
    child_note("handler\n");
    return 0;
}

int handler_calls = 0;
// Resumes the first time, ends the second.
int handler_resuming_once() {
    ++handler_calls;
    child_note("handler " + std::to_string(handler_calls) + "\n");
    return handler_calls == 1 ? 1 : 0;
}

// The child: start-up, an exit handler and a restore hook, the Ctrl-C
// handler if any, then a read of standard input, a pipe that stays open and
// empty, so that only a signal ends the wait.
ChildResult read_and_signal(int (*handler)(),
                            const std::function<void(pid_t)> &send) {
    ChildSetup setup;
    setup.stdin_stays_open = true;
    return child_run(
        [handler] {
            unsetenv("FLOPDUP_MEMORY_KB");
            host_startup();
            dos_atexit(note_exit_handler);
            host_on_any_exit(note_restore);
            if (handler != nullptr) {
                dos_set_ctrl_c_handler(handler);
            }
            char byte = 0;
            long count = host_read(0, &byte, 1);
            child_note("read " + std::to_string(count) + "\n");
        },
        setup, send);
}

// Sends `signal_number` once the child sleeps in its read.
std::function<void(pid_t)> when_reading(int signal_number) {
    return [signal_number](pid_t pid) {
        ASSERT_TRUE(child_wait_for_syscall(pid, SYS_ppoll));
        kill(pid, signal_number);
    };
}

TEST(CtrlCDuringRead, HandlerReturningZeroEndsWithStatusZero) {
    ChildResult run = read_and_signal(handler_ending, when_reading(SIGINT));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    // No exit handlers, but the terminal hook.
    EXPECT_EQ(run.notes, "handler\nrestore\n");
}

TEST(CtrlCDuringRead, HandlerReturningNonZeroWaitsAgain) {
    ChildResult run = read_and_signal(handler_resuming_once, [](pid_t pid) {
        ASSERT_TRUE(child_wait_for_syscall(pid, SYS_ppoll));
        kill(pid, SIGINT);
        ASSERT_TRUE(child_wait_for_notes("handler 1\n"));
        ASSERT_TRUE(child_wait_for_syscall(pid, SYS_ppoll));
        kill(pid, SIGINT);
    });
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "handler 1\nhandler 2\nrestore\n");
}

TEST(CtrlCDuringRead, WithoutAHandlerTheSignalEndsTheProgram) {
    ChildResult run = read_and_signal(nullptr, when_reading(SIGINT));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.notes, "");
}

// SIGTERM and SIGHUP end through the normal exit path, so the exit
// handlers (the store's release) and the terminal hook run; the status is
// 128 + the signal, as a shell reports a death by it.
TEST(TerminationDuringRead, RunsTheExitHandlersAndEndsWith128PlusSignal) {
    for (int signal_number : {SIGTERM, SIGHUP}) {
        ChildResult run =
            read_and_signal(handler_ending, when_reading(signal_number));
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 128 + signal_number) << signal_number;
        EXPECT_EQ(run.notes, "exit handler\nrestore\n") << signal_number;
    }
}

TEST(ExitHooks, RunOnANormalExitAfterTheExitHandlers) {
    ChildResult run = child_run([] {
        host_on_any_exit(note_restore);
        host_on_any_exit(note_restore); // once is enough
        dos_atexit(note_exit_handler);
        dos_exit(3);
    });
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.notes, "exit handler\nrestore\n");
}

TEST(ExitHooks, RunBeforeAFatalSignalEndsTheProgram) {
    ChildResult run = child_run([] {
        host_startup();
        dos_atexit(note_exit_handler);
        host_on_any_exit(note_restore);
        std::abort();
    });
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_EQ(run.notes, "restore\n");
}

} // namespace
