// The temporary-file tier of the track store: the temporary directory, the
// unique name, the file sized up front, the transfers of SLOT_FILE slots and
// the file's deletion.
#include <cstring>

#include "dos/dos.h"
#include "frontend/console.h"
#include "frontend/shown_input.h"
#include "store/store_tiers.h"

namespace {

// The directory with its backslash, the nine characters of "TMPXXXXXX" and
// the terminating zero fill the 80 bytes of temp_name.
constexpr size_t STORE_TEMP_DIR_MAX = STORE_NAME_BYTES - 10;
constexpr char STORE_TEMPLATE[] = "TMPXXXXXX";
constexpr uint32_t STORE_NAME_CANDIDATES = 26UL * 26 * 26 * 26 * 26;

// A fatal message ending in the name of a directory or a file, which came
// from outside (the command line, TEMP, TMP).
[[noreturn]] void fatal_naming(const char *message, const char *name) {
    ShownInput shown;
    fatal_error("%s %s", message, shown_input(shown, name));
}

// A variable set to nothing counts as unset, as DOS has no empty variables.
const char *store_environment(const char *name) {
    const char *value = dos_getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Candidate `number` in alphabetical order, last letter fastest: 0 is
// TMPAA.AAA, 1 is TMPAA.AAB. `x` points at the six X's of the template.
void store_candidate_name(char *x, uint32_t number) {
    static const int letter_places[] = {5, 4, 3, 1, 0};
    for (int place : letter_places) {
        x[place] = static_cast<char>('A' + number % 26);
        number /= 26;
    }
    x[2] = '.';
}

// Creates the temporary file under the first free name and records its
// handle and name. A name that someone takes between the test and the
// creation only moves the search on: an existing file is never opened.
void store_create_temp_file() {
    char candidate[STORE_NAME_BYTES];
    size_t dir_length = std::strlen(track_store.temp_dir);
    if (dir_length > STORE_TEMP_DIR_MAX) {
        fatal_naming("Temporary directory name too long:",
                     track_store.temp_dir);
    }
    std::memcpy(candidate, track_store.temp_dir, dir_length);
    std::memcpy(candidate + dir_length, STORE_TEMPLATE, sizeof STORE_TEMPLATE);
    char *x = candidate + dir_length + 3;
    for (uint32_t number = 0; number < STORE_NAME_CANDIDATES; ++number) {
        store_candidate_name(x, number);
        uint16_t attributes;
        if (dos_get_file_attributes(candidate, &attributes) != 0) {
            continue;
        }
        uint16_t handle;
        if (dos_create_file(candidate, 0, &handle) != 0) {
            track_store.temp_handle = handle;
            std::memcpy(track_store.temp_name, candidate,
                        dir_length + sizeof STORE_TEMPLATE);
            return;
        }
        if (dos_get_extended_error() != DOS_ERROR_FILE_EXISTS) {
            fatal_naming("Couldn't open temporary file", candidate);
        }
    }
    fatal_naming("No unused temporary file name in", track_store.temp_dir);
}

// Gives the file its full length now, so that a disk without room is
// reported before any track is read; closes it. The one byte written at the
// end takes the disk space of all before it: DOS files have no holes, and
// the host's file services keep it so.
void store_size_temp_file(int32_t file_kb) {
    static const uint8_t last_byte = 0;
    uint32_t position;
    uint16_t written = 0;
    bool sized =
        dos_seek_file(track_store.temp_handle, DOS_SEEK_START,
                      file_kb * 1024 - 1, &position) != 0 &&
        dos_write_file(track_store.temp_handle, &last_byte, 1, &written) != 0 &&
        written == 1;
    // A failed close leaves no usable handle either.
    bool closed = dos_close_file(track_store.temp_handle) != 0;
    track_store.temp_handle = STORE_NO_FILE;
    if (!sized || !closed) {
        fatal_naming("Out of disk space in temporary file",
                     track_store.temp_name);
    }
}

// Returns 1 when the slot's place in the file is reached.
int store_seek_slot(const TrackSlot &slot) {
    uint32_t position;
    return dos_seek_file(track_store.temp_handle, DOS_SEEK_START,
                         static_cast<int32_t>(slot.location), &position);
}

} // namespace

void set_temp_dir(const char *dir) {
    // An empty directory is the current one.
    const char *value = dir == nullptr || *dir == '\0' ? ".\\" : dir;
    size_t length = std::strlen(value);
    size_t stored = length + (value[length - 1] != '\\' ? 1 : 0);
    if (stored > STORE_TEMP_DIR_MAX) {
        fatal_naming("Temporary directory name too long:", value);
    }
    std::memcpy(track_store.temp_dir, value, length);
    track_store.temp_dir[length] = '\\';
    track_store.temp_dir[stored] = '\0';
}

// Returns file_kb: the bytes of all remaining slots rounded up to whole KB.
int32_t store_file_tier(int16_t slot_count, uint16_t slot_bytes) {
    if (track_store.temp_dir[0] == '\0') {
        const char *dir = store_environment("TEMP");
        if (dir == nullptr) {
            dir = store_environment("TMP");
        }
        set_temp_dir(dir != nullptr ? dir : "C:\\");
    }
    store_create_temp_file();
    uint32_t file_slots =
        static_cast<uint32_t>(slot_count - track_store.slots_used);
    auto file_kb =
        static_cast<int32_t>((file_slots * slot_bytes + 1023) / 1024);
    store_size_temp_file(file_kb);

    uint16_t handle;
    if (dos_open_file(track_store.temp_name, DOS_ACCESS_READ_WRITE, &handle) ==
        0) {
        fatal_naming("Couldn't open temporary file", track_store.temp_name);
    }
    track_store.temp_handle = handle;
    store_append_slots(SLOT_FILE, file_slots, slot_bytes);
    return file_kb;
}

void store_file_put(const TrackSlot &slot, const void *buffer) {
    uint16_t written = 0;
    if (store_seek_slot(slot) == 0 ||
        dos_write_file(track_store.temp_handle, buffer, track_store.slot_size,
                       &written) == 0 ||
        written != track_store.slot_size) {
        fatal_naming("Error writing to temporary file", track_store.temp_name);
    }
}

void store_file_get(const TrackSlot &slot, void *buffer) {
    uint16_t read = 0;
    if (store_seek_slot(slot) == 0 ||
        dos_read_file(track_store.temp_handle, buffer, track_store.slot_size,
                      &read) == 0 ||
        read != track_store.slot_size) {
        fatal_naming("Error reading from temporary file",
                     track_store.temp_name);
    }
}

// The name is forgotten once the file is deleted, so that a later release
// cannot delete a file that someone else has since made under that name.
void store_file_release() {
    if (track_store.temp_handle != STORE_NO_FILE) {
        dos_close_file(track_store.temp_handle);
        track_store.temp_handle = STORE_NO_FILE;
    }
    if (track_store.temp_name[0] != '\0') {
        dos_delete_file(track_store.temp_name);
        track_store.temp_name[0] = '\0';
    }
}
