// The image file of dos_open_image (kinds/image_source.cpp), as the drive
// table and the image drive see it.
#pragma once

#include "drives/drives.h"

// The path of the image file that dos_open_image made drive
// IMAGE_FILE_DRIVE, null when there is none.
const char *image_source_path();
// Whether `drive` is that image file's unit, which is never written.
bool drive_is_image_source(const Drive &drive);
