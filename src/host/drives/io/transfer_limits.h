// The limits of one transfer between a drive's medium and memory, the same
// for every part that moves bytes.
#pragma once

#include <cstddef>

#include "dos/dos_structs.h"

// The largest sector of any layout the drives serve.
constexpr size_t LARGEST_SECTOR_BYTES = 4096;
// The largest single transfer: one track of the most sectors a layout has,
// each of the largest size.
constexpr size_t LARGEST_TRANSFER =
    DEVICE_LAYOUT_ENTRIES * LARGEST_SECTOR_BYTES;
// The alignment of a direct (O_DIRECT) transfer's buffer in memory: a page,
// which satisfies every logical block size a diskette drive has.
constexpr size_t DIRECT_ALIGNMENT = 4096;
