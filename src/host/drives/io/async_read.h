// One read of a device in flight while the program goes on (async_read.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// How a read started by async_read_start ended: `bytes` read, or `error`
// (an errno); `buffer_lost` when it could not be reaped, so that its
// buffer may still be written by the kernel and must never be used again.
struct AsyncReadEnd {
    size_t bytes = 0;
    int error = 0;
    bool buffer_lost = false;
};
// Starts reading `length` bytes at byte `offset` of `fd` (open with
// O_DIRECT; `buffer` aligned for it) without waiting for them; one read at
// a time. Returns false when the read could not be started (none in
// flight then): the caller reads as it would without.
bool async_read_start(int fd, uint8_t *buffer, size_t length, uint64_t offset);
// Waits for the read in flight to end and says how it ended.
AsyncReadEnd async_read_finish();
