// What the host's service families share: start-up, the Ctrl-C poll that
// begins every service, the DOS error of the last failed request, the one
// errno translation, and the parsing of the FLOPDUP_* settings. A predicate
// returns bool; a DOS error is a uint16_t code, 0 for none.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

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
// True when host_poll_signals would act now: a termination is pending, or a
// Ctrl-C with a handler that is not already running.
bool host_signal_actionable();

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

// Registers `hook` to run on the normal and the quick exit path (dos_exit,
// the end after a Ctrl-C handler's 0), before any exit handler: it gets the
// status the program is ending with and returns the status to end with
// instead. Registering the same function twice has no effect.
void host_on_exit_status(int (*hook)(int status));

// Registers `hook` to run before every wait for the user (a key, or Return
// on standard input), after which another diskette may be in a drive. It
// may end the program through host_fatal. Registering the same function
// twice has no effect.
void host_before_waits(void (*hook)());
// Runs the hooks of host_before_waits: the console services call it before
// they wait for a key.
void host_wait_begins();
// host_wait_begins before a wait for Return, which it also counts.
void host_return_wait_begins();
// How many waits for Return there have been: what the host knows of a
// medium holds only until the next one.
unsigned host_return_waits();

// A line that explains a fatal end the program's own message cannot
// explain (what a drive found of its medium), shown under it when the run
// ends with status 255 before the next wait for Return; null forgets it.
void host_explain_fatal(const char *text);

// The extended error that dos_get_extended_error reports.
void host_set_error(uint16_t dos_error);
uint16_t host_last_error();

// What a failed call was doing, where DOS names the failure by that.
enum HostFailedCall {
    HOST_CALL_ANY,
    // A read of a drive's medium: EIO is a data error (23).
    HOST_CALL_MEDIUM_READ,
    // A write to a drive's medium: EIO is a write fault (29); EPERM, a
    // device set read-only while open, is write protection (19).
    HOST_CALL_MEDIUM_WRITE,
    // An open of a drive's medium for writing: a refusal (permissions, a
    // read-only device or file system, a busy file) is write protection.
    HOST_CALL_MEDIUM_OPEN_FOR_WRITING,
    // A call on a file name whose directory does not exist: ENOENT is path
    // not found (3).
    HOST_CALL_NAME_WITHOUT_DIRECTORY,
};

// The one translation of errno values to DOS extended error codes: 0 for
// 0, DOS_ERROR_GENERAL_FAILURE for anything without a closer code.
uint16_t host_error_from_errno(int error_number,
                               HostFailedCall call = HOST_CALL_ANY);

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

// A file that this run created and could not delete (errno
// `error_number`): reported at the end of the run, which then ends with
// 255 instead of 0, so that the user knows which file to delete.
void host_file_left_behind(const std::string &path, int error_number);

// A fatal message of the host itself ("FLOPDUP: ..." on standard error,
// status 255, exit handlers run), for conditions such as a bad setting.
[[noreturn]] void host_fatal(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
