// Text that came from outside (an option, FLOPDUPCMD, a directory name) as
// the program's messages show it: control bytes escaped, long values cut
// (dos/shown_text.h, which the host's messages share).
#pragma once

#include <cstddef>

#include "dos/shown_text.h"

// Bytes of the input shown at most; a longer input is cut and ends in "...".
// Enough for every name the track store makes (80 bytes with its end).
constexpr size_t SHOWN_INPUT_MAX = 80;

struct ShownInput {
    char text[SHOWN_TEXT_BYTES(SHOWN_INPUT_MAX)];
};

// Fills `shown` with `input` made fit to show and returns its text.
inline const char *shown_input(ShownInput &shown, const char *input) {
    return shown_text(input, SHOWN_INPUT_MAX, shown.text, sizeof shown.text);
}
