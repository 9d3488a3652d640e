// The seam between the drives' kept-back writes and the rest of the host:
// the waits and the exit paths call the drives' sync through the pointer the
// drives register (the simulated machine has no drives to register), and
// report what did not reach a medium; the waits for Return are counted.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/base_internal.h"
#include "base/host.h"

namespace {

// One entry per drive letter at most.
constexpr int MAX_FAILURES = 26;

HostDrivesSync drives_sync = nullptr;
unsigned swap_waits = 0;

// Runs on every way out, also inside a fatal signal's handler: whatever was
// written after the last sync still reaches its medium. Only system calls,
// and a report without the error's text.
void sync_drives_on_any_exit() {
    int saved_errno = errno;
    HostSyncFailure failures[MAX_FAILURES];
    int failed = drives_sync(failures, MAX_FAILURES);
    for (int i = 0; i < failed && i < MAX_FAILURES; ++i) {
        char line[] = "\nFLOPDUP: Couldn't write the diskette in drive ?: to "
                      "its medium\n";
        *std::strchr(line, '?') = failures[i].letter;
        ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
        (void)ignored;
    }
    errno = saved_errno;
}

// The message for `failure`, in `text` of `size` bytes.
void failure_text(const HostSyncFailure &failure, char *text, size_t size) {
    std::snprintf(text, size,
                  "Couldn't write the diskette in drive %c: to its medium: %s",
                  failure.letter, std::strerror(failure.error_number));
}

void report_failure(const HostSyncFailure &failure) {
    char text[256];
    failure_text(failure, text, sizeof text);
    std::fprintf(stderr, "\nFLOPDUP: %s\n", text);
}

} // namespace

void host_register_drives_sync(HostDrivesSync sync) {
    drives_sync = sync;
    host_on_any_exit(sync_drives_on_any_exit);
}

void host_drives_sync() {
    if (drives_sync == nullptr) {
        return;
    }
    HostSyncFailure failures[MAX_FAILURES];
    int failed = drives_sync(failures, MAX_FAILURES);
    if (failed != 0) {
        host_drives_sync_failed(failures, failed);
    }
}

void host_drives_sync_for_swap() {
    host_drives_sync();
    swap_waits = swap_waits + 1;
}

unsigned host_swap_waits() {
    return swap_waits;
}

void host_drives_sync_failed(const HostSyncFailure *failures, int failed) {
    for (int i = 1; i < failed && i < MAX_FAILURES; ++i) {
        report_failure(failures[i]);
    }
    char text[256];
    failure_text(failures[0], text, sizeof text);
    host_fatal("%s", text);
}

int host_drives_sync_at_exit(int status) {
    if (drives_sync == nullptr) {
        return status;
    }
    HostSyncFailure failures[MAX_FAILURES];
    int failed = drives_sync(failures, MAX_FAILURES);
    for (int i = 0; i < failed && i < MAX_FAILURES; ++i) {
        report_failure(failures[i]);
    }
    return failed != 0 && status == 0 ? 255 : status;
}
