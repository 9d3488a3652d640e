// The track store core: the slot table, the conventional-memory tier, the
// dispatch of transfers by slot kind, the summary line, release and the
// Ctrl-C handler. The overflow tiers are in store_xms.cpp and store_file.cpp.
#include "store/store.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "frontend/console.h"
#include "frontend/shown_input.h"
#include "store/store_tiers.h"

TrackStore track_store = {{}, 0, 0, 0, STORE_NO_FILE, "", ""};

namespace {

constexpr uint16_t STORE_MAX_SLOT_BYTES = 32767;

bool release_registered = false;

// Release must be in place before the first store takes anything, so that
// a fatal error or Ctrl-C inside that very store_create gives back what it
// took. Registered once: release is idempotent and exit handlers are few.
void store_register_release() {
    if (!release_registered) {
        if (dos_atexit(store_release) == 0) {
            fatal_error("Couldn't register the release of the track store");
        }
        release_registered = true;
    }
    dos_set_ctrl_c_handler(on_ctrl_c);
}

void store_memory_tier(int16_t slot_count, uint16_t slot_bytes) {
    while (track_store.slots_used < slot_count) {
        void *block = dos_alloc(slot_bytes);
        if (block == nullptr) {
            return;
        }
        TrackSlot &slot = track_store.slots[track_store.slots_used];
        slot.kind = SLOT_MEMORY;
        slot.location = dos_real_address(block);
        ++track_store.slots_used;
    }
}

void store_print_summary(int32_t conventional_kb, int32_t extended_kb,
                         int32_t file_kb) {
    std::printf("using %ld kb of conventional ",
                static_cast<long>(conventional_kb));
    if (extended_kb != 0) {
        std::printf("and %ld kb of extended ", static_cast<long>(extended_kb));
    }
    std::fputs("memory", stdout);
    if (file_kb != 0) {
        std::fputs(extended_kb != 0 ? ",\n" : ", ", stdout);
        ShownInput shown;
        std::printf("and %ld kb in file %s\n", static_cast<long>(file_kb),
                    shown_input(shown, track_store.temp_name));
    } else {
        std::fputs("\n", stdout);
    }
}

} // namespace

void store_append_slots(int16_t kind, uint32_t count, uint16_t slot_bytes) {
    for (uint32_t k = 0; k < count; ++k) {
        TrackSlot &slot = track_store.slots[track_store.slots_used];
        slot.kind = kind;
        slot.location = k * slot_bytes;
        ++track_store.slots_used;
    }
}

void store_create(int16_t slot_count, uint16_t slot_bytes) {
    if (slot_count > STORE_MAX_SLOTS) {
        fatal_error("Too many memory blocks needed");
    }
    if (slot_bytes == 0 || slot_bytes > STORE_MAX_SLOT_BYTES) {
        fatal_error("Track size of %u bytes not supported",
                    static_cast<unsigned>(slot_bytes));
    }
    store_register_release();
    store_release();
    track_store.slot_size = slot_bytes;

    store_memory_tier(slot_count, slot_bytes);
    int32_t conventional_kb = static_cast<int32_t>(
        static_cast<uint32_t>(slot_bytes) *
        static_cast<uint32_t>(track_store.slots_used) / 1024);
    int32_t extended_kb = 0;
    if (track_store.slots_used < slot_count) {
        extended_kb = store_xms_tier(slot_count, slot_bytes);
    }
    int32_t file_kb = 0;
    if (track_store.slots_used < slot_count) {
        file_kb = store_file_tier(slot_count, slot_bytes);
    }
    store_print_summary(conventional_kb, extended_kb, file_kb);
}

void store_put(int16_t index, const void *buffer) {
    const TrackSlot &slot = track_store.slots[index];
    if (slot.kind == SLOT_MEMORY) {
        std::memcpy(dos_pointer(slot.location), buffer, track_store.slot_size);
    } else if (slot.kind == SLOT_XMS) {
        store_xms_put(slot, buffer);
    } else {
        store_file_put(slot, buffer);
    }
}

void store_get(int16_t index, void *buffer) {
    const TrackSlot &slot = track_store.slots[index];
    if (slot.kind == SLOT_MEMORY) {
        std::memcpy(buffer, dos_pointer(slot.location), track_store.slot_size);
    } else if (slot.kind == SLOT_XMS) {
        store_xms_get(slot, buffer);
    } else {
        store_file_get(slot, buffer);
    }
}

// Each slot leaves the table before its block is freed: a Ctrl-C noticed
// inside a free runs this release again, and must not free a block twice.
void store_release() {
    while (track_store.slots_used > 0) {
        --track_store.slots_used;
        const TrackSlot &slot = track_store.slots[track_store.slots_used];
        if (slot.kind == SLOT_MEMORY) {
            dos_free(dos_pointer(slot.location));
        }
    }
    store_xms_release();
    store_file_release();
}

int on_ctrl_c() {
    std::fputs("\n\nCtrl-C detected\n", stderr);
    store_release();
    return 0;
}
