// The track store: one fixed-size slot per track in conventional memory,
// one extended-memory block and a temporary file, tried in that order.
#pragma once

#include <cstdint>

constexpr int16_t SLOT_MEMORY = 0;
constexpr int16_t SLOT_XMS = 1;
constexpr int16_t SLOT_FILE = 2;
constexpr int16_t STORE_MAX_SLOTS = 700;
constexpr uint16_t STORE_NO_FILE = 0xFFFF;  // temp_handle when closed
constexpr int STORE_NAME_BYTES = 80;

struct TrackSlot {
    int16_t kind;
    uint32_t location;  // real-mode address, or byte offset in XMS/file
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

void store_create(int16_t slot_count, uint16_t slot_bytes);
void store_put(int16_t index, const void* buffer);
void store_get(int16_t index, void* buffer);
void store_release();
int on_ctrl_c();
void set_temp_dir(const char* dir);
