// Runs a piece of code in a forked child process: standard input from given
// bytes (never the terminal), standard output and standard error captured
// apart, a notes side channel, and how the child ended. For anything that
// exits, so that each case gets a fresh process.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

struct ChildSetup {
    std::string stdin_bytes; // what standard input holds
    // Standard input is a pipe that the parent keeps open until the child
    // ends (a read past `stdin_bytes` blocks instead of seeing end of file);
    // otherwise it is a file. At most 64 KB of bytes then.
    bool stdin_stays_open = false;
    // The child is killed (SIGKILL) when it has not ended by then.
    unsigned timeout_seconds = 60;
};

struct ChildResult {
    int status = -1;        // exit status, -1 when killed by a signal
    int signal = 0;         // the signal that killed the child, else 0
    bool timed_out = false; // killed for running past the bound
    std::string out;        // standard output
    std::string err;        // standard error
    std::string notes;      // what child_note wrote, in order
};

// Runs `body` in a forked child. When `body` returns, the child ends with
// status 0 through std::exit (exit handlers run); an exception ends it with
// status 254. `while_running`, if given, runs in the parent with the
// child's pid while the child runs (to signal it, for instance).
// Checks belong in the parent: a failed gtest assertion inside the child is
// never reported.
ChildResult child_run(const std::function<void()> &body,
                      const ChildSetup &setup = {},
                      const std::function<void(pid_t)> &while_running = {});

// In a freshly forked child: every signal back to its default disposition
// and none blocked, whatever the test runner had set.
void child_reset_signals();

// From inside the child: appends `text` to the run's notes. Written at once
// with write(2), so it survives an _exit and a death by signal.
void child_note(const std::string &text);

// In `while_running`: waits until the running child's notes contain `text`;
// false when they do not after `timeout_seconds`.
bool child_wait_for_notes(const std::string &text,
                          unsigned timeout_seconds = 30);

// Waits until the child `pid` sleeps in the system call `syscall_number`
// (e.g. SYS_ppoll), reading /proc/<pid>/syscall; false when it has not
// after `timeout_seconds` or has ended.
bool child_wait_for_syscall(pid_t pid, long syscall_number,
                            unsigned timeout_seconds = 30);
