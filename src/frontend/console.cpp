// The program's console: the one fatal path, the single-key question, the
// raw key read, the tone and the wait for a diskette change. Questions and
// fatal messages go to standard error only, so they reach the screen also
// when standard output is redirected.
#include "frontend/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"

namespace {

constexpr uint16_t BEEP_HERTZ = 900;
constexpr uint16_t BEEP_MILLISECONDS = 100;
constexpr int FATAL_STATUS = 255;

} // namespace

void fatal_error(const char *format, ...) {
    std::fputs("\nFLOPDUP: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputs("\n", stderr);
    dos_exit(FATAL_STATUS);
}

// The message is shown again, directly under the echoed key, after every key
// that is not one of `allowed`; the leading newline comes once, since the
// progress line before the question ends without one.
int16_t ask_choice(const char *allowed, const char *format, ...) {
    std::fputs("\n", stderr);
    for (;;) {
        va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
        std::fputs(" ", stderr);
        int16_t key = read_key();
        // The key as read, before upper-casing; a negative code shows as
        // the character of its low eight bits.
        std::fprintf(stderr, "%c\n", static_cast<unsigned char>(key & 0xFF));
        int16_t upper = key;
        if (key >= 'a' && key <= 'z') {
            upper = static_cast<int16_t>(key - 'a' + 'A');
        }
        if (upper > 0 && upper <= 0xFF &&
            std::strchr(allowed, static_cast<char>(upper)) != nullptr) {
            return upper;
        }
    }
}

int16_t read_key() {
    uint16_t keystroke = dos_bios_read_key();
    uint8_t character = static_cast<uint8_t>(keystroke & 0xFF);
    uint8_t scan = static_cast<uint8_t>(keystroke >> 8);
    if (character != 0) {
        return character;
    }
    return static_cast<int16_t>(-scan);
}

void beep() {
    dos_sound(BEEP_HERTZ);
    dos_delay(BEEP_MILLISECONDS);
    dos_nosound();
}

// Deliberately fatal at end of input: going on would copy onto whatever
// diskette is in the drive without the user having changed it.
void wait_for_return() {
    if (dos_read_stdin_char() == -1) {
        fatal_error("No more input: cannot wait for a diskette change");
    }
}
