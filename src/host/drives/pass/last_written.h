// The track each letter wrote last, for Verify Track (last_written.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "drives/drives.h"

// The track a letter wrote last, for Verify Track to compare with.
struct WrittenTrack {
    bool kept = false;
    uint16_t cylinder = 0;
    uint16_t head = 0;
    uint16_t first_sector = 0;
    std::vector<uint8_t> data;
};

// Keeps the data of the track last written on the drive, for Verify Track.
void last_written_keep(const Drive &drive, const TrackRequest &request,
                       const uint8_t *data, size_t length);
// Forgets what was kept for the track (it was formatted anew).
void last_written_forget(const Drive &drive, const TrackRequest &request);
// Compares `data` read back from the track with what was last written
// there. Returns 0 when they agree or nothing is kept for that track, else
// DOS_ERROR_CRC (a data error: what is on the medium is not what was
// written).
uint16_t last_written_compare(const Drive &drive, const TrackRequest &request,
                              const uint8_t *data, size_t length);
