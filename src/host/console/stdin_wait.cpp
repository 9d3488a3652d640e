// The diskette waits: one character from the buffered standard input, with
// Ctrl-C served while the program waits for it. What the drives kept back
// reaches its medium first.
#include <cerrno>
#include <cstdio>

#include "base/host.h"
#include "console/terminal.h"
#include "dos/dos.h"

namespace {

// Whether getc can answer from the stream's buffer without reading, so that
// there is nothing to wait for. Only glibc lets this be seen; elsewhere the
// wait is skipped and a Ctrl-C pressed at the very moment the read begins
// is served after the next line.
bool stdin_has_buffered_input() {
#if defined(__GLIBC__)
    return stdin->_IO_read_ptr < stdin->_IO_read_end;
#else
    return true;
#endif
}

} // namespace

int dos_read_stdin_char() {
    PolledSignalsBlock block;
    host_service_entry();
    // The user may swap the diskette as soon as the answer is given.
    host_return_wait_begins();
    for (;;) {
        int fd = fileno(stdin);
        if (fd >= 0 && !stdin_has_buffered_input() &&
            console_wait(block, fd, -1) == WAIT_INTERRUPTED) {
            host_poll_signals();
            continue;
        }
        errno = 0;
        int c = getc(stdin);
        if (c != EOF) {
            return c;
        }
        if (ferror(stdin) && (errno == EINTR || errno == EAGAIN)) {
            clearerr(stdin);
            host_poll_signals();
            continue;
        }
        return -1;
    }
}
