// The controlling terminal: opened once, switched to the key-reading mode
// and back, put back on every way out; and the console's Ctrl-C-aware wait.
// Decoding keys and the speaker live in files of their own.
#include "console/terminal.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "base/host.h"

namespace {

constexpr int NOT_OPENED = -2;

// Read by the exit and signal path: written before raw_active is set.
volatile sig_atomic_t tty_fd = NOT_OPENED;
volatile sig_atomic_t raw_active = 0;
termios saved_mode;
termios raw_mode;

// SIGINT at its default while the terminal is raw (no Ctrl-C handler is
// installed yet): the program still dies of Ctrl-C as usual, but puts the
// terminal back first.
volatile sig_atomic_t sigint_guarded = 0;

extern "C" void on_unhandled_sigint(int) {
    terminal_leave_raw();
    // SA_RESETHAND has made the disposition the default again. The signal
    // is let through at once: on return the wait's blocked mask would hold
    // it back.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
    raise(SIGINT);
}

void guard_sigint() {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) {
        return;
    }
    struct sigaction guard {};
    guard.sa_handler = on_unhandled_sigint;
    sigemptyset(&guard.sa_mask);
    guard.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &guard, nullptr);
    sigint_guarded = 1;
}

void unguard_sigint() {
    if (sigint_guarded) {
        signal(SIGINT, SIG_DFL);
        sigint_guarded = 0;
    }
}

// Runs on every way out of the program, signals included.
void restore_console() {
    terminal_leave_raw();
    speaker_silence();
}

void set_mode(int fd, const termios &mode) {
    while (tcsetattr(fd, TCSANOW, &mode) != 0 && errno == EINTR) {
    }
}

// Whether the program's process group has the terminal.
bool in_foreground() {
    return tcgetpgrp(tty_fd) == getpgrp();
}

// Whether putting the user's mode back now would stop the program for the
// terminal (SIGTTOU): in the background, unless SIGTTOU is ignored or
// blocked (then the key-reading mode was set from there as well). The mode
// of a terminal the program does not hold is the shell's, or the
// foreground job's, and stays as it is. Async-signal-safe.
bool putting_back_would_stop() {
    if (in_foreground()) {
        return false;
    }
    struct sigaction current {};
    sigaction(SIGTTOU, nullptr, &current);
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return current.sa_handler == SIG_DFL && sigismember(&blocked, SIGTTOU) != 1;
}

// A job-control shell puts its own mode on the terminal when the program is
// stopped, and the program finds the terminal in line mode when it is
// continued: the key-reading mode is set again then, while the program is
// in the foreground (in the background the change would stop it again; the
// read there stops it, and the `fg` that follows continues it once more).
void set_raw_mode_again() {
    if (raw_active && in_foreground()) {
        set_mode(tty_fd, raw_mode);
    }
}

extern "C" void on_continue(int) {
    int saved_errno = errno;
    set_raw_mode_again();
    errno = saved_errno;
}

// A stop (SIGTSTP sent, since Ctrl-Z is a key in the key-reading mode)
// leaves the terminal as the user had it while the program is stopped; a
// stop in the background leaves it to its owner.
extern "C" void on_stop(int signal_number) {
    int saved_errno = errno;
    if (raw_active && !putting_back_would_stop()) {
        set_mode(tty_fd, saved_mode);
    }
    signal(signal_number, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, signal_number);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(signal_number);
    // Continued, or never stopped: the kernel drops the stop of a process
    // group that no shell watches over (orphaned), and then no SIGCONT
    // comes.
    set_raw_mode_again();
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    struct sigaction again {};
    again.sa_handler = on_stop;
    sigemptyset(&again.sa_mask);
    again.sa_flags = SA_RESTART;
    sigaction(signal_number, &again, nullptr);
    errno = saved_errno;
}

// Once, with the first switch to the key-reading mode. A stop signal that
// was ignored when the program started stays ignored.
void take_stop_and_continue() {
    static bool taken = false;
    if (taken) {
        return;
    }
    taken = true;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, nullptr);
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    if (current.sa_handler == SIG_DFL) {
        action.sa_handler = on_stop;
        sigaction(SIGTSTP, &action, nullptr);
    }
}

} // namespace

int terminal_fd() {
    if (tty_fd == NOT_OPENED) {
        int fd;
        do {
            fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        tty_fd = fd;
        if (fd >= 0) {
            host_on_any_exit(restore_console);
        }
    }
    return tty_fd;
}

void terminal_enter_raw() {
    int fd = terminal_fd();
    termios mode;
    if (fd < 0 || raw_active || tcgetattr(fd, &mode) != 0) {
        return;
    }
    saved_mode = mode;

    mode.c_lflag &= ~(ICANON | ECHO);
    // Return arrives as CR (1C0Dh), not translated to LF.
    mode.c_iflag &= ~(ICRNL | INLCR | IGNCR);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    // Ctrl-C stays a signal; Ctrl-\ and Ctrl-Z become ordinary keystrokes
    // as on a PC (2B1Ch, 2C1Ah), rather than the end of the program or a
    // stop with the terminal raw.
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw_mode = mode;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    raw_active = 1;
    guard_sigint();
    take_stop_and_continue();
    set_mode(fd, mode);
}

// Async-signal-safe. A stop or continue in the middle would find the mode
// put back but the key-reading mode still marked on, and set it again for
// good: they wait until the mode and its mark agree.
void terminal_leave_raw() {
    if (!raw_active) {
        return;
    }
    int saved_errno = errno;
    sigset_t job_control, previous;
    sigemptyset(&job_control);
    sigaddset(&job_control, SIGTSTP);
    sigaddset(&job_control, SIGCONT);
    sigprocmask(SIG_BLOCK, &job_control, &previous);
    if (!putting_back_would_stop()) {
        set_mode(tty_fd, saved_mode);
    }
    raw_active = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    unguard_sigint();
    errno = saved_errno;
}

PolledSignalsBlock::PolledSignalsBlock() {
    sigset_t polled;
    host_polled_signals(&polled);
    sigprocmask(SIG_BLOCK, &polled, &previous);
    // Inside the wait they come through even where an enclosing wait (a
    // Ctrl-C handler reading a key) has them blocked.
    while_waiting = previous;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&polled, signal_number) == 1) {
            sigdelset(&while_waiting, signal_number);
        }
    }
}

PolledSignalsBlock::~PolledSignalsBlock() {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

int console_wait(const PolledSignalsBlock &block, int fd, int timeout_ms) {
    pollfd watched{fd, POLLIN, 0};
    timespec limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    int ready = ppoll(fd >= 0 ? &watched : nullptr, fd >= 0 ? 1 : 0,
                      timeout_ms < 0 ? nullptr : &limit, &block.while_waiting);
    if (ready > 0) {
        return WAIT_READY;
    }
    if (ready == 0) {
        return WAIT_TIMEOUT;
    }
    // Any other failure is left for the read that follows to report.
    return errno == EINTR ? WAIT_INTERRUPTED : WAIT_READY;
}
