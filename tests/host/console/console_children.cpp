// The shared side of the console tests: host start-up in the child,
// reporting, and the usual pty set-up.
#include "console_children.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base/host.h"

// Children start the host, then send lines such as those of ax_line through child_say into the
// standard output pipe that console_options requests, where the parent compares them.
void child_start_host() {
    unsetenv("FLOPDUP_MEMORY_KB");
    host_startup();
}

void child_say(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n =
            write(STDOUT_FILENO, text.data() + done, text.size() - done);
        // A signal that arrives before any byte is written is no failure, so the same remainder is
        // tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

std::string ax_line(uint16_t ax) {
    char text[8];
    // 0x1E61 gives "1E61" and a newline, six bytes with the terminating null.
    std::snprintf(text, sizeof text, "%04X\n", ax);
    return text;
}

PtyOptions console_options(const std::string &term) {
    PtyOptions options;
    options.in = PtyStream::pipe;
    options.out = PtyStream::pipe;
    options.err = PtyStream::pipe;
    options.environment.push_back(term.empty() ? "TERM" : "TERM=" + term);
    // A bare name removes the variable, so the caller's terminfo settings cannot change the key
    // sequences.
    options.environment.push_back("TERMINFO");
    options.environment.push_back("TERMINFO_DIRS");
    return options;
}
