// The fork-per-case runner of the tests: child set-up (standard streams,
// signals), the bounded wait for the child's end, and the captured output.
#include "support/child.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs a function in a forked child and gathers its exit status or signal, its two output streams
// and its notes in the parent. The capture files are opened before the fork and written by the
// child through inherited descriptors; the parent reads them by path once the child has been
// reaped. The two variables here belong to different sides: notes_fd is set only in the child,
// running_notes_path only in the parent while the `while_running` callback runs. The child always
// leaves through an exit call or a signal and never returns into the caller's code.
int notes_fd = -1;
// The notes file of the run in progress, for child_wait_for_notes.
std::string running_notes_path;

// Reports errno, so it has to be called straight after the failed call. It aborts the whole
// process instead of failing one test.
[[noreturn]] void setup_failure(const char *what) {
    std::fprintf(stderr, "child_run: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// A file that cannot be opened reads as an empty string, which child_wait_for_notes relies on when
// no run is in progress.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            setup_failure("write");
        }
        done += static_cast<size_t>(n);
    }
}

int open_capture(const std::string &path) {
    // O_EXCL makes a name that is already taken an error, so a capture never starts with old
    // content.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0600);
    if (fd < 0) {
        setup_failure(path.c_str());
    }
    return fd;
}

[[noreturn]] void run_child(const std::function<void()> &body, int stdin_fd,
                            int out_fd, int err_fd, int notes) {
    // Done before the body runs, so that signals sent from `while_running` meet default handling
    // unless the body installs its own.
    child_reset_signals();
    if (dup2(stdin_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_fd, STDERR_FILENO) < 0) {
        // The captures are not in place yet, so this leaves without flushing streams or running
        // inherited exit handlers. The status 253 tells it apart from an exception's 254.
        _exit(253);
    }
    close(stdin_fd);
    close(out_fd);
    close(err_fd);
    // The stream object is inherited from the parent. An end-of-file or error mark left on it
    // could stop the body from reading its new input.
    clearerr(stdin);
    notes_fd = notes;
    try {
        body();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "child_run: uncaught exception: %s\n",
                     error.what());
        std::exit(254);
    } catch (...) {
        std::fputs("child_run: uncaught exception\n", stderr);
        std::exit(254);
    }
    // exit rather than _exit: it flushes the buffered output into the captures and runs the
    // handlers the body registered.
    std::exit(0);
}

// Waits for the child's end, at most `timeout_seconds`; true when it ended.
bool wait_bounded(pid_t pid, unsigned timeout_seconds, int *wait_status) {
    // A pidfd becomes readable when the process ends, so poll can wait for the child with a time
    // limit, which waitpid cannot.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(timeout_seconds);
        int ready = 0;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Recomputed from the fixed deadline, so interruptions do not extend the wait. Clamped
            // at 0 because a negative timeout would make poll wait for ever; with a timeout of 0
            // seconds it looks once and returns.
            int wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            ready = poll(&ended, 1, wait_ms);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready != 0 || wait_ms == 0) {
                break;
            }
        }
        close(pidfd);
        // Timed out, or poll failed. The child has not been reaped, so the caller must kill it and
        // wait for it.
        if (ready <= 0) {
            return false;
        }
        while (waitpid(pid, wait_status, 0) < 0 && errno == EINTR) {
        }
        return true;
    }
    // No pidfd (an old kernel): look every few milliseconds.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::seconds(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pid_t done = waitpid(pid, wait_status, WNOHANG);
        if (done == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

// A child starts with the ordinary dispositions and nothing blocked,
// whatever the test runner had set.
void child_reset_signals() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        // The system does not allow these two to be changed.
        if (signal_number != SIGKILL && signal_number != SIGSTOP) {
            std::signal(signal_number, SIG_DFL);
        }
    }
    // A signal the test runner had blocked would stay blocked across the fork and never be
    // delivered to the child.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void child_note(const std::string &text) {
    // The descriptor is -1 outside a child, where a note is silently dropped.
    if (notes_fd >= 0) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(notes_fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    }
}

ChildResult child_run(const std::function<void()> &body,
                      const ChildSetup &setup,
                      const std::function<void(pid_t)> &while_running) {
    // The child leaves through exit, never unwinding to this frame, so only
    // the parent removes the directory.
    TempDir dir;
    const std::string out_path = dir.file("out");
    const std::string err_path = dir.file("err");
    const std::string notes_path = dir.file("notes");
    int out_fd = open_capture(out_path);
    int err_fd = open_capture(err_path);
    int notes = open_capture(notes_path);
    int stdin_fd = -1;
    int stdin_writer = -1;
    if (setup.stdin_stays_open) {
        // The input is written before the child exists to read it. More than the pipe's 64 KB
        // capacity would block the parent here for ever.
        if (setup.stdin_bytes.size() > 65536) {
            throw std::invalid_argument("child_run: too much input for a pipe");
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            setup_failure("pipe");
        }
        stdin_fd = ends[0];
        stdin_writer = ends[1];
        write_all(stdin_writer, setup.stdin_bytes); // fits the pipe
    } else {
        const std::string in_path = dir.file("in");
        int in_fd = open_capture(in_path);
        write_all(in_fd, setup.stdin_bytes);
        close(in_fd);
        // Opened anew, because the writing descriptor is write-only and stands at the end of the
        // file.
        stdin_fd = open(in_path.c_str(), O_RDONLY);
        if (stdin_fd < 0) {
            setup_failure("open input");
        }
    }

    // Nothing buffered in the parent may reach the child's captures.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        setup_failure("fork");
    }
    if (pid == 0) {
        if (stdin_writer >= 0) {
            // With its own copy of the writing end, the child could never see end of file, even if
            // the parent died.
            close(stdin_writer);
        }
        run_child(body, stdin_fd, out_fd, err_fd, notes);
    }
    close(stdin_fd);
    close(out_fd);
    close(err_fd);
    close(notes);

    if (while_running) {
        running_notes_path = notes_path;
        while_running(pid);
        running_notes_path.clear();
    }
    ChildResult result;
    int wait_status = 0;
    // A check in `while_running` that failed fatally may have left the
    // child waiting for a signal that will never come.
    unsigned timeout =
        testing::Test::HasFatalFailure() ? 0 : setup.timeout_seconds;
    if (!wait_bounded(pid, timeout, &wait_status)) {
        // The child may end just before the kill. wait_status then holds its real exit status, and
        // timed_out is set all the same.
        kill(pid, SIGKILL);
        while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
        }
        result.timed_out = true;
    }
    // Closed only after the child has ended, which is what keeps its reads past the input
    // blocking.
    if (stdin_writer >= 0) {
        close(stdin_writer);
    }
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    result.notes = read_file(notes_path);
    return result;
}

bool child_wait_for_syscall(pid_t pid, long syscall_number,
                            unsigned timeout_seconds) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::seconds(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // A child that has ended (looked at without reaping it) never will.
        siginfo_t info{};
        // WNOWAIT leaves an ended child for wait_bounded to collect. While the child lives the
        // call succeeds too but leaves si_pid at 0, hence the comparison with pid.
        if (waitid(P_PID, static_cast<id_t>(pid), &info,
                   WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == pid) {
            return false;
        }
        std::ifstream in(path);
        long number = -2;
        // The line starts with the call's number while the child is blocked in one. For a running
        // child it is the word "running", which does not parse, so the loop tries again.
        if (in >> number && number == syscall_number) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool child_wait_for_notes(const std::string &text, unsigned timeout_seconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::seconds(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // Searches everything noted so far, so a text noted earlier matches at once; use a
        // distinct text for each step. A child that has ended is not noticed, and the wait then
        // lasts the full timeout.
        if (read_file(running_notes_path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
