// The image files of a run: the file that the source pass reads instead of
// the diskette in the drive (-i), and the file that it also saves the
// source to (-o). Names are the host's paths as the user typed them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t IMAGE_NAME_BYTES = 4096;

struct ImageFiles {
    char source[IMAGE_NAME_BYTES]; // empty: the diskette in the drive
    char saved[IMAGE_NAME_BYTES];  // empty: the source is not saved
};

extern ImageFiles image_files;

// Keep a copy of `name` as the source image / the saved image. An empty
// name is fatal "Image file expected after -i" (-o), a name too long to
// keep "Image file name too long: %s".
void set_source_image(const char *name);
void set_saved_image(const char *name);

// Whether the source is an image file.
bool source_is_image();

// Opens the source image for this cycle and returns the drive number that
// reads it (IMAGE_FILE_DRIVE), in place of the source prompt. A file that
// is no diskette image is fatal, naming the file and what it is instead;
// so is a `drive` (which then only takes destinations) that does not exist,
// "Couldn't get drive info", or is a fixed disk, "Cannot copy to fixed
// disk". The drive may be empty.
uint16_t open_source_image(uint16_t drive);

// After the image is read: installs its layout on `drive`, so that the
// destinations are formatted and written with the image's geometry.
void install_source_layout(uint16_t drive);
