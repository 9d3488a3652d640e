// The signals other than Ctrl-C: SIGTERM, SIGHUP and SIGPIPE end the program
// through the normal exit path at the next service (so the exit handlers
// delete the temporary file and the terminal is put back), with status
// 128 + the signal; fatal signals (SIGSEGV, SIGABRT ...) put the terminal
// back and then die as they would have. The handlers only set a flag or
// run the async-signal-safe exit hooks.
#include <csignal>

#include "base/base_internal.h"

namespace {

volatile sig_atomic_t termination_signal = 0;

constexpr int TERMINATION_SIGNALS[] = {SIGTERM, SIGHUP, SIGPIPE};
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT, SIGQUIT};
struct sigaction fatal_previous[NSIG];

extern "C" void on_termination_signal(int signal_number) {
    termination_signal = signal_number;
}

bool is_fault(int signal_number) {
    return signal_number == SIGSEGV || signal_number == SIGBUS ||
           signal_number == SIGFPE || signal_number == SIGILL;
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

// A signal that was ignored when the program started (nohup, a background
// job) stays ignored, as the user asked.
bool ignored_now(int signal_number) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

} // namespace

void host_signals_init() {
    for (int signal_number : TERMINATION_SIGNALS) {
        if (ignored_now(signal_number)) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a blocking read returns EINTR
        sigaction(signal_number, &action, nullptr);
    }
    for (int signal_number : FATAL_SIGNALS) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO;
        sigaction(signal_number, &action, &fatal_previous[signal_number]);
    }
}

int host_take_termination_signal() {
    int signal_number = termination_signal;
    termination_signal = 0;
    return signal_number;
}

bool host_termination_pending() {
    return termination_signal != 0;
}
