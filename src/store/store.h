// The track store: one fixed-size slot per track in conventional memory,
// one extended-memory block and a temporary file, tried in that order.
#pragma once

#include <cstdint>

constexpr int16_t SLOT_MEMORY = 0;
constexpr int16_t SLOT_XMS = 1;
constexpr int16_t SLOT_FILE = 2;
constexpr int16_t STORE_MAX_SLOTS = 700;
constexpr uint16_t STORE_NO_FILE = 0xFFFF; // temp_handle when closed
constexpr int STORE_NAME_BYTES = 80;

struct TrackSlot {
    int16_t kind;
    uint32_t location; // real-mode address, or byte offset in XMS/file
};

struct TrackStore {
    TrackSlot slots[STORE_MAX_SLOTS];
    int16_t slots_used;
    uint16_t slot_size;
    uint16_t xms_handle;
    uint16_t temp_handle;
    char temp_name[STORE_NAME_BYTES];
    char temp_dir[STORE_NAME_BYTES];
};

extern TrackStore track_store;

// The store's operations return nothing: each does its work or ends the
// program through fatal_error, since a track that cannot be kept or given
// back would make a wrong copy.

// Gives up any earlier store, then takes `slot_count` slots of `slot_bytes`
// bytes from conventional memory while it lasts, then from one
// extended-memory block, then from the temporary file, and prints the
// summary line of what it took. Fatal "Too many memory blocks needed" for
// more than STORE_MAX_SLOTS slots, "Track size of %u bytes not supported"
// for 0 or more than 32767 bytes, and the tiers' messages. From its first
// call on, store_release runs at exit and on_ctrl_c is the Ctrl-C handler.
void store_create(int16_t slot_count, uint16_t slot_bytes);
// Copies one slot's bytes from `buffer` into slot `index` / from the slot
// into `buffer`; a buffer for an extended-memory slot must lie in the
// arena. A failed transfer is fatal.
void store_put(int16_t index, const void *buffer);
void store_get(int16_t index, void *buffer);
// Gives back every block, the extended-memory block and the temporary file
// (closed and deleted). Idempotent, and safe to run again from a Ctrl-C
// noticed inside it.
void store_release();
// The Ctrl-C handler: says "Ctrl-C detected", releases the store and
// returns 0, which ends the program at once with status 0.
int on_ctrl_c();
// Sets the directory of the temporary file (an empty or null one is the
// current directory); a name too long for the file's name is fatal.
void set_temp_dir(const char *dir);
