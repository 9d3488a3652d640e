// The source pass: prompts for the source diskette, examines it and refuses
// what cannot be copied whole, and reads every track into the store that
// the copy cycle has taken.
#include "copy/copy.h"
#include "copy/losses.h"
#include "copy/pass_common.h"
#include "disk/disk.h"
#include "disk/track.h"
#include "dos/dos.h"
#include "frontend/console.h"
#include "frontend/options.h"
#include "store/store.h"

// The store keeps slot sizes as signed 16-bit values.
constexpr uint32_t COPY_MAX_TRACK_BYTES = 32767;

// Refuses a geometry that the passes cannot copy whole, before anything is
// allocated or written. The buffer and every slot must hold a whole track as
// read_track transfers it, which the 16-bit track size could otherwise
// truncate, and the store takes slots of 1 to 32767 bytes. The passes visit
// whole cylinders only, so sectors past the last whole cylinder would reach
// no destination: such a diskette, and one that reports no sectors at all,
// is refused rather than copied in part. (get_disk_info already refuses 0
// or more than 64 sectors per track and 0 heads.)
static void check_geometry(const Bpb &bpb) {
    if (bpb.bytes_per_sector == 0) {
        fatal_error("Source diskette reports sectors of 0 bytes");
    }
    uint32_t bytes = uint32_t{bpb.bytes_per_sector} * bpb.sectors_per_track;
    if (bytes > COPY_MAX_TRACK_BYTES) {
        fatal_error("Cannot copy tracks of %lu bytes (at most %lu)",
                    static_cast<unsigned long>(bytes),
                    static_cast<unsigned long>(COPY_MAX_TRACK_BYTES));
    }
    if (bpb.total_sectors == 0) {
        fatal_error("Source diskette reports 0 sectors");
    }
    uint32_t cylinder_sectors = uint32_t{bpb.sectors_per_track} * bpb.heads;
    if (bpb.total_sectors % cylinder_sectors != 0) {
        fatal_error("Cannot copy %u sectors: not a whole number of cylinders "
                    "of %u heads * %u sectors",
                    bpb.total_sectors, bpb.heads, bpb.sectors_per_track);
    }
}

// Reads every track, cylinder by cylinder and head by head, into
// consecutive slots; of a skipped track, what reads sector by sector is
// stored and the rest as zeros.
static void read_all_tracks(uint16_t drive) {
    CopyState &state = copy_state;
    losses_clear(&loss_record.source);
    int16_t slot = 0;
    for (uint16_t cylinder = 0; cylinder < state.src_cylinders; ++cylinder) {
        for (uint16_t head = 0; head < state.src_bpb.heads; ++head) {
            int16_t result;
            do {
                std::printf("\rReading track %2d, head %d", cylinder, head);
                show_now();
                result = read_track(drive, head, cylinder, 0,
                                    state.src_bpb.sectors_per_track,
                                    state.transfer_buffer);
            } while (result == TRACK_REREAD);
            if (result == TRACK_SKIP) {
                salvage_source_track(drive, cylinder, head, slot);
            }
            store_put(slot, state.transfer_buffer);
            ++slot;
        }
    }
}

void prompt_for_source(uint16_t drive) {
    std::printf("Insert source diskette in drive %c: and press Return",
                drive_letter(drive));
    show_now();
    wait_for_return();
}

void examine_source(uint16_t drive) {
    CopyState &state = copy_state;
    uint8_t device_type; // not looked at
    if (!get_disk_info(drive, &state.src_bpb, &device_type,
                       &state.src_device_attributes, &state.src_cylinders)) {
        fatal_error("Couldn't get source disk info");
    }
    if (state.src_device_attributes & DEVICE_NOT_REMOVABLE) {
        fatal_error("Cannot copy fixed disk");
    }
    check_geometry(state.src_bpb);

    std::printf("\nCopying %u tracks * %u heads, %u sectors pr track\n",
                state.src_cylinders, state.src_bpb.heads,
                state.src_bpb.sectors_per_track);
    state.track_count = static_cast<uint16_t>(state.src_bpb.total_sectors /
                                              state.src_bpb.sectors_per_track);
    state.track_bytes = static_cast<uint16_t>(state.src_bpb.bytes_per_sector *
                                              state.src_bpb.sectors_per_track);
}

void read_source(uint16_t drive) {
    CopyState &state = copy_state;
    if (options.copies > 1) {
        std::printf("Making %d copies of the diskette\n", options.copies);
    }
    std::printf("\n");

    // The diskette was examined a moment ago; one that cannot be examined
    // now has gone, and its layout must not be installed from a block the
    // refused request left behind.
    if (!get_media_params(drive, &state.media_params)) {
        fatal_error("Couldn't get source disk info");
    }
    set_drive_params(drive, &state.media_params);
    read_all_tracks(drive);
    report_source_losses();
}
