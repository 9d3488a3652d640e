// What the console family shares: the controlling terminal, its key-reading
// mode, and a wait that Ctrl-C always interrupts. The keyboard, the
// standard-input wait and the speaker are built on these.
#pragma once

#include <csignal>

// The controlling terminal (/dev/tty), opened on first use and kept open;
// -1 when the process has none (a cron job, a pipe-only run).
int terminal_fd();

// Switches the terminal to the key-reading mode: no line editing, no echo,
// Return as CR, one byte at a time; Ctrl-C still raises SIGINT. The mode in
// force before is saved and put back by terminal_leave_raw, and also on every
// way out of the program (exit, fatal error, termination signals).
void terminal_enter_raw();
// Puts the saved mode back; nothing when the terminal is not raw. Safe in a
// signal handler.
void terminal_leave_raw();

// Switches a tone of the console speaker off, if one is on. Safe in a
// signal handler; run with terminal_leave_raw on every way out.
void speaker_silence();

// Blocks, for the caller's scope, the signals that the services poll for
// (host_polled_signals). A console wait begins with the
// service's poll and lets them through only inside ppoll, atomically, so a
// Ctrl-C pressed at any moment either was polled already or ends the wait:
// it never waits for the next keystroke.
struct PolledSignalsBlock {
    sigset_t previous;
    sigset_t while_waiting; // the mask inside ppoll
    PolledSignalsBlock();
    ~PolledSignalsBlock();
    PolledSignalsBlock(const PolledSignalsBlock &) = delete;
    PolledSignalsBlock &operator=(const PolledSignalsBlock &) = delete;
};

// Returns of console_wait:
constexpr int WAIT_READY = 1;        // `fd` is readable, hung up or failed
constexpr int WAIT_TIMEOUT = 0;      // `timeout_ms` passed
constexpr int WAIT_INTERRUPTED = -1; // a signal came: the caller runs
                                     // host_poll_signals() (with the terminal
                                     // in its normal mode) and waits again
// Waits for `fd` (-1: just the time) for at most `timeout_ms` (-1: no
// limit), with the signals of `block` let through.
int console_wait(const PolledSignalsBlock &block, int fd, int timeout_ms);
