// The extended-memory tier of the track store: one XMS block sized to the
// slots it takes, the moves of SLOT_XMS slots and the block's release.
#include <algorithm>

#include "dos/dos.h"
#include "frontend/console.h"
#include "store/store_tiers.h"
#include "xms/xms.h"

// Returns extended_kb: the KB of the block, the taken slots' bytes rounded
// up. The block is allocated even when no slot fits in it (0 KB).
int32_t store_xms_tier(int16_t slot_count, uint16_t slot_bytes) {
    // XMS moves whole words, so odd-sized slots could never be moved;
    // such a store keeps its overflow in the file.
    if ((slot_bytes & 1) != 0 || xms_init() != XMS_OK) {
        return 0;
    }
    uint32_t free_kb = xms_query_free();
    uint32_t fit = free_kb * 1024 / slot_bytes;
    uint32_t needed =
        static_cast<uint32_t>(slot_count - track_store.slots_used);
    uint32_t taken = std::min(fit, needed);
    auto extended_kb = static_cast<int32_t>((taken * slot_bytes + 1023) / 1024);
    uint16_t handle = xms_alloc(static_cast<uint16_t>(extended_kb));
    if (handle == 0) {
        fatal_error("Couldn't allocate %ld kb of Extended Memory",
                    static_cast<long>(extended_kb));
    }
    track_store.xms_handle = handle;
    store_append_slots(SLOT_XMS, taken, slot_bytes);
    return extended_kb;
}

// A failed move would leave a wrong track behind without a word, so it is
// fatal. The caller's buffer must lie in conventional memory (the arena).
void store_xms_put(const TrackSlot &slot, const void *buffer) {
    if (xms_move_to_emb(track_store.xms_handle, slot.location,
                        dos_real_address(buffer), track_store.slot_size) != 0) {
        fatal_error("Error writing to Extended Memory");
    }
}

void store_xms_get(const TrackSlot &slot, void *buffer) {
    if (xms_move_from_emb(track_store.xms_handle, slot.location,
                          dos_real_address(buffer),
                          track_store.slot_size) != 0) {
        fatal_error("Error reading from Extended Memory");
    }
}

// The handle is cleared only after the free: a Ctrl-C noticed inside the
// free runs the release again, which must still find the block.
void store_xms_release() {
    if (track_store.xms_handle != 0) {
        xms_free(track_store.xms_handle);
        track_store.xms_handle = 0;
    }
}
