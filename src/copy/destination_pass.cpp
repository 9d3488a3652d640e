// The destination pass: asks for each destination diskette, decides whether
// it is formatted or checked against the source's geometry, and writes every
// stored track to it as the track results steer. What the pass works with
// (the store, the transfer buffer, the drive's saved parameters) belongs to
// the copy cycle, which gives it back.
#include "copy/copy.h"
#include "copy/losses.h"
#include "copy/pass_common.h"
#include "disk/disk.h"
#include "disk/track.h"
#include "dos/dos.h"
#include "frontend/console.h"
#include "frontend/options.h"
#include "store/store.h"

static void prompt_for_destination(uint16_t drive, int16_t copy_index,
                                   bool other_diskette) {
    std::printf("\n\nInsert %sdestination diskette ",
                other_diskette ? "other " : "");
    if (options.copies > 1) {
        std::printf("%d ", copy_index + 1);
    }
    std::printf("in drive %c: and press Return", drive_letter(drive));
    show_now();
    if (options.beep_enabled == 1) {
        beep();
    }
    wait_for_return();
}

// The format of a diskette of `bpb` as the messages name it; the sector
// size only where it is not 512 bytes.
static void describe_format(char (&text)[96], const Bpb &bpb) {
    unsigned long kilobytes = static_cast<unsigned long>(bpb.total_sectors) *
                              bpb.bytes_per_sector / 1024;
    unsigned per_cylinder =
        static_cast<unsigned>(bpb.sectors_per_track) * bpb.heads;
    unsigned cylinders =
        per_cylinder == 0 ? 0 : bpb.total_sectors / per_cylinder;
    char sector_size[32] = "";
    if (bpb.bytes_per_sector != 512) {
        std::snprintf(sector_size, sizeof sector_size, " of %u bytes",
                      static_cast<unsigned>(bpb.bytes_per_sector));
    }
    std::snprintf(text, sizeof text,
                  "%lu KB (%u cylinders, %u heads, %u sectors%s a track)",
                  kilobytes, cylinders, static_cast<unsigned>(bpb.heads),
                  static_cast<unsigned>(bpb.sectors_per_track), sector_size);
}

// A formatted destination of another geometry: the message as it stands,
// then both formats and the way to copy onto it anyway; a fixed disk is
// never written, with -f neither.
[[noreturn]] static void refuse_other_format(const Bpb &source,
                                             const Bpb &destination,
                                             uint16_t device_attributes) {
    char source_format[96];
    char destination_format[96];
    describe_format(source_format, source);
    if ((device_attributes & DEVICE_NOT_REMOVABLE) != 0) {
        fatal_error("Incompatible diskette types\nThe source diskette is %s, "
                    "the destination a fixed disk, which is never written",
                    source_format);
    }
    describe_format(destination_format, destination);
    fatal_error("Incompatible diskette types\nThe source diskette is %s, the "
                "destination %s; -f formats the destination in the source's "
                "format",
                source_format, destination_format);
}

// Decides for the diskette now in the drive whether it is formatted.
// Returns 1 when it is to be formatted (the source's layout is then
// installed), 0 when it is to be written as it is (its geometry matched).
// A diskette that DOS cannot read as a DOS medium is formatted unasked.
static int prepare_destination(uint16_t drive, int formatting) {
    CopyState &state = copy_state;
    if (!formatting) {
        uint8_t device_type;        // not looked at
        uint16_t device_attributes; // named when the geometry differs
        uint16_t cylinders;         // the source's count is the one used
        if (get_disk_info(drive, &state.dst_bpb, &device_type,
                          &device_attributes, &cylinders)) {
            const Bpb &src = state.src_bpb;
            const Bpb &dst = state.dst_bpb;
            if (dst.bytes_per_sector != src.bytes_per_sector ||
                dst.total_sectors != src.total_sectors ||
                dst.sectors_per_track != src.sectors_per_track) {
                refuse_other_format(src, dst, device_attributes);
            }
            return 0;
        }
    }
    uint16_t error = formatting ? 0 : disk_info_error();
    if (error != 0 && error != DOS_ERROR_UNKNOWN_MEDIA &&
        error != DOS_ERROR_GENERAL_FAILURE) {
        fatal_error("Couldn't get destination disk info");
    }
    set_drive_params(drive, &state.media_params);
    return 1;
}

// Formats (when asked), writes and verifies (when enabled) one track until
// the result is anything but TRACK_REWRITE. Returns TRACK_OK, TRACK_SKIP or
// TRACK_REWRITE_DISK; after TRACK_SKIP `*lost_as` says what the track lacks
// (LOST_NOT_WRITTEN or LOST_NOT_VERIFIED).
static int16_t write_one_track(uint16_t drive, uint16_t cylinder, uint16_t head,
                               int formatting, uint8_t *lost_as) {
    CopyState &state = copy_state;
    int16_t result;
    do {
        *lost_as = LOST_NOT_WRITTEN;
        std::printf("\r%s%strack %2d, head %d",
                    formatting ? "Formatting/writing " : "Writing ",
                    options.verify_enabled == 1 ? "and verifying " : "",
                    cylinder, head);
        show_now();
        result = formatting ? format_track(drive, head, cylinder) : TRACK_OK;
        if (result == TRACK_OK) {
            result = write_track(drive, head, cylinder, 0,
                                 state.src_bpb.sectors_per_track,
                                 state.transfer_buffer);
            if (result == TRACK_OK && options.verify_enabled == 1) {
                *lost_as = LOST_NOT_VERIFIED;
                result = verify_track(drive, head, cylinder);
            }
        }
    } while (result == TRACK_REWRITE);
    return result;
}

// Writes the whole store to the diskette in the drive, from slot 0.
// Returns TRACK_REWRITE_DISK when the user asked to start the diskette
// over, else the result of the last track (TRACK_OK or TRACK_SKIP).
static int16_t write_diskette(uint16_t drive, int formatting) {
    CopyState &state = copy_state;
    int16_t slot = 0;
    int16_t result = TRACK_OK;
    losses_clear(&loss_record.copy);
    for (uint16_t cylinder = 0; cylinder < state.src_cylinders; ++cylinder) {
        for (uint16_t head = 0; head < state.src_bpb.heads; ++head) {
            store_get(slot, state.transfer_buffer);
            uint8_t lost_as = 0;
            result =
                write_one_track(drive, cylinder, head, formatting, &lost_as);
            if (result == TRACK_REWRITE_DISK) {
                return result;
            }
            if (result == TRACK_SKIP) {
                losses_note_whole_track(&loss_record.copy, slot, lost_as);
            }
            ++slot;
        }
    }
    return result;
}

void write_destinations(uint16_t drive) {
    for (int16_t copy_index = 0; copy_index < options.copies;) {
        bool other_diskette = false;
        for (;;) {
            prompt_for_destination(drive, copy_index, other_diskette);
            int formatting = prepare_destination(drive, options.format_enabled);
            if (write_diskette(drive, formatting) != TRACK_REWRITE_DISK) {
                report_copy_losses(static_cast<int16_t>(copy_index + 1));
                break;
            }
            // Started over: the same copy, on another diskette.
            other_diskette = true;
        }
        ++copy_index;
    }

    std::printf("\n");
    show_now();
    if (options.beep_enabled == 1) {
        beep();
    }
}
