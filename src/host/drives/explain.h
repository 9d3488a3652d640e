// The line under a fatal message that ends a failed request for a drive's
// parameters: what the drive is and why (explain.cpp).
#pragma once

#include <cstdint>

#include "drives/drives.h"

// Starts a request: no line is set for it yet.
void drive_explain_begin();
// Sets the line shown under the fatal message the request may end in:
// "Drive A: (PATH, WHAT IS THERE): " and the text of `format`.
void drive_explain(const Drive &drive, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// After a request for drive number `drive_number`'s parameters failed with
// DOS error `error`: the line that names the drive and why, unless the
// request set a more particular one.
void drive_explain_failure(uint16_t drive_number, uint16_t error);
