// The source saved to an image file (-o): each cycle's file name, checked
// before the cycle reads anything, and the stored tracks written to it after
// the source pass as they were read (a sector that did not read is zeros
// there, as in every copy), with the map of the pass beside it.
#include <cstdio>
#include <cstring>

#include "copy/copy.h"
#include "copy/image_files.h"
#include "copy/losses.h"
#include "copy/mapfile.h"
#include "copy/pass_common.h"
#include "dos/dos.h"
#include "frontend/console.h"
#include "frontend/shown_input.h"
#include "store/store.h"

// The number that the last cycle's image name carried (1: the -o name as
// given), and this cycle's name.
static int16_t last_image_number = 0;
static char cycle_image[IMAGE_NAME_BYTES];

// The most numbered names one cycle tries past names already taken.
constexpr int16_t NUMBERED_NAME_TRIES = 1000;

// The map of the pass goes beside the image, under the image's name and
// this ending.
constexpr char MAP_ENDING[] = ".map";

bool saves_image() {
    return image_files.saved[0] != '\0';
}

// The name of image `number`: the -o name as given for 1; for a later
// cycle the number goes before the extension: disk.img, disk-2.img,
// disk-3.img (a name without an extension ends in it: disk, disk-2).
// Returns false when the name would be too long to keep.
static bool image_name(int16_t number, char (&name)[IMAGE_NAME_BYTES]) {
    const char *given = image_files.saved;
    if (number == 1) {
        std::snprintf(name, sizeof name, "%s", given);
        return true;
    }
    const char *last_slash = std::strrchr(given, '/');
    const char *base = last_slash != nullptr ? last_slash + 1 : given;
    const char *dot = std::strrchr(base, '.');
    size_t stem = dot != nullptr && dot != base
                      ? static_cast<size_t>(dot - given)
                      : std::strlen(given);
    int length =
        std::snprintf(name, sizeof name, "%.*s-%d%s", static_cast<int>(stem),
                      given, number, given + stem);
    return length > 0 && static_cast<size_t>(length) < sizeof name;
}

[[noreturn]] static void refuse_image(const char *name, const char *why) {
    ShownInput shown;
    fatal_error("Cannot save image file %s: %s", shown_input(shown, name), why);
}

// The map's name beside this cycle's image.
static void map_name_of(char (&map)[IMAGE_NAME_BYTES + sizeof MAP_ENDING]) {
    std::snprintf(map, sizeof map, "%s%s", cycle_image, MAP_ENDING);
}

// The map replaces an older file of its name, but never the drive's own
// medium or the source image.
static void check_map_name(uint16_t drive, const char *source) {
    char map[IMAGE_NAME_BYTES + sizeof MAP_ENDING];
    map_name_of(map);
    switch (dos_check_image_name(map, drive, source)) {
    case IMAGE_NAME_IS_DRIVE:
        refuse_image(map, "it is the drive's own diskette");
    case IMAGE_NAME_IS_SOURCE:
        refuse_image(map, "it is the source image file");
    default:
        return;
    }
}

void name_saved_image(uint16_t drive) {
    if (!saves_image()) {
        return;
    }
    const char *source = source_is_image() ? image_files.source : nullptr;
    for (int16_t tries = 0; tries < NUMBERED_NAME_TRIES; ++tries) {
        int16_t number = static_cast<int16_t>(last_image_number + 1 + tries);
        char name[IMAGE_NAME_BYTES];
        if (!image_name(number, name)) {
            refuse_image(image_files.saved, "the name is too long");
        }
        switch (dos_check_image_name(name, drive, source)) {
        case IMAGE_NAME_FREE:
            std::memcpy(cycle_image, name, sizeof name);
            last_image_number = number;
            check_map_name(drive, source);
            return;
        case IMAGE_NAME_TAKEN:
            // The name the user gave is never replaced; a later cycle
            // takes the next free number.
            if (number == 1) {
                refuse_image(name, "it exists (remove it first, or name "
                                   "another file)");
            }
            continue;
        case IMAGE_NAME_IS_DRIVE:
            refuse_image(name, "it is the drive's own diskette");
        case IMAGE_NAME_IS_SOURCE:
            refuse_image(name, "it is the source image file");
        case IMAGE_NAME_NOT_WRITABLE:
            refuse_image(name, "its directory cannot be written");
        default:
            refuse_image(name, "no such directory");
        }
    }
    refuse_image(image_files.saved, "no free numbered name for this copy");
}

// What a failed step of the saving tells the user.
static const char *saving_failure(uint16_t error) {
    switch (error) {
    case DOS_ERROR_FILE_EXISTS:
        return "a file of that name came meanwhile";
    case DOS_ERROR_HANDLE_DISK_FULL:
        return "the disk is full";
    case DOS_ERROR_ACCESS_DENIED:
    case DOS_ERROR_WRITE_PROTECT:
        return "permission denied";
    case DOS_ERROR_PATH_NOT_FOUND:
        return "no such directory";
    default:
        return "the file could not be written";
    }
}

// The tracks as the source pass stored them, in order: the image's bytes.
static void write_stored_tracks(uint16_t handle) {
    CopyState &state = copy_state;
    int16_t tracks =
        static_cast<int16_t>(state.src_cylinders * state.src_bpb.heads);
    for (int16_t slot = 0; slot < tracks; ++slot) {
        store_get(slot, state.transfer_buffer);
        if (!dos_write_image(handle, state.transfer_buffer,
                             state.track_bytes)) {
            uint16_t error = dos_get_extended_error();
            dos_finish_image(handle, 0);
            refuse_image(cycle_image, saving_failure(error));
        }
    }
}

void save_source_image() {
    if (!saves_image()) {
        return;
    }
    uint16_t handle;
    if (!dos_create_image(cycle_image, &handle)) {
        refuse_image(cycle_image, saving_failure(dos_get_extended_error()));
    }
    write_stored_tracks(handle);
    if (!dos_finish_image(handle, 1)) {
        refuse_image(cycle_image, saving_failure(dos_get_extended_error()));
    }
    ShownInput shown;
    std::printf("\nDiskette saved to image file %s",
                shown_input(shown, cycle_image));
    if (loss_record.source.tracks > 0) {
        std::fputs(" (the sectors that did not read are zeros there)", stdout);
    }

    // The map is a help, not the copy: one that cannot be written is said,
    // and the run goes on.
    char map[IMAGE_NAME_BYTES + sizeof MAP_ENDING];
    map_name_of(map);
    mapfile_write_and_say(map);
}
