// Ctrl-C as DOS has it (INT 23h): SIGINT only sets a flag, and the installed
// handler runs in the main flow at the start of the next service, where
// host_service_entry polls. A result of 0 ends the program at once with
// status 0 and without the exit handlers; any other result resumes it.
// Without a handler, SIGINT keeps its ordinary disposition.
#include <csignal>

#include "base/base_internal.h"
#include "base/host.h"
#include "base/host_test_hooks.h"
#include "dos/dos.h"

namespace {

volatile sig_atomic_t ctrl_c_pending = 0;
int (*ctrl_c_handler)() = nullptr;
bool handler_running = false;

// The disposition SIGINT had before the program took it; SIG_IGN (a job
// started in the background) is kept and never replaced.
struct sigaction sigint_original {};
bool sigint_taken = false;

long service_calls = 0;
long ctrl_c_injection_call = 0;

extern "C" void on_sigint(int) {
    ctrl_c_pending = 1;
    host_note_signal_arrived();
}

void take_sigint() {
    if (sigint_taken) {
        return;
    }
    sigint_taken = host_take_signal(SIGINT, on_sigint, &sigint_original);
}

void give_back_sigint() {
    if (!sigint_taken) {
        return;
    }
    sigaction(SIGINT, &sigint_original, nullptr);
    sigint_taken = false;
    ctrl_c_pending = 0;
}

} // namespace

void dos_set_ctrl_c_handler(int (*handler)()) {
    host_service_entry();
    ctrl_c_handler = handler;
    if (handler != nullptr) {
        take_sigint();
    } else {
        give_back_sigint();
    }
}

void host_service_entry() {
    ++service_calls;
    if (ctrl_c_injection_call != 0 && service_calls == ctrl_c_injection_call) {
        ctrl_c_injection_call = 0;
        raise(SIGINT);
    }
    host_poll_signals();
}

bool host_signal_actionable() {
    if (host_exiting()) {
        return false;
    }
    return host_termination_pending() ||
           (ctrl_c_pending != 0 && ctrl_c_handler != nullptr &&
            !handler_running);
}

void host_poll_signals() {
    if (host_exiting()) {
        return;
    }
    int termination = host_take_termination_signal();
    if (termination != 0) {
        dos_exit(128 + termination);
    }
    // A Ctrl-C while the handler runs waits: the handler is not re-entered.
    if (ctrl_c_pending == 0 || ctrl_c_handler == nullptr || handler_running) {
        return;
    }
    ctrl_c_pending = 0;
    // The interrupted request's error stays what it was when the program
    // resumes, whatever the handler asked of DOS.
    uint16_t interrupted_error = host_last_error();
    handler_running = true;
    int result = ctrl_c_handler();
    handler_running = false;
    if (result == 0) {
        host_quick_exit(0);
    }
    host_set_error(interrupted_error);
}

void host_test_ctrl_c_at_call(long calls_from_now) {
    ctrl_c_injection_call =
        calls_from_now == 0 ? 0 : service_calls + calls_from_now;
}

long host_test_service_calls() {
    return service_calls;
}
