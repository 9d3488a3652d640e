// Pseudo-terminals for tests: a child process (a function or a program)
// whose controlling terminal is the slave of a fresh pty, keys typed on the
// master, what the child wrote to the terminal and to its pipes, the
// terminal's mode, and a bounded wait for the child's end.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

// Where one of the child's standard streams goes.
enum class PtyStream {
    terminal, // the pty's slave
    pipe,     // a pipe to the parent (write_stdin, stdout_text ...)
    null,     // /dev/null
};

struct PtyOptions {
    PtyStream in = PtyStream::terminal;
    PtyStream out = PtyStream::terminal;
    PtyStream err = PtyStream::terminal;
    // true: the slave is the child's controlling terminal (setsid and
    // TIOCSCTTY). false: the child is in a session of its own with no
    // controlling terminal at all, as under cron (then no stream should be
    // `terminal`, or the child could not tell it has none).
    bool controlling_terminal = true;
    // Changes to the child's environment, in order: "NAME=value" sets,
    // "NAME" alone removes.
    std::vector<std::string> environment;
};

// How a child ended.
struct PtyExit {
    bool ended = false; // false: still running at the bound, then killed
    int status = -1;    // exit status, -1 when killed by a signal
    int signal = 0;     // the signal that killed it, else 0
};

class PtyProcess {
  public:
    PtyProcess();
    // Kills a child that is still running and closes everything.
    ~PtyProcess();
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;

    // Starts `body` in a forked child set up as `options` say; the child
    // ends with std::exit(body()) (exit handlers run). Signals start at
    // their defaults and unblocked. False when the pty or the fork failed.
    bool start(const PtyOptions &options, const std::function<int()> &body);
    // Starts the program argv[0] (looked up in $PATH) the same way.
    bool start_program(const PtyOptions &options,
                       const std::vector<std::string> &argv);

    pid_t pid() const {
        return pid_;
    }

    // Types `bytes` on the terminal's keyboard (writes them to the master).
    bool type(const std::string &bytes);
    // Writes to / closes the child's standard input (PtyStream::pipe).
    bool write_stdin(const std::string &bytes);
    void close_stdin();

    // What the child wrote so far to the terminal, and to its standard
    // output and standard error pipes (read as far as available now).
    const std::string &terminal_text();
    const std::string &stdout_text();
    const std::string &stderr_text();
    // Waits until `text` has appeared in that output; false at the bound
    // or when the stream has ended without it.
    bool wait_for_terminal(const std::string &text,
                           unsigned timeout_seconds = 30);
    bool wait_for_stdout(const std::string &text,
                         unsigned timeout_seconds = 30);
    bool wait_for_stderr(const std::string &text,
                         unsigned timeout_seconds = 30);

    // Waits until `condition` holds, reading the child's output meanwhile
    // (so the *_text() it may look at grow); false at the bound, or when the
    // child has ended and it still does not hold.
    bool wait_until(const std::function<bool()> &condition,
                    unsigned timeout_seconds = 30);

    // The terminal's mode now, as tcgetattr on the slave gives it, and as it
    // was before the child started.
    termios mode() const;
    const termios &initial_mode() const {
        return initial_mode_;
    }
    // Puts `mode` on the terminal, as a job-control shell puts its own mode
    // back when a job stops.
    bool set_mode(const termios &mode);
    // Waits until the mode satisfies `condition` (pty_mode_is_raw: the child
    // reads keys); false at the bound or when the child has ended.
    bool wait_for_mode(const std::function<bool(const termios &)> &condition,
                       unsigned timeout_seconds = 30);

    // Closes the master: the terminal hangs up under the child.
    void hang_up();
    // Sends `signal_number` to the child.
    bool send_signal(int signal_number);
    // Waits for the child's end, at most `timeout_seconds`, then kills it;
    // keeps reading its output meanwhile so that it never blocks on a full
    // pipe or terminal.
    PtyExit wait(unsigned timeout_seconds = 30);

  private:
    bool open_pty();
    bool launch(const PtyOptions &options,
                const std::function<void()> &run_in_child);
    // Reads what the child's streams hold, waiting at most `timeout_ms` for
    // something to come (see pty.cpp for the results).
    int pump(int timeout_ms);
    // Reads until nothing more is there at once.
    void drain();
    bool wait_for(const std::string &text, int stream,
                  unsigned timeout_seconds);
    bool child_ended();

    pid_t pid_ = -1;
    int pidfd_ = -1; // readable once the child has ended
    bool reaped_ = false;
    int wait_status_ = 0;
    int master_ = -1;
    int slave_ = -1; // kept open: the mode can be looked at any time
    termios initial_mode_{};
    int stdin_writer_ = -1;
    int stdout_reader_ = -1;
    int stderr_reader_ = -1;
    std::string terminal_;
    std::string stdout_;
    std::string stderr_;
};

// Whether the terminal is in a key-reading mode: no line editing, no echo.
bool pty_mode_is_raw(const termios &mode);
// Whether two modes are the same in every flag and control character.
bool pty_same_mode(const termios &a, const termios &b);
// The flags of a mode, for messages of failed checks.
std::string pty_describe_mode(const termios &mode);
