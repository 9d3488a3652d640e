// What the host's service families share: start-up, the Ctrl-C poll that
// begins every service, the DOS error of the last failed request, the one
// errno translation, and the parsing of the FLOPDUP_* settings.
#pragma once

#include <cstdint>

// Called once by main before the program runs: arena, signals, streams.
void host_startup();

// Every service begins with this: counts the call and runs a pending Ctrl-C
// (the installed handler, in the main flow).
void host_service_entry();

// The extended error that dos_get_extended_error reports.
void host_set_error(uint16_t dos_error);
uint16_t host_last_error();

// The one translation of errno values to DOS extended error codes.
uint16_t host_error_from_errno(int error_number);

// Sets up the conventional-memory arena of `kilobytes` KB (host_startup
// does this from FLOPDUP_MEMORY_KB; the simulated machine calls it itself).
void host_memory_init(unsigned kilobytes);

// What drive `letter` (A..Z, either case) stands for: FLOPDUP_DRIVE_<L>,
// else the defaults (A: /dev/fd0, B: /dev/fd1, C: $TMPDIR or /tmp); null for
// an unmapped letter. The file services resolve "X:" names with it.
const char* host_drive_path(char letter);

// A numeric setting: unset gives `fallback`; anything but a decimal number
// in [minimum, maximum] is fatal, with a message naming the variable.
unsigned long host_setting_number(const char* name, unsigned long fallback,
                                  unsigned long minimum,
                                  unsigned long maximum);
// An on/off setting (on, off, 1, 0, yes, no; any case): unset gives
// `fallback`; anything else is fatal, naming the variable.
bool host_setting_flag(const char* name, bool fallback);

// A fatal message of the host itself ("FLOPDUP: ..." on standard error,
// status 255, exit handlers run), for conditions such as a bad setting.
[[noreturn]] void host_fatal(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
