// The hooks that run before every wait for the user, and the count of the
// waits for Return: another family (the drives, which bring what they kept
// back to its medium) registers what must be done before the user may swap
// a diskette, without the waits linking to it.
#include "base/host.h"

namespace {

constexpr int MAX_WAIT_HOOKS = 4;

void (*wait_hooks[MAX_WAIT_HOOKS])();
int wait_hook_count = 0;
unsigned return_waits = 0;

} // namespace

void host_before_waits(void (*hook)()) {
    for (int i = 0; i < wait_hook_count; ++i) {
        if (wait_hooks[i] == hook) {
            return;
        }
    }
    if (wait_hook_count == MAX_WAIT_HOOKS) {
        host_fatal("Too many wait hooks");
    }
    wait_hooks[wait_hook_count] = hook;
    ++wait_hook_count;
}

void host_wait_begins() {
    for (int i = 0; i < wait_hook_count; ++i) {
        wait_hooks[i]();
    }
}

void host_return_wait_begins() {
    host_wait_begins();
    ++return_waits;
}

unsigned host_return_waits() {
    return return_waits;
}
