// The signals other than Ctrl-C. Every catchable signal whose default would
// end the program ends it through the normal exit path at the next service
// (the exit handlers delete the temporary file, the terminal is put back),
// with status 128 + the signal. SIGXFSZ is ignored, so that a write beyond
// the file-size limit fails and is reported as a full disk. The faults
// (SIGSEGV, SIGABRT ...) only put the terminal back and then die as they
// would have: the program's records may be broken, and nothing is deleted
// by a name taken from them. The handlers only set a flag or run the
// async-signal-safe exit hooks. The set of signals that the waits let
// through is made here too.
#include <csignal>

#include "base/base_internal.h"
#include "base/host.h"

namespace {

volatile sig_atomic_t termination_signal = 0;

// SIGQUIT included: in the key-reading mode Ctrl-\ is an ordinary key, but
// at a diskette prompt, or sent, it asks the program to end. SIGIO is
// SIGPOLL. SIGTRAP only reaches the program when it is sent (a debugger
// sees its breakpoints' traps before any handler). The real-time signals
// are added at run time.
constexpr int TERMINATION_SIGNALS[] = {
    SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGTRAP};
// SIGSYS comes from a forbidden system call (seccomp).
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT, SIGSYS};
struct sigaction fatal_previous[NSIG];

volatile sig_atomic_t signal_arrived = 0;

extern "C" void on_termination_signal(int signal_number) {
    termination_signal = signal_number;
    signal_arrived = 1;
}

bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS ||
           signal_number == SIGFPE || signal_number == SIGILL ||
           signal_number == SIGSYS;
}

// Puts the terminal back, then lets the previous disposition (the default,
// or a sanitizer's report) take the signal: a fault raised by the processor
// happens again when the handler returns; any other signal is raised anew.
extern "C" void on_fatal_signal(int signal_number, siginfo_t *info, void *) {
    host_run_exit_hooks();
    sigaction(signal_number, &fatal_previous[signal_number], nullptr);
    if (!is_fault(signal_number) || info == nullptr || info->si_code <= 0) {
        raise(signal_number);
    }
}

// Calls `take` for each termination signal.
template <typename Take> void for_each_termination_signal(Take take) {
    for (int signal_number : TERMINATION_SIGNALS) {
        take(signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
         ++signal_number) {
        take(signal_number);
    }
}

void take_termination_signal(int signal_number) {
    host_take_signal(signal_number, on_termination_signal, nullptr);
}

} // namespace

bool host_take_signal(int signal_number, void (*handler)(int),
                      struct sigaction *previous) {
    struct sigaction current {};
    struct sigaction *before = previous != nullptr ? previous : &current;
    sigaction(signal_number, nullptr, before);
    if (before->sa_handler == SIG_IGN) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read returns EINTR
    sigaction(signal_number, &action, nullptr);
    return true;
}

void host_signals_init() {
    for_each_termination_signal(take_termination_signal);
    signal(SIGXFSZ, SIG_IGN);
    for (int signal_number : FATAL_SIGNALS) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(signal_number, &action, &fatal_previous[signal_number]);
    }
}

void host_polled_signals(sigset_t *set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    for_each_termination_signal(
        [set](int signal_number) { sigaddset(set, signal_number); });
}

int host_take_termination_signal() {
    int signal_number = termination_signal;
    termination_signal = 0;
    return signal_number;
}

bool host_termination_pending() {
    return termination_signal != 0;
}

void host_note_signal_arrived() {
    signal_arrived = 1;
}

bool host_signal_arrived() {
    return signal_arrived != 0;
}
