// The overflow tiers of the track store, as the core calls them: extended
// memory and the temporary file, each with its step of store_create, its
// transfers and its part of the release.
#pragma once

#include <cstdint>

#include "store/store.h"

// Each tier appends its slots to track_store from slots_used on and returns
// its figure for the summary line, in KB. Failures are fatal.
int32_t store_xms_tier(int16_t slot_count, uint16_t slot_bytes);
int32_t store_file_tier(int16_t slot_count, uint16_t slot_bytes);
// Appends `count` slots of `kind` to track_store, at the byte offsets 0,
// `slot_bytes`, ... of the tier's block or file.
void store_append_slots(int16_t kind, uint32_t count, uint16_t slot_bytes);

void store_xms_put(const TrackSlot &slot, const void *buffer);
void store_xms_get(const TrackSlot &slot, void *buffer);
void store_file_put(const TrackSlot &slot, const void *buffer);
void store_file_get(const TrackSlot &slot, void *buffer);

// Gives back the extended-memory block, then closes and deletes the file.
void store_xms_release();
void store_file_release();
