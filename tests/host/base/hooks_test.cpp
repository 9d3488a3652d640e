// The hooks that other families give the base library: those that run
// before every wait for the user (and the count of the waits for Return),
// and those that may change the status on the normal and the quick way out.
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

void note_wait() {
    child_note("wait hook\n");
}

// Adding to the status makes a second run visible: 3 would become 11 instead of 7, and the note
// would appear twice.
int status_plus_four(int status) {
    child_note("status " + std::to_string(status) + "\n");
    return status + 4;
}

// Changes only a zero status, so a 9 at the end proves that the hook was given 0.
int status_nine_for_zero(int status) {
    return status == 0 ? 9 : status;
}

// Returning zero tells the Ctrl-C handling to end the program.
int handler_ending() {
    return 0;
}

// Clears the memory setting first, so that a value in the tester's environment can neither resize
// the arena nor make start-up fail.
void start() {
    unsetenv("FLOPDUP_MEMORY_KB");
    host_startup();
}

TEST(ExitStatusHooks, RunOnceBeforeTheExitHandlersAndSetTheStatus) {
    ChildResult run = child_run([] {
        start();
        dos_atexit(note_exit_handler);
        host_on_exit_status(status_plus_four);
        host_on_exit_status(status_plus_four); // no effect
        dos_exit(3);
    });
    EXPECT_EQ(run.status, 7);
    // The order matters as well: the status is settled before the first exit handler runs.
    EXPECT_EQ(run.notes, "status 3\nexit handler\n");
}

TEST(ExitStatusHooks, RunOnTheQuickExitAfterACtrlCHandlerEndsTheProgram) {
    ChildSetup setup;
    // Without this the read would meet the end of input and return before the signal came.
    setup.stdin_stays_open = true;
    ChildResult run = child_run(
        [] {
            start();
            dos_atexit(note_exit_handler);
            host_on_exit_status(status_nine_for_zero);
            dos_set_ctrl_c_handler(handler_ending);
            dos_read_stdin_char();
        },
        setup,
        [](pid_t pid) {
            // Waiting until the child sits in ppoll ensures that its hooks and handler are in
            // place and that the signal interrupts the read. Sent earlier, SIGINT could arrive
            // before the handler was set.
            ASSERT_TRUE(child_wait_for_syscall(pid, SYS_ppoll));
            kill(pid, SIGINT);
        });
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.notes, "") << "no exit handlers on the quick way out";
}

TEST(WaitHooks, RunBeforeTheWaitForReturnWhichIsCounted) {
    ChildSetup setup;
    setup.stdin_bytes = "x";
    ChildResult run = child_run(
        [] {
            start();
            host_before_waits(note_wait);
            host_before_waits(note_wait); // no effect
            // Only differences are noted, so the count need not start at zero.
            unsigned before = host_return_waits();
            int c = dos_read_stdin_char();
            child_note("read " + std::to_string(c) + ", waits " +
                       std::to_string(host_return_waits() - before) + "\n");
            // Announcing a wait runs the hook again but is not itself a wait for Return, so the
            // count stays at 1. The 120 noted above is the character x.
            host_wait_begins();
            child_note("waits " + std::to_string(host_return_waits() - before) +
                       "\n");
        },
        setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "wait hook\nread 120, waits 1\nwait hook\nwaits 1\n");
}

} // namespace
