// What the host's service families share: start-up, the Ctrl-C poll that
// begins every service, the DOS error of the last failed request, the one
// errno translation, and the parsing of the FLOPDUP_* settings.
#pragma once

#include <csignal>
#include <cstdint>

// Called once by main before the program runs: the standard descriptors,
// arena, signals, streams.
void host_startup();

// Every service begins with this: counts the call and runs a pending Ctrl-C
// (the installed handler, in the main flow) or a pending termination signal
// (SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1 and every other whose default
// would end the program), which ends it through the normal exit path (exit
// handlers run) with status 128 + the signal's number.
void host_service_entry();

// The same poll without counting a call: for a blocking read that a signal
// interrupted (EINTR), before it tries again.
void host_poll_signals();

// The signals that the services poll for: SIGINT and every termination
// signal. A wait blocks them and lets them through only while it sleeps
// (ppoll), so that one arriving at any moment either was polled already or
// ends the wait.
void host_polled_signals(sigset_t *set);

// Registers `restore` (e.g. "put the terminal back") to run on every way
// out: normal exit, the Ctrl-C exit, termination and fatal signals. It may
// run inside a signal handler, so it must be async-signal-safe (tcsetattr
// is). Registering the same function twice has no effect.
void host_on_any_exit(void (*restore)());

// A drive whose kept-back writes did not reach their medium: its letter and
// the errno of the sync.
struct HostSyncFailure {
    char letter;
    int error_number;
};
// The drives' sync of the writes they keep back (see host_drives_sync):
// brings every one to its medium and forgets it. Returns the number of
// drives whose writes failed to get there, the first `capacity` of them
// described in `failures`. Async-signal-safe.
using HostDrivesSync = int (*)(HostSyncFailure *failures, int capacity);
// Set by the drives family when it first keeps a write back, so that the
// waits and the exit paths reach it without linking to the drives; the
// simulated machine never sets one.
void host_register_drives_sync(HostDrivesSync sync);
// A write or format that a drive reported done reaches its medium here, not
// track by track: called before every wait for the user (a diskette swap
// may follow) and when another diskette is found in a drive. A failure is
// fatal, naming the drive, so that no diskette is swapped away without its
// data. The exit paths sync too; there a failure is reported and turns
// status 0 into 255.
void host_drives_sync();
// host_drives_sync before a wait for Return, after which another diskette
// may be in a drive: also counts the wait.
void host_drives_sync_for_swap();
// How many waits for Return there have been: the drives keep what they
// know of a medium only until the next one.
unsigned host_swap_waits();
// The end of a sync that failed at a wait or on a swap: every failure is
// reported, the first as the fatal message.
[[noreturn]] void host_drives_sync_failed(const HostSyncFailure *failures,
                                          int failed);

// The extended error that dos_get_extended_error reports.
void host_set_error(uint16_t dos_error);
uint16_t host_last_error();

// The one translation of errno values to DOS extended error codes.
uint16_t host_error_from_errno(int error_number);

// Sets up the conventional-memory arena of `kilobytes` KB (host_startup
// does this from FLOPDUP_MEMORY_KB; the simulated machine calls it itself).
void host_memory_init(unsigned kilobytes);

// The arena bytes [real_address, real_address + length) as a pointer, or
// null unless all of them lie in the arena (a move structure's check).
void *host_arena_range(uint32_t real_address, uint32_t length);

// What drive `letter` (A..Z, either case) stands for: FLOPDUP_DRIVE_<L>,
// else the defaults (A: /dev/fd0, B: /dev/fd1, C: $TMPDIR or /tmp); null for
// an unmapped letter. The file services resolve "X:" names with it.
const char *host_drive_path(char letter);

// A numeric setting: unset gives `fallback`; anything but a decimal number
// in [minimum, maximum] is fatal, with a message naming the variable.
unsigned long host_setting_number(const char *name, unsigned long fallback,
                                  unsigned long minimum, unsigned long maximum);
// An on/off setting (on, off, 1, 0, yes, no; any case): unset gives
// `fallback`; anything else is fatal, naming the variable.
bool host_setting_flag(const char *name, bool fallback);

// A fatal message of the host itself ("FLOPDUP: ..." on standard error,
// status 255, exit handlers run), for conditions such as a bad setting.
[[noreturn]] void host_fatal(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
