// The request path (generic_ioctl.cpp): its track path, which the host's
// own tests drive directly as well.
#pragma once

#include <cstdint>

#include "drives/drives.h"

// Serves one track request (`minor` 61h, 41h, 62h or 42h) on an open drive.
// Returns 0 or the DOS error of the first step that failed.
uint16_t drive_track(Drive &drive, uint8_t minor, const TrackRequest &asked);
