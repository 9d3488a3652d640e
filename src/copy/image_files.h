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

// Whether the source is saved to an image file.
bool saves_image();

// Before a cycle's source is read: chooses the file that this cycle's
// source is saved to, the -o name for the first cycle, a numbered one for
// each later cycle (disk.img, then disk-2.img, disk-3.img, the next free
// number). A name that cannot be used is fatal, naming it and why: the -o
// name taken by any file, the drive's own medium, the source image, a
// directory that is not there or cannot be written.
void name_saved_image(uint16_t drive);

// After the source pass: writes the stored tracks to this cycle's file as
// a plain image and the pass's map beside it (NAME.map), and says so.
// A failure to save the image is fatal, and leaves no file.
void save_source_image();
