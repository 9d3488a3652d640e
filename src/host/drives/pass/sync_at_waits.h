// The drives' sync at every wait for the user and on every way out
// (sync_at_waits.cpp).
#pragma once

// A drive whose kept-back writes did not reach their medium: its letter and
// the errno of the sync.
struct SyncFailure {
    char letter;
    int error_number;
};

// One fsync of `fd`, which a signal does not cut short (it is made again).
// Returns 0 or the errno. Async-signal-safe.
int sync_descriptor(int fd);

// Has the waits and exits run the drives' sync (kept writes, held devices).
// Called when a drive first keeps something back.
void drives_register_sync();
// A write or format that a drive reported done reaches its medium here, not
// track by track: run before every wait for the user (a diskette swap may
// follow). A failure is fatal, naming the drive, so that no diskette is
// swapped away without its data. The exit paths sync too; there a failure
// is reported and turns status 0 into 255.
void drives_sync();
// The end of a sync that failed at a wait or on a swap: every failure is
// reported, the first as the fatal message.
[[noreturn]] void drives_sync_failed(const SyncFailure *failures, int failed);
