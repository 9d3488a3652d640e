// The descriptors a letter holds through a pass (held_devices.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "drives/drives.h"
#include "drives/pass/sync_at_waits.h"

// A descriptor a letter holds through a pass: `fd` (-1: none), taken with
// an exchange, so that the main flow and a fatal signal's handler never
// both close it, and the object it is of (a device's st_rdev in `device`;
// a file's st_dev and st_ino). `unflushed`: written through since the last
// flush, where a device's write cache may hold it back from the medium.
struct HeldDescriptor {
    std::atomic<int> fd{-1};
    dev_t device = 0;
    ino_t inode = 0;
    bool writable = false;
    std::atomic<bool> unflushed{false};
    // A held device's first sector as read through this descriptor, while
    // nothing was written through it.
    bool boot_known = false;
    size_t boot_length = 0;
    uint8_t boot[BOOT_SECTOR_BYTES] = {};
};

// For a kind with a held device: opens the device for the request
// (blocking, O_DIRECT, for writing when `writes`), or takes the descriptor
// held since the first request of the pass: sets io_fd, io_reused and
// direct. Returns 0 or the DOS error of the open.
uint16_t drive_take_held(Drive &drive, bool writes);
// Closes the device descriptor the drive's letter holds, if any (flushed
// first where it is marked unflushed).
void drive_give_back_held(const Drive &drive);
// The medium's first sector as the held device read it since it was taken
// (and nothing was written since): true with it in `sector` and `length`.
bool drive_held_boot_sector(const Drive &drive, uint8_t *sector,
                            size_t &length);
// Keeps the first sector just read through the held device, and forgets it
// (before a write of the drive).
void drive_keep_boot_sector(const Drive &drive, const uint8_t *sector,
                            size_t length);
void drive_forget_boot_sector(const Drive &drive);
// Marks a write through the drive's held device, for a device whose write
// cache may hold it back: the descriptor is flushed before it is let go.
void drive_note_unflushed(const Drive &drive);
// Flushes what was written through the held device since its last flush.
// Returns 0, or DOS_ERROR_WRITE_FAULT when the device could not bring it
// to the medium.
uint16_t drive_flush_held(const Drive &drive);
// For a kind with a held file: keeps the request's descriptor of the file
// (`fd`) for the rest of the pass, unless it is kept or held already.
void drive_hold_file(Drive &drive);
// Run by drive_open with the status of the regular file at the path now
// (null when there is none). Returns true when it is the file the pass has
// been reading: `drive` then has the descriptor held for the pass
// (fd_held) and that status. Lets the held descriptor go and returns false
// for any other file or none.
bool drive_use_held_file(Drive &drive, const struct stat *now);
// Closes every held descriptor, so that none is open while the program
// waits for the user, flushing what is marked unflushed. Returns the number
// of drives whose flush failed, the first `capacity` of them in `failures`.
// Async-signal-safe.
int drives_release_held(SyncFailure *failures, int capacity);
