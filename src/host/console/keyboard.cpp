// INT 16h function 00h on Linux: one keystroke from the controlling terminal,
// read raw and without echo and decoded with the key tables. Without a
// terminal, or at its end, there is no keyboard and the program ends.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/host.h"
#include "console/key_table.h"
#include "console/terminal.h"
#include "dos/dos.h"

namespace {

// The pause after which the bytes read so far are taken as the whole
// keystroke: a lone ESC is the Escape key, not the start of a sequence.
// Long enough that a sequence split on a slow line is not taken apart (the
// "A" of ESC [ A would answer Abort), short enough not to be felt.
constexpr int SEQUENCE_PAUSE_MS = 100;

// A byte read ahead that belongs to the next keystroke; -1 for none.
int read_ahead = -1;

// The Ctrl-C handler runs with the terminal as the user had it. A signal
// that asks nothing of the program (SIGCONT, as `bg` or `fg` sends it)
// leaves the mode alone: in the background a change of it would stop the
// program again for the terminal.
void serve_interruption() {
    if (!host_signal_actionable()) {
        return;
    }
    terminal_leave_raw();
    host_poll_signals();
    terminal_enter_raw();
}

// A hangup of the terminal also sends SIGHUP; when it has come already, the
// program ends as for SIGHUP.
[[noreturn]] void keyboard_lost(int error_number) {
    terminal_leave_raw();
    host_poll_signals();
    if (error_number == 0) {
        host_fatal("No keyboard: the terminal has been closed");
    }
    host_fatal("No keyboard: the terminal cannot be read: %s",
               strerror(error_number));
}

// Returns of next_byte:
constexpr int BYTE_READ = 1;
constexpr int BYTE_NONE_IN_TIME = 0;
// Takes the next byte of keyboard input into *byte, waiting at most
// `timeout_ms` (-1: as long as it takes).
int next_byte(const PolledSignalsBlock &block, int timeout_ms, uint8_t *byte) {
    if (read_ahead >= 0) {
        *byte = static_cast<uint8_t>(read_ahead);
        read_ahead = -1;
        return BYTE_READ;
    }
    int fd = terminal_fd();
    for (;;) {
        int waited = console_wait(block, fd, timeout_ms);
        if (waited == WAIT_TIMEOUT) {
            return BYTE_NONE_IN_TIME;
        }
        if (waited == WAIT_INTERRUPTED) {
            serve_interruption();
            continue;
        }
        ssize_t got = read(fd, byte, 1);
        if (got == 1) {
            return BYTE_READ;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            serve_interruption();
            continue;
        }
        keyboard_lost(got == 0 ? 0 : errno);
    }
}

uint16_t read_escape_sequence(const PolledSignalsBlock &block) {
    std::string sequence(1, static_cast<char>(KEY_ESC_BYTE));
    for (;;) {
        uint8_t byte;
        if (next_byte(block, SEQUENCE_PAUSE_MS, &byte) == BYTE_NONE_IN_TIME) {
            return key_sequence_cut_short(sequence);
        }
        if (sequence.size() == 1 && byte == KEY_ESC_BYTE) {
            read_ahead = byte; // Escape pressed twice
            return KEY_ESCAPE;
        }
        sequence.push_back(static_cast<char>(byte));
        uint16_t ax;
        if (key_sequence_match(sequence, &ax) == KEY_SEQUENCE_COMPLETE) {
            return ax;
        }
    }
}

// A UTF-8 character: the PC has no key for it, but all of its bytes belong
// to one keystroke. A lone byte of that range is taken as a code-page
// character, as a terminal set to an 8-bit character set sends it.
uint16_t read_utf8_character(const PolledSignalsBlock &block, uint8_t lead) {
    int following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    for (int i = 0; i < following; ++i) {
        uint8_t byte;
        if (next_byte(block, SEQUENCE_PAUSE_MS, &byte) == BYTE_NONE_IN_TIME) {
            return i == 0 ? key_from_byte(lead) : KEY_NONE;
        }
        if ((byte & 0xC0) != 0x80) {
            read_ahead = byte;
            return i == 0 ? key_from_byte(lead) : KEY_NONE;
        }
    }
    return KEY_NONE;
}

uint16_t read_keystroke(const PolledSignalsBlock &block) {
    uint8_t byte;
    next_byte(block, -1, &byte);
    if (byte == KEY_ESC_BYTE) {
        return read_escape_sequence(block);
    }
    if (byte >= 0xC2 && byte <= 0xF4) {
        return read_utf8_character(block, byte);
    }
    return key_from_byte(byte);
}

} // namespace

uint16_t dos_bios_read_key() {
    PolledSignalsBlock block;
    host_service_entry();
    int fd = terminal_fd();
    if (fd < 0) {
        host_fatal("No keyboard: a key press is needed but there is no "
                   "terminal");
    }
    // Echo goes off before anything that takes time: a key typed as soon as
    // the question shows would otherwise be echoed by the terminal and then
    // again by the program.
    terminal_enter_raw();
    // Every key read is a question to the user, who may swap the diskette
    // before answering: what the drives kept back reaches its medium first.
    host_wait_begins();
    key_table_load_terminfo(fd);
    uint16_t ax = read_keystroke(block);
    terminal_leave_raw();
    return ax;
}
