// Start-up of the host before the program runs: the standard descriptors,
// signals, the arena from FLOPDUP_MEMORY_KB, and unbuffered standard output
// at a terminal so that progress lines show at once. (The XMS driver and the
// drives read their own settings.)
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "base/base_internal.h"
#include "base/host.h"

namespace {

constexpr unsigned long MEMORY_KB_DEFAULT = 640;
constexpr unsigned long MEMORY_KB_MIN = 1;
constexpr unsigned long MEMORY_KB_MAX = 1024;

// Descriptors 0, 1 and 2 that the program was started without (`>&-`) are
// opened on /dev/null, so that no file the program opens later takes one:
// progress lines and questions would be written into the temporary file or
// a diskette image. Without /dev/null there is no safe way to run.
void open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor: `fd`, since those below it are open.
        int opened =
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            static const char message[] =
                "\nFLOPDUP: Cannot open /dev/null for a closed standard "
                "stream\n";
            ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
            (void)ignored;
            _exit(255);
        }
    }
}

} // namespace

void host_startup() {
    open_standard_descriptors();
    host_exit_hooks_init();
    host_signals_init();
    unsigned long kilobytes = host_setting_number(
        "FLOPDUP_MEMORY_KB", MEMORY_KB_DEFAULT, MEMORY_KB_MIN, MEMORY_KB_MAX);
    host_memory_init(static_cast<unsigned>(kilobytes));
    if (isatty(STDOUT_FILENO)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
}
