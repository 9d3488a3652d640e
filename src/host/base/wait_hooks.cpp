// The hooks that run before every wait for the user, and the count of the
// waits for Return: another family (the drives, which bring what they kept
// back to its medium) registers what must be done before the user may swap
// a diskette, without the waits linking to it.
#include "base/base_internal.h"
#include "base/host.h"

namespace {

HookList<void (*)(), 4> wait_hooks;
unsigned return_waits = 0;

} // namespace

void host_before_waits(void (*hook)()) {
    wait_hooks.add(hook, "wait");
}

void host_wait_begins() {
    for (int i = 0; i < wait_hooks.count(); ++i) {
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
