// The simulated machine's console and DOS queries: scripted keystrokes,
// standard input from the run's bytes, a speaker that records what it was
// asked, and the chosen DOS version and verify flag. Every service polls
// for Ctrl-C first, as the host's do.
#include <cerrno>
#include <cstdio>

#include "base/host.h"
#include "dos/dos.h"
#include "sim.h"
#include "sim_state.h"

namespace {

void log_speaker(uint16_t request, uint16_t value) {
    if (sim_shared != nullptr &&
        sim_shared->speaker_count < SIM_SPEAKER_LOG_MAX) {
        sim_shared->speaker[sim_shared->speaker_count] = {request, value};
        ++sim_shared->speaker_count;
    }
}

} // namespace

uint16_t dos_bios_read_key() {
    host_service_entry();
    if (sim_shared == nullptr ||
        sim_shared->keys_read == sim_shared->key_count) {
        host_fatal("no keyboard: no key left");
    }
    uint16_t key = sim_shared->keys[sim_shared->keys_read];
    ++sim_shared->keys_read;
    return key;
}

// The character, or -1 at end of input.
int dos_read_stdin_char() {
    host_service_entry();
    if (sim_return_hook != nullptr) {
        sim_return_hook();
    }
    for (;;) {
        int character = std::getc(stdin);
        if (character != EOF) {
            return character;
        }
        if (std::ferror(stdin) && errno == EINTR) {
            std::clearerr(stdin);
            host_poll_signals();
            continue;
        }
        return -1;
    }
}

void dos_sound(uint16_t hertz) {
    host_service_entry();
    if (sim_shared != nullptr) {
        ++sim_shared->tones;
    }
    log_speaker(SIM_SOUND, hertz);
}

void dos_nosound() {
    host_service_entry();
    log_speaker(SIM_NOSOUND, 0);
}

void dos_delay(uint16_t milliseconds) {
    host_service_entry();
    log_speaker(SIM_DELAY, milliseconds);
}

uint16_t dos_get_version() {
    host_service_entry();
    return sim_dos_version;
}

uint8_t dos_get_verify_flag() {
    host_service_entry();
    return sim_verify_flag;
}
