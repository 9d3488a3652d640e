// The drive kinds, where the drive table chooses among them: it asks each
// in this order whether the object at a letter's path is of its kind
// (DriveKindOps::serves), and the first that is serves the letter's
// requests. A kind is its file or folder under kinds/ and its entry here.
#pragma once

#include <iterator>

#include "drives/drives.h"

extern const DriveKindOps IMAGE_DRIVE;  // kinds/image_drive.cpp
extern const DriveKindOps FLOPPY_DRIVE; // kinds/floppy/
extern const DriveKindOps FIXED_DRIVE;  // kinds/fixed_drive.cpp
extern const DriveKindOps UFI_DRIVE;    // kinds/ufi/
extern const DriveKindOps BLOCK_DRIVE;  // kinds/block_drive.cpp

// The floppy driver before the fixed disks, which are all other
// non-removable block devices; a USB diskette drive before the other
// removable ones.
inline constexpr const DriveKindOps *DRIVE_KINDS[] = {
    &IMAGE_DRIVE, &FLOPPY_DRIVE, &FIXED_DRIVE, &UFI_DRIVE, &BLOCK_DRIVE,
};
constexpr size_t DRIVE_KIND_COUNT = std::size(DRIVE_KINDS);
