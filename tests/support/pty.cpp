// The pseudo-terminal runner: opening the pty, starting the child in a
// session whose controlling terminal it is, pumping its output, and the
// bounded waits. Everything that waits is bounded and waits on a condition.
#include "support/pty.h"
#include "support/child.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs one child per PtyProcess on a fresh pseudo-terminal and collects what it writes. launch
// opens the pty and any pipes, forks, wires the child's streams and records the parent's ends;
// start and start_program only supply what the child then runs. Output moves through pump, which
// polls the open descriptors and appends to the per-stream buffers that the text getters and the
// waits look at. The bounded waits alternate between a test of their condition and a short pump,
// so the child keeps running while it is watched. wait collects the exit status once and sets
// reaped_, after which the pid is no longer signalled.
constexpr int STREAM_TERMINAL = 0;
constexpr int STREAM_STDOUT = 1;
constexpr int STREAM_STDERR = 2;

// Returns of PtyProcess::pump.
constexpr int PUMP_NOTHING_OPEN = -1;
constexpr int PUMP_NOTHING_READ = 0;
constexpr int PUMP_READ = 1;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system's wall clock cannot stretch or cut a wait.
Clock::time_point deadline_after(unsigned seconds) {
    return Clock::now() + std::chrono::seconds(seconds);
}

// Milliseconds left until `deadline`, at most `cap`; 0 once it has passed.
int ms_left(Clock::time_point deadline, int cap) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now())
                    .count();
    // The cast drops fractions, so less than a whole millisecond counts as passed. With a cap of
    // 100, 30 s left gives 100, 40 ms gives 40 and 0.4 ms gives 0.
    if (left <= 0) {
        return 0;
    }
    return left < cap ? static_cast<int>(left) : cap;
}

void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        // The -1 marks the descriptor as gone, so a second close does nothing and cannot hit a
        // number that has since been reused.
        fd = -1;
    }
}

bool write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A write may take only part: if 4 of 10 bytes went out, the next turn offers the
        // remaining 6 from offset 4.
        done += static_cast<size_t>(n);
    }
    return true;
}

void apply_environment(const std::vector<std::string> &changes) {
    for (const std::string &change : changes) {
        // Splits at the first '=' only: "A=b=c" sets A to "b=c", and "A=" sets an empty value
        // instead of removing A.
        size_t equals = change.find('=');
        if (equals == std::string::npos) {
            unsetenv(change.c_str());
        } else {
            setenv(change.substr(0, equals).c_str(),
                   change.substr(equals + 1).c_str(), 1);
        }
    }
}

// The child's end of one standard stream, or -1 when it failed.
int child_end(PtyStream stream, int slave, int pipe_end) {
    switch (stream) {
    case PtyStream::terminal:
        return slave;
    case PtyStream::pipe:
        return pipe_end;
    case PtyStream::null:
        return open("/dev/null", O_RDWR);
    }
    return -1;
}

int pidfd_of(pid_t pid) {
    // Gives -1 where the kernel refuses the call; wait then falls back to looking at short
    // intervals.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

PtyProcess::PtyProcess() = default;

PtyProcess::~PtyProcess() {
    // A reaped pid may already belong to another process, so only an unreaped child is killed. The
    // blocking waitpid then keeps it from staying behind as a zombie.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(stdin_writer_);
    close_fd(stdout_reader_);
    close_fd(stderr_reader_);
    close_fd(pidfd_);
}

bool PtyProcess::open_pty() {
    // O_NOCTTY keeps the terminal from becoming the parent's own controlling terminal, and
    // O_CLOEXEC keeps the master out of programs executed later.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return false;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        return false;
    }
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        return false;
    }
    // A new pty reports a size of 0 by 0, so a usual 24 by 80 is set before the child can ask.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ioctl(slave_, TIOCSWINSZ, &size);
    // Taken before the fork, so initial_mode_ holds the mode before the child could change
    // anything.
    return tcgetattr(slave_, &initial_mode_) == 0;
}

bool PtyProcess::launch(const PtyOptions &options,
                        const std::function<void()> &run_in_child) {
    // pid_ is never reset, so an object launches at most one child; the test comes first so that a
    // second call leaves the running child's descriptors alone.
    if (pid_ > 0 || !open_pty()) {
        return false;
    }
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if ((options.in == PtyStream::pipe && pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (options.out == PtyStream::pipe && pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (options.err == PtyStream::pipe && pipe2(err_pipe, O_CLOEXEC) != 0)) {
        return false;
    }
    // Nothing buffered in the parent may reach the child's streams.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        child_reset_signals();
        // Must precede TIOCSCTTY: only a session leader without a controlling terminal can acquire
        // one. A child that fails before its work starts leaves with a status of its own: 252 for
        // the session or terminal, 253 for the streams.
        if (setsid() < 0) {
            _exit(252);
        }
        if (options.controlling_terminal && ioctl(slave_, TIOCSCTTY, 0) != 0) {
            _exit(252);
        }
        int in = child_end(options.in, slave_, in_pipe[0]);
        int out = child_end(options.out, slave_, out_pipe[1]);
        int err = child_end(options.err, slave_, err_pipe[1]);
        if (in < 0 || out < 0 || err < 0 || dup2(in, STDIN_FILENO) < 0 ||
            dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(253);
        }
        // The copies on 0 to 2 stay and the originals go. A pipe end left open here would hide end
        // of file from its reader. With all streams on the terminal the same number comes up
        // several times; the later closes fail harmlessly, and the -1 of an unused pipe is
        // skipped.
        for (int fd : {in, out, err, master_, slave_, in_pipe[0], in_pipe[1],
                       out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
        // The fork copied the parent's stdin object, including an end-of-file or error mark that
        // would stop the body from reading its new input.
        clearerr(stdin);
        // Runs after the fork, so the parent's environment is untouched, and before execvp, so a
        // changed PATH already counts in the lookup.
        apply_environment(options.environment);
        run_in_child();
        // Reached only if run_in_child returns; _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(251);
    }
    pid_ = pid;
    pidfd_ = pidfd_of(pid);
    // The parent must drop the child's ends: while it held a write end itself, the matching reader
    // would never reach end of file.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    // A stream without a pipe leaves -1 here, which write_stdin refuses and pump skips.
    stdin_writer_ = in_pipe[1];
    stdout_reader_ = out_pipe[0];
    stderr_reader_ = err_pipe[0];
    return true;
}

bool PtyProcess::start(const PtyOptions &options,
                       const std::function<int()> &body) {
    return launch(options, [&body] {
        int status = 254;
        try {
            status = body();
        } catch (...) {
            std::fputs("pty child: uncaught exception\n", stderr);
        }
        // Ends the child inside the callback, so control never returns to launch; an exception
        // shows up as status 254.
        std::exit(status);
    });
}

bool PtyProcess::start_program(const PtyOptions &options,
                               const std::vector<std::string> &argv) {
    if (argv.empty()) {
        return false;
    }
    return launch(options, [&argv] {
        std::vector<char *> arguments;
        for (const std::string &argument : argv) {
            arguments.push_back(const_cast<char *>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        execvp(arguments[0], arguments.data());
        _exit(127);
    });
}

bool PtyProcess::type(const std::string &bytes) {
    return master_ >= 0 && write_all(master_, bytes);
}

bool PtyProcess::write_stdin(const std::string &bytes) {
    return stdin_writer_ >= 0 && write_all(stdin_writer_, bytes);
}

void PtyProcess::close_stdin() {
    close_fd(stdin_writer_);
}

int PtyProcess::pump(int timeout_ms) {
    // Pointers to the members, not copies, so that closing a finished source also clears the
    // member for later calls.
    int *sources[] = {&master_, &stdout_reader_, &stderr_reader_};
    std::string *buffers[] = {&terminal_, &stdout_, &stderr_};
    pollfd watched[4];
    int owner[4];
    nfds_t count = 0;
    for (int i = 0; i < 3; ++i) {
        if (*sources[i] >= 0) {
            watched[count] = {*sources[i], POLLIN, 0};
            owner[count++] = i;
        }
    }
    // Tested before the pidfd is added: with no stream left the caller is told at once and has to
    // sleep by itself.
    if (count == 0) {
        return PUMP_NOTHING_OPEN;
    }
    // The child's end wakes the wait too, so that no time is lost.
    if (pidfd_ >= 0 && !reaped_) {
        watched[count] = {pidfd_, POLLIN, 0};
        owner[count++] = -1;
    }
    // A timeout and an interrupted poll look the same to the callers, which check their own
    // deadline and try again.
    if (poll(watched, count, timeout_ms) <= 0) {
        return PUMP_NOTHING_READ;
    }
    int result = PUMP_NOTHING_READ;
    for (nfds_t i = 0; i < count; ++i) {
        // The pidfd only ends the poll; its owner of -1 has no buffer, and the status is left to
        // waitpid.
        if (owner[i] < 0 || watched[i].revents == 0) {
            continue;
        }
        char chunk[4096];
        // One read per source and call, which cannot block because poll reported it. With 10000
        // bytes waiting in a pipe, drain may need three rounds (4096, 4096, 1808) before it finds
        // nothing.
        ssize_t n = read(watched[i].fd, chunk, sizeof chunk);
        if (n > 0) {
            buffers[owner[i]]->append(chunk, static_cast<size_t>(n));
            result = PUMP_READ;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // A pipe at its end; a master whose terminal has gone (EIO).
            close_fd(*sources[owner[i]]);
        }
    }
    return result;
}

void PtyProcess::drain() {
    while (pump(0) == PUMP_READ) {
    }
}

bool PtyProcess::child_ended() {
    if (reaped_) {
        return true;
    }
    siginfo_t info{};
    // WNOWAIT leaves the child unreaped, so wait can still fetch its status. With WNOHANG a
    // running child leaves si_pid at 0; a failing waitid counts as ended, so the loops do not wait
    // for nothing.
    return waitid(P_PID, static_cast<id_t>(pid_), &info,
                  WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == pid_;
}

const std::string &PtyProcess::terminal_text() {
    drain();
    return terminal_;
}

const std::string &PtyProcess::stdout_text() {
    drain();
    return stdout_;
}

const std::string &PtyProcess::stderr_text() {
    drain();
    return stderr_;
}

bool PtyProcess::wait_until(const std::function<bool()> &condition,
                            unsigned timeout_seconds) {
    auto deadline = deadline_after(timeout_seconds);
    for (;;) {
        // Tested before the deadline, so even a timeout of 0 gets one look.
        if (condition()) {
            return true;
        }
        // An ended child has written all it will: one more look suffices.
        if (child_ended()) {
            drain();
            return condition();
        }
        // Slices of at most 100 ms, because the condition may depend on something that does not
        // wake the poll.
        int left = ms_left(deadline, 100);
        if (left == 0) {
            return false;
        }
        if (pump(left) == PUMP_NOTHING_OPEN) {
            poll(nullptr, 0, 1); // only the condition is left to look at
        }
    }
}

bool PtyProcess::wait_for(const std::string &text, int stream,
                          unsigned timeout_seconds) {
    std::string *buffers[] = {&terminal_, &stdout_, &stderr_};
    return wait_until(
        [&] { return buffers[stream]->find(text) != std::string::npos; },
        timeout_seconds);
}

bool PtyProcess::wait_for_terminal(const std::string &text,
                                   unsigned timeout_seconds) {
    return wait_for(text, STREAM_TERMINAL, timeout_seconds);
}

bool PtyProcess::wait_for_stdout(const std::string &text,
                                 unsigned timeout_seconds) {
    return wait_for(text, STREAM_STDOUT, timeout_seconds);
}

bool PtyProcess::wait_for_stderr(const std::string &text,
                                 unsigned timeout_seconds) {
    return wait_for(text, STREAM_STDERR, timeout_seconds);
}

termios PtyProcess::mode() const {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
}

bool PtyProcess::set_mode(const termios &mode) {
    // TCSANOW applies the mode at once, without waiting for pending output or discarding typed
    // input.
    return tcsetattr(slave_, TCSANOW, &mode) == 0;
}

bool PtyProcess::wait_for_mode(
    const std::function<bool(const termios &)> &condition,
    unsigned timeout_seconds) {
    auto deadline = deadline_after(timeout_seconds);
    for (;;) {
        if (condition(mode())) {
            return true;
        }
        if (child_ended() || ms_left(deadline, 1) == 0) {
            return false;
        }
        // A mode change wakes nothing: look again every millisecond, and
        // keep the child's output flowing meanwhile.
        if (pump(1) == PUMP_NOTHING_OPEN) {
            poll(nullptr, 0, 1);
        }
    }
}

void PtyProcess::hang_up() {
    // Output still queued in the terminal can no longer be read once the master is closed, so it
    // is collected first.
    drain();
    close_fd(master_);
}

bool PtyProcess::send_signal(int signal_number) {
    return pid_ > 0 && !reaped_ && kill(pid_, signal_number) == 0;
}

PtyExit PtyProcess::wait(unsigned timeout_seconds) {
    PtyExit result;
    if (pid_ <= 0) {
        return result;
    }
    auto deadline = deadline_after(timeout_seconds);
    while (!reaped_) {
        if (waitpid(pid_, &wait_status_, WNOHANG) == pid_) {
            reaped_ = true;
            result.ended = true;
            break;
        }
        int left = ms_left(deadline, 100);
        if (left == 0) {
            // Past the bound, ended stays false but the status is still decoded below, so signal
            // normally reads SIGKILL.
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &wait_status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
            break;
        }
        // Without a pidfd nothing wakes at the child's end: look often.
        int step = pidfd_ >= 0 ? left : 5;
        if (pump(step) == PUMP_NOTHING_OPEN) {
            poll(nullptr, 0, step);
        }
    }
    // What the child wrote last is still in the pipes and the terminal.
    drain();
    if (WIFEXITED(wait_status_)) {
        result.status = WEXITSTATUS(wait_status_);
    } else if (WIFSIGNALED(wait_status_)) {
        result.signal = WTERMSIG(wait_status_);
    }
    return result;
}

bool pty_mode_is_raw(const termios &mode) {
    // Both bits must be off: a mode that only hides the echo, as for a password, still edits lines
    // and is not raw.
    return (mode.c_lflag & (ICANON | ECHO)) == 0;
}

bool pty_same_mode(const termios &a, const termios &b) {
    // Compared field by field, since a memcmp of whole structures could differ in padding bytes
    // alone.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

std::string pty_describe_mode(const termios &mode) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "iflag %#o oflag %#o cflag %#o lflag %#o VMIN %u VINTR %u "
                  "VQUIT %u VSUSP %u",
                  mode.c_iflag, mode.c_oflag, mode.c_cflag, mode.c_lflag,
                  mode.c_cc[VMIN], mode.c_cc[VINTR], mode.c_cc[VQUIT],
                  mode.c_cc[VSUSP]);
    return text;
}
