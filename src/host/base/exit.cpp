// Ending the program: the normal path of dos_exit (exit handlers run), the
// quick path after a Ctrl-C handler's 0, the host's own fatal message, and
// the hooks that put the terminal back on every way out. Both paths first
// run the hooks that may change the status (a last sync that fails).
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/base_internal.h"
#include "base/host.h"
#include "dos/dos.h"

namespace {

HookList<int (*)(int status), 4> exit_status_hooks;
// Read by signal handlers.
HookList<void (*)(), 8> exit_hooks;
bool exit_hooks_at_exit_registered = false;
volatile sig_atomic_t exiting = 0;

void run_exit_hooks_at_exit() {
    host_run_exit_hooks();
}

} // namespace

void host_run_exit_hooks() {
    for (int i = 0; i < exit_hooks.count(); ++i) {
        exit_hooks[i]();
    }
}

void host_exit_hooks_init() {
    if (!exit_hooks_at_exit_registered) {
        std::atexit(run_exit_hooks_at_exit);
        exit_hooks_at_exit_registered = true;
    }
}

void host_on_any_exit(void (*restore)()) {
    host_exit_hooks_init();
    exit_hooks.add(restore, "exit");
}

void host_on_exit_status(int (*hook)(int status)) {
    exit_status_hooks.add(hook, "exit");
}

int host_run_exit_status_hooks(int status) {
    for (int i = 0; i < exit_status_hooks.count(); ++i) {
        status = exit_status_hooks[i](status);
    }
    return status;
}

bool host_exiting() {
    return exiting != 0;
}

void host_mark_exiting() {
    exiting = 1;
}

// The status hooks run before the exit handlers, while what they find can
// still change the status.
void dos_exit(int status) {
    host_mark_exiting();
    std::exit(host_run_exit_status_hooks(status));
}

int dos_atexit(void (*handler)()) {
    host_service_entry();
    return std::atexit(handler) == 0 ? 1 : 0;
}

void host_quick_exit(int status) {
    host_mark_exiting();
    status = host_run_exit_status_hooks(status);
    host_run_exit_hooks();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

void host_fatal(const char *format, ...) {
    std::fputs("\nFLOPDUP: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputs("\n", stderr);
    dos_exit(255);
}
