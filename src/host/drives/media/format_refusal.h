// The one message for a diskette format a drive cannot lay out
// (format_refusal.cpp).
#pragma once

#include "drives/drives.h"

// Formatting a diskette in a format the drive cannot make would be a track
// question on every track of a healthy diskette: ends the program with the
// one message, at the first track, before anything is written to it.
// `why` says what refuses it ("the floppy driver lays out no H1680
// tracks").
[[noreturn]] void refuse_format(const Drive &drive, const DriveLayout &layout,
                                const char *why);
