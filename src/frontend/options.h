// The program-wide settings, filled at start-up and read by the copy engine.
#pragma once

#include <cstdint>

struct Options {
    int16_t copies;          // destination diskettes per source diskette
    uint16_t beep_enabled;   // 0 or 1
    uint16_t format_enabled; // 0 or 1
    uint16_t verify_enabled; // 0 or 1; starts as the DOS verify state
    uint16_t prompt_enabled; // 0 or 1: ask for another source diskette
};

extern Options options;
