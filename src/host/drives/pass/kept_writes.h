// The writes that image drives keep back from the file's storage until the
// next sync (kept_writes.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/stat.h>

#include "drives/drives.h"
#include "drives/pass/sync_at_waits.h"

// The descriptor of the file whose writes a letter keeps back (-1: none,
// taken with an exchange as above), and the file it is of.
struct KeptWrite {
    std::atomic<int> fd{-1};
    dev_t device = 0;
    ino_t inode = 0;
};

// Brings every kept-back write to its medium and forgets it. Returns the
// number of drives whose writes failed to get there, the first `capacity`
// of them described in `failures`. Async-signal-safe.
int kept_writes_sync(SyncFailure *failures, int capacity);

// Keeps a successful write or format through `fd` (open for writing on the
// image drive's file) back from the file's storage until the next sync, by
// holding a descriptor of that very file. Returns 0, or the DOS error of
// syncing at once when no descriptor can be kept.
uint16_t drive_keep_write(const Drive &drive, int fd);
// Brings the letter's kept-back writes to the medium at once: after the
// pass's last track, so that the prompt that follows is shown with the
// data on the medium, as other drives have it. A failure is fatal, as at a
// wait.
void drive_sync_kept(const Drive &drive);
// Run by drive_open once `drive` has its letter and path. Returns true when
// the path still names the file of the letter's kept-back writes: `drive`
// then has the kept descriptor (fd_kept) and the file's status now. Returns
// false when nothing is kept, or when the path names another file or none:
// the kept-back writes are then synced first (fatal when that fails), since
// another diskette is in the drive.
bool drive_use_kept(Drive &drive);
