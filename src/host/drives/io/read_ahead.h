// The source pass's batched reads of a removable block device
// (read_ahead.cpp).
#pragma once

#include <cstdint>

#include "drives/drives.h"

// Serves a Read Track of a removable block device from what the pass read
// ahead, reading the next batch of tracks when the request starts one, and
// starting the read of the batch after the one that serves.
// Returns true when the request is served (its sectors are in `buffer`);
// false when it is to be read as it is (and for every other `minor`, which
// drops what was read ahead).
bool read_ahead_transfer(Drive &drive, uint8_t minor, const DriveLayout &layout,
                         const TrackRequest &request, uint8_t *buffer);
// Run by the request path for `access` on a drive with a held device,
// before the device is taken or let go: drops what was read ahead unless
// the request reads the same drive and device.
void read_ahead_open(const Drive &drive, DriveAccess access);
// Drops what was read ahead: when a held device is let go (at a wait, after
// a failure), since what it read may be of a diskette taken out since.
// A read still in flight is waited for first.
void read_ahead_drop();
