// The copy loop, the program's main loop: one cycle per source diskette, for
// as long as the user asks. A cycle takes the drive's saved parameters, the
// transfer buffer and the track store, and gives them back here too. Also
// holds the engine's program-wide state that the cycle's passes share.
#include <cstdio>

#include "copy/copy.h"
#include "copy/image_files.h"
#include "disk/disk.h"
#include "dos/dos.h"
#include "frontend/console.h"
#include "frontend/options.h"
#include "store/store.h"

CopyState copy_state;

// The store refuses counts beyond its limit; a count beyond the signed
// 16-bit range would turn negative, so it is capped and still refused.
static int16_t slot_count_of(uint16_t track_count) {
    return static_cast<int16_t>(track_count > INT16_MAX ? INT16_MAX
                                                        : track_count);
}

// One cycle. The buffer comes before the store, which takes conventional
// memory while any is left. What the cycle takes it gives back after the
// destination pass; on a fatal error or Ctrl-C the store's registered
// release gives back extended memory and the temporary file, the buffer
// goes with the process, and the drive keeps the parameters installed last.
// A source read from an image file needs no prompt; the drive, which then
// only takes destinations, gets the image's layout instead of keeping its
// own (there is no diskette in it to save the parameters of).
static void copy_cycle(uint16_t drive) {
    CopyState &state = copy_state;
    name_saved_image(drive);
    uint16_t source = drive;
    if (source_is_image()) {
        source = open_source_image(drive);
    } else {
        prompt_for_source(drive);
        save_drive_params(drive, &state.saved_params);
    }
    examine_source(source);
    state.transfer_buffer = dos_alloc(state.track_bytes);
    if (state.transfer_buffer == nullptr) {
        fatal_error("Out of memory allocating buffer");
    }
    store_create(slot_count_of(state.track_count), state.track_bytes);

    read_source(source);
    save_source_image();
    if (source != drive) {
        install_source_layout(drive);
    }
    write_destinations(drive);

    store_release();
    dos_free(state.transfer_buffer);
    state.transfer_buffer = nullptr;
    if (source == drive) {
        restore_drive_params(drive, &state.saved_params);
    }
}

void copy_loop(uint16_t drive) {
    int16_t answer;
    do {
        answer = 0;
        copy_cycle(drive);
        if (options.prompt_enabled == 1) {
            answer = ask_choice("YN", "Copy another diskette (Y/N)?");
            std::printf("\n");
        }
    } while (answer == 'Y');
    std::fflush(stdout);
}
