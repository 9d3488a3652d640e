// What the passes of a copy cycle gave up, sector by sector: the sectors of
// the source that did not read (zeros in every copy) and, for the copy now
// being written, the tracks given up at its format, write or verify. The
// passes note it here; the reports on standard output and the map of the
// source in GNU ddrescue's mapfile format are made from it.
#pragma once

#include <cstdint>

#include "store/store.h"

// Why a track's sectors are lost (0: nothing lost).
constexpr uint8_t LOST_UNREADABLE = 1;   // the source's sectors did not read
constexpr uint8_t LOST_NOT_WRITTEN = 2;  // a copy's format or write given up
constexpr uint8_t LOST_NOT_VERIFIED = 3; // a copy's verify given up

// One pass's losses: bit i of `sectors[slot]` is sector i + 1 of the track
// in that slot, `reason[slot]` why they are lost.
struct PassLosses {
    uint64_t sectors[STORE_MAX_SLOTS];
    uint8_t reason[STORE_MAX_SLOTS];
    int16_t tracks; // tracks with a loss
};

struct LossRecord {
    PassLosses source;
    PassLosses copy;
    int16_t source_maps; // source maps written this run, for their names
};

extern LossRecord loss_record;

// Forgets a pass's losses: at the start of the source pass and of every
// destination diskette, started over ones included.
void losses_clear(PassLosses *pass);
// Notes `sectors` of `slot` as lost for `reason`, in place of what was
// noted there before.
void losses_note(PassLosses *pass, int16_t slot, uint64_t sectors,
                 uint8_t reason);
// Notes every sector of the track at `slot` as lost for `reason`.
void losses_note_whole_track(PassLosses *pass, int16_t slot, uint8_t reason);
// The bits of every sector of a track of the source's geometry.
uint64_t losses_whole_track();

// The track at `slot` that the user gave up: read again sector by sector,
// every sector that reads kept in the transfer buffer, the others zeros and
// noted as the source's losses.
void salvage_source_track(uint16_t drive, uint16_t cylinder, uint16_t head,
                          int16_t slot);

// Before the next prompt, on standard output: what the source pass could
// not read, with a map of the diskette, and where the map of the source
// went when FLOPDUP_MAPFILE asks for one. Nothing when nothing was lost and
// no map is asked for.
void report_source_losses();
// The same for the copy just written, numbered `copy_number` from 1; its
// map counts the source's losses too. Nothing when the copy lost nothing.
void report_copy_losses(int16_t copy_number);
