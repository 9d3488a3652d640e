// The source read from an image file (-i): the file's name, kept from the
// options, its check before every cycle, and the drive of the destinations,
// which takes the image's layout instead of a source diskette's.
#include <cstdio>
#include <cstring>

#include "copy/copy.h"
#include "copy/image_files.h"
#include "copy/pass_common.h"
#include "disk/disk.h"
#include "dos/dos.h"
#include "frontend/console.h"
#include "frontend/shown_input.h"

ImageFiles image_files;

static void keep_name(char (&kept)[IMAGE_NAME_BYTES], const char *name,
                      const char *option) {
    if (name == nullptr || *name == '\0') {
        fatal_error("Image file expected after %s", option);
    }
    size_t length = std::strlen(name);
    if (length >= IMAGE_NAME_BYTES) {
        ShownInput shown;
        fatal_error("Image file name too long: %s", shown_input(shown, name));
    }
    std::memcpy(kept, name, length + 1);
}

void set_source_image(const char *name) {
    keep_name(image_files.source, name, "-i");
}

void set_saved_image(const char *name) {
    keep_name(image_files.saved, name, "-o");
}

bool source_is_image() {
    return image_files.source[0] != '\0';
}

// What a finding of dos_open_image tells the user.
static const char *image_refusal(uint16_t finding) {
    switch (finding) {
    case IMAGE_NOT_FOUND:
        return "no such file";
    case IMAGE_NO_PERMISSION:
        return "permission denied";
    case IMAGE_DIRECTORY:
        return "it is a directory";
    case IMAGE_NOT_A_FILE:
        return "it is a device, FIFO or socket, not a file";
    case IMAGE_NO_FORMAT:
        return "no diskette image (no boot sector with a BPB, and not of a "
               "standard diskette size)";
    case IMAGE_TOO_LARGE:
        return "no diskette image (larger than any diskette)";
    case IMAGE_FIXED_DISK:
        return "no diskette image (a partition table, or the boot sector of "
               "a larger disk)";
    default:
        return "it cannot be read";
    }
}

// A drive without a diskette now answers nothing, which is no failure:
// the destination prompts come later.
static void check_destination_drive(uint16_t drive) {
    DeviceParams params;
    if (get_media_params(drive, &params)) {
        if (params.device_attributes & DEVICE_NOT_REMOVABLE) {
            fatal_error("Cannot copy to fixed disk");
        }
        return;
    }
    uint16_t error = disk_info_error();
    if (error == DOS_ERROR_INVALID_DRIVE || error == DOS_ERROR_UNKNOWN_UNIT) {
        fatal_error("Couldn't get drive info");
    }
}

uint16_t open_source_image(uint16_t drive) {
    uint16_t finding = dos_open_image(image_files.source);
    if (finding != IMAGE_IS_DISKETTE) {
        ShownInput shown;
        fatal_error("Cannot copy image file %s: %s",
                    shown_input(shown, image_files.source),
                    image_refusal(finding));
    }
    check_destination_drive(drive);
    // Where the source prompt would stand: the geometry line follows.
    ShownInput shown;
    std::printf("Reading image file %s",
                shown_input(shown, image_files.source));
    show_now();
    return IMAGE_FILE_DRIVE;
}

void install_source_layout(uint16_t drive) {
    set_drive_params(drive, &copy_state.media_params);
}
