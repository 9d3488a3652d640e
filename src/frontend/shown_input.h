// Text that came from outside (an option, FLOPDUPCMD, a directory name) as a
// message shows it: a control byte could rewrite the user's screen and a
// runaway value flood it, so control bytes are shown escaped and long
// values cut.
#pragma once

#include <cstddef>

// Bytes of the input shown at most; a longer input is cut and ends in "...".
// Enough for every name the track store makes (80 bytes with its end).
constexpr size_t SHOWN_INPUT_MAX = 80;
// A control byte takes four bytes ("\x1B"); then the cut mark and the end.
constexpr size_t SHOWN_INPUT_BYTES = SHOWN_INPUT_MAX * 4 + 4;

struct ShownInput {
    char text[SHOWN_INPUT_BYTES];
};

// Fills `shown` with `input` made fit to show and returns its text. The
// control bytes (below 20h, 7Fh, and the C1 controls as UTF-8 writes them)
// become "\xHH"; every other byte is kept, so names in any language show as
// they are.
const char *shown_input(ShownInput &shown, const char *input);
