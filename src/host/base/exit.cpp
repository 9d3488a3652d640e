// Ending the program: the normal path of dos_exit (exit handlers run), the
// quick path after a Ctrl-C handler's 0, the host's own fatal message, and
// the hooks that put the terminal back on every way out. Both paths first
// run the hooks that may change the status (a last sync that fails), and
// last report what the run could not do that the user must know of: output
// that could not be written, a file left behind.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/base_internal.h"
#include "base/host.h"
#include "dos/dos.h"
#include "dos/shown_text.h"

namespace {

HookList<int (*)(int status), 4> exit_status_hooks;
// Read by signal handlers.
HookList<void (*)(), 8> exit_hooks;
bool exit_hooks_at_exit_registered = false;
volatile sig_atomic_t exiting = 0;

// The status that dos_exit ends with; -1 on an exit that did not come
// through it (a test's child), whose status is then left as it is.
int exit_status = -1;

// The messages about files this run created and could not delete.
std::vector<std::string> files_left_behind;

// Longest path shown: any the file services take, escaped.
constexpr size_t SHOWN_PATH_MAX = 4096;
constexpr int FAILED_STATUS = 255;

// Reports output of the program that could not be written and the files
// left behind. Returns the status to end with: `status`, or 255 instead of
// 0 when there was anything to report. A failure of standard error itself
// can only be told by the status.
int report_what_was_not_done(int status) {
    bool failed = false;
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    int flush_error = errno;
    // A write that a signal interrupted marks the stream failed as well:
    // after a signal only a failure seen now counts. A reader that has gone
    // away ends the program with SIGPIPE's status, which says it already.
    bool failed_now = !flushed && flush_error != 0 && flush_error != EINTR;
    bool failed_before = std::ferror(stdout) != 0 && !host_signal_arrived();
    bool reader_gone = status == 128 + SIGPIPE;
    if ((failed_now || failed_before) && !reader_gone) {
        if (failed_now) {
            std::fprintf(stderr, "\nFLOPDUP: Couldn't write the output: %s\n",
                         std::strerror(flush_error));
        } else {
            std::fputs("\nFLOPDUP: Couldn't write the output\n", stderr);
        }
        failed = true;
    }
    for (const std::string &message : files_left_behind) {
        std::fprintf(stderr, "\nFLOPDUP: %s\n", message.c_str());
        failed = true;
    }
    files_left_behind.clear();
    if ((std::fflush(stderr) != 0 && errno != EINTR) ||
        (std::ferror(stderr) != 0 && !host_signal_arrived())) {
        failed = true;
    }
    return failed && status == 0 ? FAILED_STATUS : status;
}

// The last exit handler: the program's own have run (the track store's
// release among them), so nothing is written or deleted after it.
void run_exit_hooks_at_exit() {
    host_run_exit_hooks();
    int status = report_what_was_not_done(exit_status < 0 ? 0 : exit_status);
    if (exit_status >= 0 && status != exit_status) {
        _exit(status);
    }
}

char explanation[1024];
unsigned explanation_wait = 0;

void explain_fatal(int status) {
    if (status == FAILED_STATUS && explanation[0] != '\0' &&
        explanation_wait == host_return_waits()) {
        std::fprintf(stderr, "%s\n", explanation);
    }
}

} // namespace

void host_file_left_behind(const std::string &path, int error_number) {
    std::vector<char> shown(SHOWN_TEXT_BYTES(SHOWN_PATH_MAX));
    files_left_behind.push_back(
        std::string("Couldn't delete the temporary file ") +
        shown_text(path.c_str(), SHOWN_PATH_MAX, shown.data(), shown.size()) +
        ": " + std::strerror(error_number) + "; delete it by hand");
}

void host_explain_fatal(const char *text) {
    std::snprintf(explanation, sizeof explanation, "%s",
                  text != nullptr ? text : "");
    explanation_wait = host_return_waits();
}

void host_run_exit_hooks() {
    for (int i = 0; i < exit_hooks.count(); ++i) {
        exit_hooks[i]();
    }
}

void host_exit_hooks_init() {
    if (!exit_hooks_at_exit_registered) {
        std::atexit(run_exit_hooks_at_exit);
        exit_hooks_at_exit_registered = true;
    }
}

void host_on_any_exit(void (*restore)()) {
    host_exit_hooks_init();
    exit_hooks.add(restore, "exit");
}

void host_on_exit_status(int (*hook)(int status)) {
    exit_status_hooks.add(hook, "exit");
}

int host_run_exit_status_hooks(int status) {
    for (int i = 0; i < exit_status_hooks.count(); ++i) {
        status = exit_status_hooks[i](status);
    }
    return status;
}

bool host_exiting() {
    return exiting != 0;
}

void host_mark_exiting() {
    exiting = 1;
}

// The status hooks run before the exit handlers, while what they find can
// still change the status.
void dos_exit(int status) {
    explain_fatal(status);
    host_mark_exiting();
    exit_status = host_run_exit_status_hooks(status);
    std::exit(exit_status);
}

int dos_atexit(void (*handler)()) {
    host_service_entry();
    return std::atexit(handler) == 0 ? 1 : 0;
}

void host_quick_exit(int status) {
    host_mark_exiting();
    status = host_run_exit_status_hooks(status);
    host_run_exit_hooks();
    _exit(report_what_was_not_done(status));
}

void host_fatal(const char *format, ...) {
    std::fputs("\nFLOPDUP: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputs("\n", stderr);
    dos_exit(FAILED_STATUS);
}
