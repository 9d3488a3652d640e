// The source pass on a removable block device reads several tracks a
// request: over USB each request is a command with its own round trip, and
// the pass reads the tracks one after the other. A Read Track that the
// batch in hand does not hold reads the next batch from its track on, there
// and then; nothing is read while the program does anything else, so the
// drive is only ever asked by the request being served. What was read
// serves only the Read Track requests that follow on the same drive and
// device in the same pass: any other request of the drive, a request it
// cannot serve, the pass's last track and every wait for the user drop it,
// so that nothing read before a prompt (where the diskette may be swapped)
// or before a write is served after it. A batch that fails is read again
// track by track to its end, so that a failing track is named as it is
// without batching. Verify Track is never served from here: it reads the
// medium.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

// Alignment of the batch buffer: a page, as for every direct transfer.
constexpr size_t BATCH_ALIGNMENT = 4096;
// The largest batch: what one direct transfer may move.
constexpr size_t LARGEST_BATCH = 64 * 4096;

// The batch being served: the medium's bytes [start, end) in `data`, of
// the drive and device it was read from (a single-drive copy reads one
// source); after a failed batch, the end of the stretch read track by
// track.
struct ReadAhead {
    char letter = 0;
    dev_t device = 0;
    bool valid = false;
    uint64_t start = 0;
    uint64_t end = 0;
    uint8_t *data = nullptr;
    bool single = false;
    uint64_t single_end = 0;
};
ReadAhead ahead;

// At every wait: what was read may be of a diskette taken out since. The
// stretch read track by track stays: it serves nothing.
void drop() {
    ahead.valid = false;
}

void drop_all() {
    drop();
    ahead.single = false;
}

bool same_drive(const Drive &drive) {
    return ahead.letter == drive.letter && ahead.device == drive.status.st_rdev;
}

// The layout's last track: a prompt follows at once.
bool ends_pass(const DriveLayout &layout, const TrackRequest &request) {
    return request.head + 1u == layout.heads &&
           request.cylinder + 1u >= layout_cylinders(layout);
}

uint64_t track_bytes(const DriveLayout &layout) {
    return static_cast<uint64_t>(layout.sectors) * layout.sector_size;
}

// Copies the request's sectors out of the batch. Returns false when one of
// them is not in it.
bool serve(const DriveLayout &layout, const TrackRequest &request,
           uint8_t *buffer) {
    if (!ahead.valid) {
        return false;
    }
    for (uint16_t i = 0; i < request.sector_count; ++i) {
        uint64_t at = sector_offset(
            layout, request, static_cast<uint16_t>(request.first_sector + i));
        if (at < ahead.start || at + layout.sector_size > ahead.end) {
            return false;
        }
    }
    for (uint16_t i = 0; i < request.sector_count; ++i) {
        uint64_t at = sector_offset(
            layout, request, static_cast<uint16_t>(request.first_sector + i));
        std::memcpy(buffer + static_cast<size_t>(i) * layout.sector_size,
                    ahead.data + (at - ahead.start), layout.sector_size);
    }
    return true;
}

// The whole tracks from byte `start` (a track's start) to the layout's end
// that one batch of the device holds.
uint64_t batch_bytes(const Drive &drive, const DriveLayout &layout,
                     uint64_t start) {
    size_t largest =
        std::min(LARGEST_BATCH, block_device_transfer_limit(drive));
    uint64_t track = track_bytes(layout);
    uint64_t layout_end =
        static_cast<uint64_t>(layout.total_sectors) * layout.sector_size;
    if (track == 0 || start >= layout_end) {
        return 0;
    }
    return std::min<uint64_t>(largest / track, (layout_end - start) / track) *
           track;
}

// Reads the batch that starts at the request's track. Returns true when it
// holds the request's sectors now.
bool read_batch(const Drive &drive, const DriveLayout &layout,
                const TrackRequest &request) {
    uint64_t start = track_offset(layout, request);
    uint64_t bytes = batch_bytes(drive, layout, start);
    if (bytes < 2 * track_bytes(layout)) {
        return false; // no more than this track: read as it is
    }
    if (ahead.data == nullptr) {
        ahead.data = static_cast<uint8_t *>(
            std::aligned_alloc(BATCH_ALIGNMENT, LARGEST_BATCH));
        if (ahead.data == nullptr) {
            return false;
        }
    }
    if (drive_read_medium(drive, ahead.data, static_cast<size_t>(bytes),
                          start) != 0) {
        ahead.single = true;
        ahead.single_end = start + bytes;
        return false;
    }
    ahead.valid = true;
    ahead.start = start;
    ahead.end = start + bytes;
    return true;
}

// Whether the request may start a batch: a whole track, not inside a
// stretch that is read track by track after a failure.
bool may_batch(const DriveLayout &layout, const TrackRequest &request) {
    if (request.first_sector != 0 || request.sector_count != layout.sectors) {
        return false;
    }
    if (ahead.single && track_offset(layout, request) < ahead.single_end) {
        return false;
    }
    ahead.single = false;
    return true;
}

} // namespace

bool read_ahead_transfer(Drive &drive, uint8_t minor, const DriveLayout &layout,
                         const TrackRequest &request, uint8_t *buffer) {
    if (minor != IOCTL_READ_TRACK || !same_drive(drive)) {
        drop_all();
        ahead.letter = drive.letter;
        ahead.device = drive.status.st_rdev;
    }
    if (minor != IOCTL_READ_TRACK) {
        return false;
    }
    host_before_waits(drop);
    bool served = serve(layout, request, buffer);
    if (!served) {
        drop();
        served = may_batch(layout, request) &&
                 read_batch(drive, layout, request) &&
                 serve(layout, request, buffer);
    }
    if (ends_pass(layout, request)) {
        drop_all();
    }
    return served;
}

void read_ahead_open(const Drive &drive, DriveAccess access) {
    if (access != ACCESS_READ || !same_drive(drive)) {
        drop_all();
    }
}

void read_ahead_drop() {
    drop();
}
