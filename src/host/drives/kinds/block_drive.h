// The removable block device kind's open step, which USB diskette drives
// share (block_drive.cpp).
#pragma once

#include <cstdint>

#include "drives/drives.h"

// The open step of removable block devices (the path holds the device,
// blocking, O_DIRECT): a device the kernel has set read-only is a
// write-protected diskette. Returns 0, or DOS_ERROR_WRITE_PROTECT for a write
// to it.
uint16_t removable_open(Drive &drive, DriveAccess access);
