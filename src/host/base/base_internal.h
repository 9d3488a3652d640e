// What the files of the base library share among themselves and nobody else
// needs: the exit paths, the signal flags and the start-up of the signals.
#pragma once

#include <csignal>

#include "base/host.h"

// A short list of hooks, each registered once. A signal handler may walk
// it: the count is raised only after the entry is set.
template <typename Hook, int Capacity> class HookList {
  public:
    // Adds `hook` unless the list holds it already; a full list is fatal,
    // naming `what` hooks.
    void add(Hook hook, const char *what) {
        if (contains(hook)) {
            return;
        }
        if (count_ == Capacity) {
            host_fatal("Too many %s hooks", what);
        }
        hooks_[count_] = hook;
        count_ = count_ + 1;
    }
    bool contains(Hook hook) const {
        for (int i = 0; i < count_; ++i) {
            if (hooks_[i] == hook) {
                return true;
            }
        }
        return false;
    }
    int count() const {
        return count_;
    }
    Hook operator[](int index) const {
        return hooks_[index];
    }

  private:
    Hook hooks_[Capacity] = {};
    volatile sig_atomic_t count_ = 0;
};

// Registers the exit handler that runs the hooks of host_on_any_exit. Done
// first thing at start-up, so that it runs after every exit handler of the
// program: the terminal is put back last.
void host_exit_hooks_init();

// Runs the hooks of host_on_any_exit. Async-signal-safe when they are.
void host_run_exit_hooks();

// True once the program has begun to end; from then on no Ctrl-C handler and
// no termination runs any more.
bool host_exiting();
void host_mark_exiting();

// Runs the hooks of host_on_exit_status on the way out (dos_exit,
// host_quick_exit). Returns the status to end with.
int host_run_exit_status_hooks(int status);

// The end of a Ctrl-C handler that returned 0: terminal back, streams
// flushed, status `status`, and no exit handlers.
[[noreturn]] void host_quick_exit(int status);

// Installs the handlers of the termination signals and the faults, and
// ignores SIGXFSZ.
void host_signals_init();

// Has `handler` take `signal_number`, without SA_RESTART, so that a
// blocking read the signal interrupts returns EINTR; what the signal had
// before goes to `previous` (when not null). A signal that was ignored when
// the program started (nohup, a background job) stays ignored, as the user
// asked: returns false then, having changed nothing.
bool host_take_signal(int signal_number, void (*handler)(int),
                      struct sigaction *previous);

// The termination signal that arrived (and forgets it), 0 when none did.
int host_take_termination_signal();

// Whether SIGINT or a termination signal has arrived during the run: a
// write that it interrupted (EINTR) has marked its stream failed. Set by
// the handlers, async-signal-safe.
void host_note_signal_arrived();
bool host_signal_arrived();

// True while a termination signal waits for the next service.
bool host_termination_pending();
