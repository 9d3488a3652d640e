// The simulated machine's core: run a piece of the program in a fresh child
// process with scripted keys and standard input, a chosen arena and an
// optional Ctrl-C, and see what it printed, how it ended and what it noted.
// The simulated drives and XMS driver have headers of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// AX values of keystrokes, as INT 16h function 00h returns them.
uint16_t sim_key_char(char c);       // a letter, digit, Return, Escape ...
uint16_t sim_key_scan(uint8_t scan); // a key without character code
uint16_t sim_key_raw(uint8_t scan, uint8_t character);

struct SimSetup {
    std::vector<uint16_t> keys; // keystrokes for dos_bios_read_key
    std::string stdin_text;     // what standard input holds
    unsigned arena_kb = 640;    // conventional memory
    // A real SIGINT at the Nth service call of the body (1: its first), at
    // the start of that call; 0 never. Every dos_* service counts but
    // dos_exit, dos_real_address and dos_pointer.
    long ctrl_c_at_call = 0;
    uint16_t dos_version = 0x1E06; // AX of function 30h: DOS 6.30
    uint8_t verify_flag = 0;       // function 54h
};

struct SimRun {
    int status = -1;        // exit status, -1 when killed by a signal
    int signal = 0;         // the signal that killed the child, else 0
    std::string out;        // standard output
    std::string err;        // standard error
    std::string notes;      // what sim_note wrote, in order
    unsigned keys_left = 0; // keystrokes never read
    bool timed_out = false; // killed for running past the bound
    // The PC speaker's requests in order, one line each: "sound 900",
    // "delay 100", "nosound". A beep is those three lines.
    std::string speaker;
    unsigned tones = 0; // dos_sound calls
    // Service calls of the run, its exit handlers' included, to choose a
    // ctrl_c_at_call; -1 after a death by signal.
    long service_calls = -1;
};

// Runs `body` in a forked child set up as `setup` says. When `body` returns
// the child ends with status 0 through the normal exit path. With no key
// left, a key read ends the child through the fatal path ("no keyboard: no
// key left"), so a test that forgets a key fails instead of hanging; a child
// that still runs after 60 s is killed (`timed_out`). Checks belong in the
// parent: a gtest assertion that fails inside the child is never reported.
SimRun sim_run(const SimSetup &setup, const std::function<void()> &body);

// Called by the simulated console each time the program waits for Return
// on standard input, before the character is taken; the simulated drives
// set it to swap diskettes. Null when no drive is simulated.
extern void (*sim_return_hook)();

// From inside the child: appends text to the run's notes (for exit handlers,
// or for results the test wants to look at in the parent).
void sim_note(const std::string &text);
