// The source pass's map in GNU ddrescue's mapfile format, and the setting
// FLOPDUP_MAPFILE that asks for it. The map is made from the record of the
// source's losses: the tracks in the order the pass visits them are the
// medium's bytes in order, so sector i of the track in slot s starts at
// byte (s * sectors per track + i) * bytes per sector.
#include "copy/mapfile.h"

#include <cstdio>
#include <cstring>

#include "copy/copy.h"
#include "copy/losses.h"
#include "copy/pass_common.h"
#include "dos/dos.h"
#include "frontend/shown_input.h"
#include "frontend/version.h"

constexpr int MAP_NAME_BYTES = 1024;
constexpr int MAP_BUFFER_BYTES = 4096;
// Temporary names tried beside the map: NAME.new, NAME.new2 ... NAME.new9.
constexpr int MAP_TEMP_TRIES = 9;

// What is written to the map file, gathered into whole buffers.
struct MapWriter {
    uint16_t handle;
    int used;
    uint16_t error; // the DOS error of the first failed write; the rest
                    // is not tried
    char buffer[MAP_BUFFER_BYTES];
};

static MapWriter map_writer;

static void map_flush() {
    MapWriter &writer = map_writer;
    if (writer.error != 0 || writer.used == 0) {
        return;
    }
    uint16_t done = 0;
    if (!dos_write_file(writer.handle, writer.buffer,
                        static_cast<uint16_t>(writer.used), &done)) {
        writer.error = dos_get_extended_error();
    } else if (done != writer.used) {
        writer.error = DOS_ERROR_HANDLE_DISK_FULL;
    }
    writer.used = 0;
}

static void map_text(const char *text) {
    MapWriter &writer = map_writer;
    int length = static_cast<int>(std::strlen(text));
    if (writer.used + length > MAP_BUFFER_BYTES) {
        map_flush();
    }
    std::memcpy(writer.buffer + writer.used, text, static_cast<size_t>(length));
    writer.used += length;
}

// One block: its position and size in bytes, in hexadecimal as ddrescue
// writes them, and its status.
static void map_block(unsigned long long position, unsigned long long size,
                      char status) {
    char line[64];
    std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  %c\n", position, size,
                  status);
    map_text(line);
}

// Whether sector `index` of the medium read, as the source's record says.
static int sector_read(uint32_t index) {
    uint16_t sectors = copy_state.src_bpb.sectors_per_track;
    uint32_t slot = index / sectors;
    if (slot >= static_cast<uint32_t>(STORE_MAX_SLOTS)) {
        return 1;
    }
    return (loss_record.source.sectors[slot] >> (index % sectors) & 1) == 0;
}

// The status line and one block line per run of sectors of one status.
static void map_body() {
    const CopyState &state = copy_state;
    uint32_t sectors = uint32_t{state.src_cylinders} * state.src_bpb.heads *
                       state.src_bpb.sectors_per_track;
    unsigned long long bytes = state.src_bpb.bytes_per_sector;
    char header[160];
    std::snprintf(header, sizeof header,
                  "# Mapfile. Created by FLOPDUP %s, the source pass of a "
                  "diskette copy\n"
                  "# current_pos  current_status  current_pass\n",
                  FLOPDUP_VERSION);
    map_text(header);
    // Finished, at position 0, after the first pass.
    map_text("0x00000000     +               1\n");
    map_text("#      pos        size  status\n");
    uint32_t start = 0;
    while (start < sectors) {
        int read = sector_read(start);
        uint32_t end = start + 1;
        while (end < sectors && sector_read(end) == read) {
            ++end;
        }
        map_block(start * bytes, (end - start) * bytes, read ? '+' : '-');
        start = end;
    }
}

// Creates a temporary file beside `name`, its name in `temp`. Returns 1, or
// 0 with the DOS error of the last try.
static int create_temp(const char *name, char (&temp)[MAP_NAME_BYTES + 8]) {
    for (int attempt = 1; attempt <= MAP_TEMP_TRIES; ++attempt) {
        if (attempt == 1) {
            std::snprintf(temp, sizeof temp, "%s.new", name);
        } else {
            std::snprintf(temp, sizeof temp, "%s.new%d", name, attempt);
        }
        if (dos_create_file(temp, 0, &map_writer.handle)) {
            return 1;
        }
        if (dos_get_extended_error() != DOS_ERROR_FILE_EXISTS) {
            return 0;
        }
    }
    return 0;
}

int mapfile_write(const char *name, uint16_t *error_out) {
    *error_out = 0;
    if (std::strlen(name) >= static_cast<size_t>(MAP_NAME_BYTES)) {
        *error_out = DOS_ERROR_PATH_NOT_FOUND;
        return 0;
    }
    char temp[MAP_NAME_BYTES + 8];
    if (!create_temp(name, temp)) {
        *error_out = dos_get_extended_error();
        return 0;
    }
    MapWriter &writer = map_writer;
    writer.used = 0;
    writer.error = 0;
    map_body();
    map_flush();
    // The first failure is what the caller is told.
    uint16_t error = writer.error;
    if (error == 0 && !dos_commit_file(writer.handle)) {
        error = dos_get_extended_error();
    }
    if (!dos_close_file(writer.handle) && error == 0) {
        error = dos_get_extended_error();
    }
    if (error == 0 && !dos_rename_file(temp, name)) {
        error = dos_get_extended_error();
    }
    if (error != 0) {
        dos_delete_file(temp);
        *error_out = error;
        return 0;
    }
    return 1;
}

// Words for the DOS errors a map file meets.
static const char *error_text(uint16_t error) {
    switch (error) {
    case DOS_ERROR_FILE_NOT_FOUND:
    case DOS_ERROR_PATH_NOT_FOUND:
        return "no such directory";
    case DOS_ERROR_ACCESS_DENIED:
        return "access denied";
    case DOS_ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files";
    case DOS_ERROR_WRITE_PROTECT:
        return "write protected";
    case DOS_ERROR_NOT_READY:
        return "drive not ready";
    case DOS_ERROR_HANDLE_DISK_FULL:
        return "disk full";
    case DOS_ERROR_FILE_EXISTS:
        return "temporary names taken";
    default:
        return "failed";
    }
}

// A map that could not be written, on standard error; the run goes on.
static void say_failure(const char *name, uint16_t error) {
    ShownInput shown;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "\nFLOPDUP: Couldn't write the map of the source to %s: %s "
                 "(DOS error %u)\n",
                 shown_input(shown, name), error_text(error), error);
}

void mapfile_write_and_say(const char *name) {
    uint16_t error = 0;
    if (!mapfile_write(name, &error)) {
        say_failure(name, error);
        return;
    }
    ShownInput shown;
    std::printf("\nMap of the source written to %s", shown_input(shown, name));
    show_now();
}

void mapfile_after_source_pass() {
    const char *setting = dos_getenv("FLOPDUP_MAPFILE");
    if (setting == nullptr) {
        return;
    }
    int16_t cycle = ++loss_record.source_maps;
    if (*setting == '\0') {
        std::fflush(stdout);
        std::fprintf(stderr,
                     "\nFLOPDUP: FLOPDUP_MAPFILE is empty: no map of the "
                     "source written\n");
        return;
    }
    char name[MAP_NAME_BYTES];
    int length =
        cycle == 1 ? std::snprintf(name, sizeof name, "%s", setting)
                   : std::snprintf(name, sizeof name, "%s.%d", setting, cycle);
    if (length < 0 || length >= MAP_NAME_BYTES) {
        say_failure(setting, DOS_ERROR_PATH_NOT_FOUND);
        return;
    }
    mapfile_write_and_say(name);
}
