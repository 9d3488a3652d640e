// Ctrl-C and the termination signals sent for real to a child that waits
// for Return on standard input (a pipe), SIGXFSZ, and the hooks that run on
// every way out.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/host.h"
#include "dos/dos.h"
#include "support/child.h"
#include "support/temp_dir.h"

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
// handler if any, then the wait for Return on standard input, a pipe that
// stays open and empty, so that only a signal ends the wait.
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
            int c = dos_read_stdin_char();
            child_note("read " + std::to_string(c) + "\n");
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

// Every signal whose default would end the program ends it through the
// normal exit path, so the exit handlers (the store's release) and the
// terminal hook run; the status is 128 + the signal, as a shell reports a
// death by it.
TEST(TerminationDuringRead, RunsTheExitHandlersAndEndsWith128PlusSignal) {
    const int signals[] = {SIGTERM,   SIGHUP,   SIGPIPE,      SIGQUIT,
                           SIGUSR1,   SIGUSR2,  SIGALRM,      SIGVTALRM,
                           SIGPROF,   SIGXCPU,  SIGIO,        SIGPWR,
                           SIGSTKFLT, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX};
    for (int signal_number : signals) {
        ChildResult run =
            read_and_signal(handler_ending, when_reading(signal_number));
        EXPECT_FALSE(run.timed_out) << signal_number;
        EXPECT_EQ(run.status, 128 + signal_number) << signal_number;
        EXPECT_EQ(run.notes, "exit handler\nrestore\n") << signal_number;
    }
}

// One that arrives while the program is busy, not waiting, is served at the
// next service.
TEST(TerminationDuringWork, EndsAtTheNextService) {
    ChildResult run = child_run([] {
        unsetenv("FLOPDUP_MEMORY_KB");
        host_startup();
        dos_atexit(note_exit_handler);
        raise(SIGUSR1);
        child_note("still running\n");
        dos_getenv("PATH");
        child_note("after the service\n");
    });
    EXPECT_EQ(run.status, 128 + SIGUSR1);
    EXPECT_EQ(run.notes, "still running\nexit handler\n");
}

// Started under nohup, the program keeps SIGHUP ignored.
TEST(TerminationDuringRead, ASignalIgnoredAtStartStaysIgnored) {
    ChildSetup setup;
    setup.stdin_stays_open = true;
    ChildResult run = child_run(
        [] {
            signal(SIGHUP, SIG_IGN);
            unsetenv("FLOPDUP_MEMORY_KB");
            host_startup();
            int c = dos_read_stdin_char();
            child_note("read " + std::to_string(c) + "\n");
        },
        setup,
        [](pid_t pid) {
            ASSERT_TRUE(child_wait_for_syscall(pid, SYS_ppoll));
            kill(pid, SIGHUP);
            kill(pid, SIGTERM);
        });
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.notes, "");
}

// Beyond the file-size limit a write fails (EFBIG, a full disk to DOS)
// instead of SIGXFSZ killing the program with nothing said.
TEST(FileSizeLimit, AWriteBeyondItFailsInsteadOfKilling) {
    TempDir dir;
    const std::string path = dir.file("big");
    ChildResult run = child_run([&path] {
        host_startup();
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        char block[8192] = {};
        ssize_t written = pwrite(fd, block, sizeof block, 4096);
        child_note(written < 0 && errno == EFBIG ? "EFBIG\n" : "other\n");
    });
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.notes, "EFBIG\n");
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

// A fault puts the terminal back and dies of its signal; the exit
// handlers do not run in a process whose records may be broken.
TEST(ExitHooks, RunBeforeAFaultEndsTheProgram) {
    for (int signal_number : {SIGABRT, SIGILL, SIGSYS}) {
        ChildResult run = child_run([signal_number] {
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            host_startup();
            dos_atexit(note_exit_handler);
            host_on_any_exit(note_restore);
            raise(signal_number);
        });
        EXPECT_EQ(run.signal, signal_number);
        EXPECT_EQ(run.notes, "restore\n") << signal_number;
    }
}

} // namespace
