// The drives' sync: what the drives keep back (written tracks of image
// files, held device descriptors) is brought to its medium or let go before
// every wait for the user and on every way out, through the hooks of the
// base library. A failure at a wait is fatal, naming the drive; on the way
// out it is reported and turns status 0 into 255.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/host.h"
#include "drives/drives.h"
#include "drives/pass/held_devices.h"
#include "drives/pass/kept_writes.h"
#include "drives/pass/sync_at_waits.h"

namespace {

bool sync_registered = false;

// What every sync runs: the held devices flushed and let go, the kept
// writes synced. Returns the number of drives whose writes failed to reach
// their medium.
int sync_drives(SyncFailure *failures, int capacity) {
    int failed = drives_release_held(failures, capacity);
    int listed = failed < capacity ? failed : capacity;
    return failed + kept_writes_sync(failures + listed, capacity - listed);
}

// Runs on every way out, also inside a fatal signal's handler: whatever was
// written after the last sync still reaches its medium. Only system calls,
// and a report without the error's text.
void sync_drives_on_any_exit() {
    int saved_errno = errno;
    SyncFailure failures[DRIVE_LETTERS];
    int failed = sync_drives(failures, DRIVE_LETTERS);
    for (int i = 0; i < failed && i < DRIVE_LETTERS; ++i) {
        char line[] = "\nFLOPDUP: Couldn't write the diskette in drive ?: to "
                      "its medium\n";
        *std::strchr(line, '?') = failures[i].letter;
        ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
        (void)ignored;
    }
    errno = saved_errno;
}

// The message for `failure`, in `text` of `size` bytes.
void failure_text(const SyncFailure &failure, char *text, size_t size) {
    std::snprintf(text, size,
                  "Couldn't write the diskette in drive %c: to its medium: %s",
                  failure.letter, std::strerror(failure.error_number));
}

void report_failure(const SyncFailure &failure) {
    char text[256];
    failure_text(failure, text, sizeof text);
    std::fprintf(stderr, "\nFLOPDUP: %s\n", text);
}

int sync_drives_at_exit(int status) {
    SyncFailure failures[DRIVE_LETTERS];
    int failed = sync_drives(failures, DRIVE_LETTERS);
    for (int i = 0; i < failed && i < DRIVE_LETTERS; ++i) {
        report_failure(failures[i]);
    }
    return failed != 0 && status == 0 ? 255 : status;
}

} // namespace

int sync_descriptor(int fd) {
    int done;
    do {
        done = fsync(fd);
    } while (done != 0 && errno == EINTR);
    return done == 0 ? 0 : errno;
}

void drives_register_sync() {
    if (!sync_registered) {
        host_before_waits(drives_sync);
        host_on_exit_status(sync_drives_at_exit);
        host_on_any_exit(sync_drives_on_any_exit);
        sync_registered = true;
    }
}

void drives_sync() {
    SyncFailure failures[DRIVE_LETTERS];
    int failed = sync_drives(failures, DRIVE_LETTERS);
    if (failed != 0) {
        drives_sync_failed(failures, failed);
    }
}

void drives_sync_failed(const SyncFailure *failures, int failed) {
    for (int i = 1; i < failed && i < DRIVE_LETTERS; ++i) {
        report_failure(failures[i]);
    }
    char text[256];
    failure_text(failures[0], text, sizeof text);
    host_fatal("%s", text);
}
