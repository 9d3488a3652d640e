// The program's console: the one fatal path, the single-key question, the raw
// key read and the tone. Questions and fatal messages go to standard error.
#pragma once

#include <cstdint>

// Prints "\nFLOPDUP: ", the message and "\n" on standard error and ends the
// program with status 255 through the normal exit path.
[[noreturn]] void fatal_error(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// Asks on standard error until a key equal to one of the upper-case letters
// of `allowed` (either case) is pressed; returns that upper-case letter.
int16_t ask_choice(const char *allowed, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// One keystroke: 1..255 a character code, -1..-255 minus a scan code of a
// key without character, 0 for neither.
int16_t read_key();

// 900 Hz for 100 ms.
void beep();

// The diskette waits: takes one character from standard input. End of input
// is fatal, since going on would write to whatever diskette is in the drive.
void wait_for_return();
