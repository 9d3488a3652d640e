// Track read, write, verify and format through the generic IOCTL, with the
// user's recovery decisions and the wait for a write-protected diskette.
#include "disk/track.h"

#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/dos_structs.h"
#include "frontend/console.h"

// Each operation on a track fills a request block, sends it to DOS through dos_generic_ioctl and
// returns TRACK_OK when DOS accepts it. When a whole-track request fails, the user is asked what
// to do and the answer goes back as a TRACK_ code, so repeating or skipping the track is left to
// the caller. Writing and formatting first wait and try again for as long as the failure is write
// protection. Reading sector by sector asks nothing and reports its failures as a bit mask.
static const char *const REWRITE_QUESTION =
    "Abort, Rewrite track, rewrite Disk or Skip?";

static TrackIoBlock make_io_block(uint16_t head, uint16_t cylinder,
                                  uint16_t first_sector, uint16_t sector_count,
                                  void *buffer) {
    // The braces zero the whole block, so a field not set below never reaches DOS with stale stack
    // contents.
    TrackIoBlock block{};
    block.special_functions = 0;
    block.head = head;
    block.cylinder = cylinder;
    block.first_sector = first_sector;
    block.sector_count = sector_count;
    block.buffer = dos_real_address(buffer);
    return block;
}

static TrackFormatBlock make_format_block(uint16_t head, uint16_t cylinder) {
    TrackFormatBlock block{};
    block.special_functions = 0;
    block.head = head;
    block.cylinder = cylinder;
    return block;
}

// One wait for the user to remove the write protection. The first wait of
// an operation says the disk is write protected, the later ones that it
// still is.
static void wait_for_unprotected(bool waited_before) {
    // The carriage return starts the message over an unfinished progress line, and since the
    // message has no newline either, it is flushed before the wait.
    std::printf("\rDisk is%swrite protected. Remove protection and press "
                "Return to continue",
                waited_before ? " still " : " ");
    std::fflush(stdout);
    wait_for_return();
}

// The answer to an "ARDS" question: TRACK_REWRITE, TRACK_REWRITE_DISK or
// TRACK_SKIP; A ends the program.
static int16_t decode_rewrite_answer(int16_t answer) {
    switch (answer) {
    case 'A':
        // This case has no return and relies on fatal_error not coming back; otherwise A would run
        // on into R and rewrite the track.
        fatal_error("Aborted by user");
    case 'R':
        return TRACK_REWRITE;
    case 'D':
        return TRACK_REWRITE_DISK;
    default:
        return TRACK_SKIP;
    }
}

int16_t read_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                   uint16_t first_sector, uint16_t sector_count, void *buffer) {
    TrackIoBlock block =
        make_io_block(head, cylinder, first_sector, sector_count, buffer);
    if (dos_generic_ioctl(drive, IOCTL_READ_TRACK, &block)) {
        return TRACK_OK;
    }
    // The source pass calls again with the same arguments on TRACK_REREAD, and on TRACK_SKIP turns
    // to salvage_source_track.
    int16_t answer = ask_choice(
        "ARS", "Error reading track %d.\nAbort, Reread or Skip?", cylinder);
    if (answer == 'A') {
        fatal_error("Aborted by user");
    }
    return answer == 'R' ? TRACK_REREAD : TRACK_SKIP;
}

uint64_t read_track_sectors(uint16_t drive, uint16_t head, uint16_t cylinder,
                            uint16_t sector_count, uint16_t sector_bytes,
                            void *buffer) {
    auto *bytes = static_cast<uint8_t *>(buffer);
    uint64_t unreadable = 0;
    // The mask has 64 bits, so the loop stops there: a shift by 64 would be undefined.
    for (uint16_t i = 0; i < sector_count && i < 64; ++i) {
        // Sectors keep their place in the track whether or not they read. With 512-byte sectors, i
        // = 2 lands at byte 1024, and its failure sets bit 2 (mask 0x4), which stands for sector
        // 3.
        uint8_t *sector = bytes + static_cast<uint32_t>(i) * sector_bytes;
        TrackIoBlock block = make_io_block(head, cylinder, i, 1, sector);
        if (!dos_generic_ioctl(drive, IOCTL_READ_TRACK, &block)) {
            // A failed read may leave anything there.
            std::memset(sector, 0, sector_bytes);
            unreadable |= uint64_t{1} << i;
        }
    }
    return unreadable;
}

int16_t write_track(uint16_t drive, uint16_t head, uint16_t cylinder,
                    uint16_t first_sector, uint16_t sector_count,
                    void *buffer) {
    // `waited` is false only on the first try, so a second refusal for write protection is worded
    // as "still".
    for (bool waited = false;; waited = true) {
        TrackIoBlock block =
            make_io_block(head, cylinder, first_sector, sector_count, buffer);
        if (dos_generic_ioctl(drive, IOCTL_WRITE_TRACK, &block)) {
            return TRACK_OK;
        }
        // Only write protection is worth another try here; any other error leaves the loop for the
        // question below.
        if (get_extended_error() != DOS_ERROR_WRITE_PROTECT) {
            break;
        }
        wait_for_unprotected(waited);
    }
    return decode_rewrite_answer(ask_choice(
        "ARDS", "Error writing track %d.\n%s", cylinder, REWRITE_QUESTION));
}

// The request carries no buffer, so nothing is compared with the data in memory.
int16_t verify_track(uint16_t drive, uint16_t head, uint16_t cylinder) {
    TrackFormatBlock block = make_format_block(head, cylinder);
    if (dos_generic_ioctl(drive, IOCTL_VERIFY_TRACK, &block)) {
        return TRACK_OK;
    }
    return decode_rewrite_answer(ask_choice(
        "ARDS", "Error verifying track %d.\n%s", cylinder, REWRITE_QUESTION));
}

int16_t format_track(uint16_t drive, uint16_t head, uint16_t cylinder) {
    for (bool waited = false;; waited = true) {
        TrackFormatBlock block = make_format_block(head, cylinder);
        if (dos_generic_ioctl(drive, IOCTL_FORMAT_TRACK, &block)) {
            return TRACK_OK;
        }
        if (get_extended_error() != DOS_ERROR_WRITE_PROTECT) {
            break;
        }
        wait_for_unprotected(waited);
    }
    return decode_rewrite_answer(ask_choice(
        "ARDS", "Error formatting track %d.\n%s", cylinder, REWRITE_QUESTION));
}

uint16_t get_extended_error() {
    return dos_get_extended_error();
}
