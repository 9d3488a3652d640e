// What the source pass and the destination pass share besides the engine's
// state: the drive letter of the prompts and the flush before each wait.
#pragma once

#include <cstdint>
#include <cstdio>

// The letter that the prompts show: A for drive number 1.
inline char drive_letter(uint16_t drive) {
    return static_cast<char>('A' + drive - 1);
}

// Progress lines end without a newline and prompts precede a wait, so each
// is pushed to the screen at once, whatever standard output is connected to.
inline void show_now() {
    std::fflush(stdout);
}
