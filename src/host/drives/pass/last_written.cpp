// The track each drive letter wrote last, kept so that Verify Track can
// compare what it reads back with what was written: a write that did not
// reach the medium, or reached it changed, fails its verify. The copier
// verifies each track right after writing it, so one track per letter is
// enough (in the letter's DriveSlot); a verify of any other track only
// reads.
#include <cstring>
#include <vector>

#include "dos/dos.h"
#include "drives/drive_table.h"
#include "drives/drives.h"
#include "drives/pass/last_written.h"

namespace {

WrittenTrack &of(const Drive &drive) {
    return drive_slot(drive).written;
}

bool same_track(const WrittenTrack &track, const TrackRequest &request) {
    return track.kept && track.cylinder == request.cylinder &&
           track.head == request.head;
}

} // namespace

void last_written_keep(const Drive &drive, const TrackRequest &request,
                       const uint8_t *data, size_t length) {
    WrittenTrack &track = of(drive);
    track.kept = true;
    track.cylinder = request.cylinder;
    track.head = request.head;
    track.first_sector = request.first_sector;
    track.data.assign(data, data + length);
}

void last_written_forget(const Drive &drive, const TrackRequest &request) {
    WrittenTrack &track = of(drive);
    if (same_track(track, request)) {
        track.kept = false;
    }
}

// `data` is the whole track from layout position 0; the kept write may have
// covered only part of it, from its first sector on.
uint16_t last_written_compare(const Drive &drive, const TrackRequest &request,
                              const uint8_t *data, size_t length) {
    const WrittenTrack &track = of(drive);
    if (!same_track(track, request) || request.sector_count == 0) {
        return 0;
    }
    size_t sector_size = length / request.sector_count;
    size_t at = static_cast<size_t>(track.first_sector) * sector_size;
    if (at + track.data.size() > length ||
        std::memcmp(data + at, track.data.data(), track.data.size()) != 0) {
        return DOS_ERROR_CRC;
    }
    return 0;
}
