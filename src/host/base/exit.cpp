// Ending the program: the normal path of dos_exit (exit handlers run), the
// quick path after a Ctrl-C handler's 0, the host's own fatal message, and
// the hooks that put the terminal back on every way out. Both paths first
// bring the drives' kept-back writes to their media.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/base_internal.h"
#include "base/host.h"
#include "dos/dos.h"

namespace {

constexpr int MAX_EXIT_HOOKS = 8;

// Read by signal handlers: the count is raised only after the entry is set.
void (*exit_hooks[MAX_EXIT_HOOKS])();
volatile sig_atomic_t exit_hook_count = 0;
bool exit_hooks_at_exit_registered = false;
volatile sig_atomic_t exiting = 0;

void run_exit_hooks_at_exit() {
    host_run_exit_hooks();
}

} // namespace

void host_run_exit_hooks() {
    for (int i = 0; i < exit_hook_count; ++i) {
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
    for (int i = 0; i < exit_hook_count; ++i) {
        if (exit_hooks[i] == restore) {
            return;
        }
    }
    if (exit_hook_count == MAX_EXIT_HOOKS) {
        host_fatal("Too many exit hooks");
    }
    host_exit_hooks_init();
    exit_hooks[exit_hook_count] = restore;
    exit_hook_count = exit_hook_count + 1;
}

bool host_exiting() {
    return exiting != 0;
}

void host_mark_exiting() {
    exiting = 1;
}

// The drives' kept-back writes reach their media before the exit handlers
// run, while a failure can still change the status.
void dos_exit(int status) {
    host_mark_exiting();
    std::exit(host_drives_sync_at_exit(status));
}

// Returns 1 when the handler is registered, 0 when the run time has no room.
int dos_atexit(void (*handler)()) {
    host_service_entry();
    return std::atexit(handler) == 0 ? 1 : 0;
}

void host_quick_exit(int status) {
    host_mark_exiting();
    status = host_drives_sync_at_exit(status);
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
