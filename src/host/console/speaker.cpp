// The PC speaker on Linux: the console's tone generator where the terminal
// is a virtual console (and the tone ioctl is allowed), else the terminal
// bell, once per tone; and the millisecond delay.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/host.h"
#include "console/terminal.h"
#include "dos/dos.h"

namespace {

// The input clock of the PC's timer chip, whose divisor sets the tone.
constexpr unsigned long TIMER_HZ = 1193180;
constexpr unsigned long LARGEST_DIVISOR = 0xFFFF;

volatile sig_atomic_t tone_on = 0;

bool is_virtual_console(int fd) {
    char keyboard_type;
    return fd >= 0 && ioctl(fd, KDGKBTYPE, &keyboard_type) == 0;
}

void ring_bell(int fd) {
    int target = fd >= 0 ? fd : STDERR_FILENO;
    while (write(target, "\a", 1) < 0 && errno == EINTR) {
    }
}

long long now_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

} // namespace

void speaker_silence() {
    if (tone_on) {
        int saved_errno = errno;
        ioctl(terminal_fd(), KIOCSOUND, 0UL);
        tone_on = 0;
        errno = saved_errno;
    }
}

void dos_sound(uint16_t hertz) {
    host_service_entry();
    if (hertz == 0) {
        speaker_silence(); // a divisor for 0 Hz does not exist
        return;
    }
    int fd = terminal_fd();
    unsigned long divisor = TIMER_HZ / hertz;
    if (divisor > LARGEST_DIVISOR) {
        divisor = LARGEST_DIVISOR;
    }
    if (is_virtual_console(fd) && ioctl(fd, KIOCSOUND, divisor) == 0) {
        tone_on = 1;
        return;
    }
    ring_bell(fd);
}

void dos_nosound() {
    host_service_entry();
    speaker_silence();
}

void dos_delay(uint16_t milliseconds) {
    PolledSignalsBlock block;
    host_service_entry();
    const long long deadline = now_ns() + milliseconds * 1000000LL;
    for (;;) {
        long long left = deadline - now_ns();
        if (left <= 0) {
            return;
        }
        int left_ms = static_cast<int>((left + 999999) / 1000000);
        if (console_wait(block, -1, left_ms) == WAIT_INTERRUPTED) {
            host_poll_signals();
        }
    }
}
