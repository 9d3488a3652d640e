// The one blocking read of the host that signals cannot strand: the signals
// are blocked while it looks for pending work, and ppoll unblocks them only
// while it sleeps, so a signal arriving at any moment either is seen before
// the wait or ends it.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "base/base_internal.h"
#include "base/host.h"

namespace {

sigset_t polled_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGPIPE);
    return set;
}

} // namespace

long host_read(int fd, void *buffer, unsigned long size) {
    const sigset_t blocked = polled_signals();
    for (;;) {
        sigset_t previous;
        sigprocmask(SIG_BLOCK, &blocked, &previous);
        if (host_signal_actionable()) {
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            host_poll_signals();
            continue;
        }
        pollfd wanted{fd, POLLIN, 0};
        int ready = ppoll(&wanted, 1, nullptr, &previous);
        int wait_error = errno;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (ready < 0) {
            if (wait_error == EINTR) {
                host_poll_signals();
                continue;
            }
            errno = wait_error;
            return -1;
        }
        ssize_t count = read(fd, buffer, size);
        if (count < 0 && errno == EINTR) {
            host_poll_signals();
            continue;
        }
        return count;
    }
}
