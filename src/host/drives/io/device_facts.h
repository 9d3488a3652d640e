// What sysfs says of a block device (device_facts.cpp).
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

#include "drives/drives.h"

// Whether the block device `status` describes is removable, per
// /sys/dev/block/<major>:<minor>/removable (of the whole disk for a
// partition). Unknown counts as not removable: nothing is written to it.
bool block_device_removable(const struct stat &status);
// Whether the device is a USB diskette drive (its USB interface is of
// subclass 04h, UFI), found through sysfs as above.
bool block_device_ufi(const struct stat &status);

// The most bytes one transfer request to the drive's device may move
// (/sys/block/<disk>/queue/max_sectors_kb), 0 when sysfs does not say.
// Asked of sysfs once between two waits for the device it was asked for:
// the source pass asks at every batch.
size_t block_device_transfer_limit(const Drive &drive);
// What the letter's DriveSlot keeps of that answer until the next wait,
// where another drive may have been plugged in under the same number.
struct KnownLimit {
    bool known;
    dev_t device;
    size_t bytes;
};
