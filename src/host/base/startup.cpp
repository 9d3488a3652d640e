// Start-up of the host before the program runs: signals, the arena from
// FLOPDUP_MEMORY_KB, and unbuffered standard output at a terminal so that
// progress lines show at once. (The XMS driver and the drives read their own
// settings.)
#include <cstdio>
#include <unistd.h>

#include "base/base_internal.h"
#include "base/host.h"

namespace {

constexpr unsigned long MEMORY_KB_DEFAULT = 640;
constexpr unsigned long MEMORY_KB_MIN = 1;
constexpr unsigned long MEMORY_KB_MAX = 1024;

} // namespace

void host_startup() {
    host_exit_hooks_init();
    host_signals_init();
    unsigned long kilobytes = host_setting_number(
        "FLOPDUP_MEMORY_KB", MEMORY_KB_DEFAULT, MEMORY_KB_MIN, MEMORY_KB_MAX);
    host_memory_init(static_cast<unsigned>(kilobytes));
    if (isatty(STDOUT_FILENO)) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
}
