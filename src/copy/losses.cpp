// The record of what the passes gave up, and the second reading of a source
// track that the user skipped: one failed sector costs that sector alone.
#include "copy/losses.h"

#include "copy/copy.h"
#include "disk/track.h"

LossRecord loss_record;

void losses_clear(PassLosses *pass) {
    for (int16_t slot = 0; slot < STORE_MAX_SLOTS; ++slot) {
        pass->sectors[slot] = 0;
        pass->reason[slot] = 0;
    }
    pass->tracks = 0;
}

void losses_note(PassLosses *pass, int16_t slot, uint64_t sectors,
                 uint8_t reason) {
    if (slot < 0 || slot >= STORE_MAX_SLOTS) {
        return; // the store holds no more slots than these
    }
    bool was_lost = pass->reason[slot] != 0;
    bool lost = sectors != 0 && reason != 0;
    pass->sectors[slot] = lost ? sectors : 0;
    pass->reason[slot] = lost ? reason : 0;
    pass->tracks = static_cast<int16_t>(pass->tracks + (lost ? 1 : 0) -
                                        (was_lost ? 1 : 0));
}

uint64_t losses_whole_track() {
    uint16_t sectors = copy_state.src_bpb.sectors_per_track;
    return sectors >= 64 ? ~uint64_t{0} : (uint64_t{1} << sectors) - 1;
}

void losses_note_whole_track(PassLosses *pass, int16_t slot, uint8_t reason) {
    losses_note(pass, slot, losses_whole_track(), reason);
}

void salvage_source_track(uint16_t drive, uint16_t cylinder, uint16_t head,
                          int16_t slot) {
    const CopyState &state = copy_state;
    uint64_t unreadable = read_track_sectors(
        drive, head, cylinder, state.src_bpb.sectors_per_track,
        state.src_bpb.bytes_per_sector, state.transfer_buffer);
    losses_note(&loss_record.source, slot, unreadable, LOST_UNREADABLE);
}
