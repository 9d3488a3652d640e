// The source pass on a removable block device reads several tracks a
// request: over USB each request is a command with its own round trip, and
// the pass reads the tracks one after the other. While the program stores
// the tracks of one batch, threads read the next two, as the kernel's own
// read-ahead does for a buffered read. What was read ahead serves only the
// Read Track requests that follow on the same drive and device in the same
// pass: any other request of the drive, a request it cannot serve, the
// pass's last track and every wait for the user drop it (and wait for a
// read in flight first, so that none is left on the device), so that
// nothing read before a prompt (where the diskette may be swapped) or
// before a write is served after it. A batch that fails is read again
// track by track to its end, so that a failing track is named as it is
// without batching. Verify Track is never served from here: it reads the
// medium.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <utility>

#include "base/host.h"
#include "dos/dos.h"
#include "drives.h"

namespace {

// Alignment of the batch buffers: a page, as for every direct transfer.
constexpr size_t BATCH_ALIGNMENT = 4096;
// The largest batch: what one direct transfer may move.
constexpr size_t LARGEST_BATCH = 64 * 4096;

// A batch: the medium's bytes [start, end) in `data`.
struct Slot {
    bool valid = false;
    uint64_t start = 0;
    uint64_t end = 0;
    uint8_t *data = nullptr;
};

// A batch read ahead by a thread of its own. Between the thread's start
// and the join nothing else touches `slot` or `error`.
struct Pending {
    Slot slot;
    bool in_flight = false;
    pthread_t reader{};
    Drive drive{};
    uint16_t error = 0;
};

// Batches read ahead at once: two, so that the device has the next read
// queued when one ends, as the kernel's own read-ahead keeps it.
constexpr int AHEAD = 2;

// The batch being served and those read ahead of it, in the medium's order
// from `first` (a single-drive copy reads one source), and after a failed
// batch the end of the stretch read track by track.
struct ReadAhead {
    char letter = 0;
    dev_t device = 0;
    Slot current;
    Pending pending[AHEAD];
    int first = 0;
    int queued = 0;
    bool single = false;
    uint64_t single_end = 0;
};
ReadAhead ahead;

bool allocate(Slot &slot) {
    if (slot.data == nullptr) {
        slot.data = static_cast<uint8_t *>(
            std::aligned_alloc(BATCH_ALIGNMENT, LARGEST_BATCH));
    }
    return slot.data != nullptr;
}

void *read_pending(void *argument) {
    Pending &pending = *static_cast<Pending *>(argument);
    pending.error = drive_read_medium(
        pending.drive, pending.slot.data,
        static_cast<size_t>(pending.slot.end - pending.slot.start),
        pending.slot.start);
    return nullptr;
}

Pending &front() {
    return ahead.pending[ahead.first];
}

// Waits for the front batch. Returns whether it holds its bytes; a failed
// one is read again track by track, each track's failure its own.
bool settle_front() {
    Pending &pending = front();
    if (pending.in_flight) {
        pthread_join(pending.reader, nullptr);
        pending.in_flight = false;
        pending.slot.valid = pending.error == 0;
        if (!pending.slot.valid) {
            ahead.single = true;
            ahead.single_end = pending.slot.end;
        }
    }
    return pending.slot.valid;
}

// Takes the front batch off the queue (settled).
void pop_front() {
    front().slot.valid = false;
    ahead.first = (ahead.first + 1) % AHEAD;
    --ahead.queued;
}

// At every wait: what was read may be of a diskette taken out since; every
// read under way is waited for. The stretch read track by track stays: it
// serves nothing.
void drop() {
    while (ahead.queued > 0) {
        settle_front();
        pop_front();
    }
    ahead.current.valid = false;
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

// Copies the request's sectors out of the slot. Returns false when one of
// them is not in it.
bool serve(const Slot &slot, const DriveLayout &layout,
           const TrackRequest &request, uint8_t *buffer) {
    if (!slot.valid) {
        return false;
    }
    for (uint16_t i = 0; i < request.sector_count; ++i) {
        uint64_t at = sector_offset(
            layout, request, static_cast<uint16_t>(request.first_sector + i));
        if (at < slot.start || at + layout.sector_size > slot.end) {
            return false;
        }
    }
    for (uint16_t i = 0; i < request.sector_count; ++i) {
        uint64_t at = sector_offset(
            layout, request, static_cast<uint16_t>(request.first_sector + i));
        std::memcpy(buffer + static_cast<size_t>(i) * layout.sector_size,
                    slot.data + (at - slot.start), layout.sector_size);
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

// Starts reading the batches after the current one and those under way,
// up to AHEAD of them; none past the layout's end, inside a stretch read
// track by track, or without a thread (the next request reads it then).
void read_ahead(const Drive &drive, const DriveLayout &layout) {
    while (ahead.queued < AHEAD) {
        uint64_t start =
            ahead.queued == 0
                ? ahead.current.end
                : ahead.pending[(ahead.first + ahead.queued - 1) % AHEAD]
                      .slot.end;
        uint64_t bytes = batch_bytes(drive, layout, start);
        Pending &pending = ahead.pending[(ahead.first + ahead.queued) % AHEAD];
        if (bytes == 0 || (ahead.single && start < ahead.single_end) ||
            !allocate(pending.slot)) {
            return;
        }
        pending.slot = Slot{false, start, start + bytes, pending.slot.data};
        pending.drive = drive;
        if (pthread_create(&pending.reader, nullptr, read_pending, &pending) !=
            0) {
            return;
        }
        pending.in_flight = true;
        ++ahead.queued;
    }
}

// Reads the batch that starts at the request's track into the current slot.
// Returns true when it holds the request's sectors now.
bool read_batch(const Drive &drive, const DriveLayout &layout,
                const TrackRequest &request) {
    uint64_t start = track_offset(layout, request);
    uint64_t bytes = batch_bytes(drive, layout, start);
    if (bytes < 2 * track_bytes(layout) || !allocate(ahead.current)) {
        return false; // no more than this track: read as it is
    }
    if (drive_read_medium(drive, ahead.current.data, static_cast<size_t>(bytes),
                          start) != 0) {
        ahead.single = true;
        ahead.single_end = start + bytes;
        return false;
    }
    ahead.current = Slot{true, start, start + bytes, ahead.current.data};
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

// Serves the request from the current batch, or from the next one once it
// is read; else reads a batch from the request's track on.
bool serve_or_batch(const Drive &drive, const DriveLayout &layout,
                    const TrackRequest &request, uint8_t *buffer) {
    if (serve(ahead.current, layout, request, buffer)) {
        return true;
    }
    if (ahead.queued > 0 && settle_front() &&
        serve(front().slot, layout, request, buffer)) {
        std::swap(ahead.current, front().slot);
        pop_front();
        return true;
    }
    drop();
    return may_batch(layout, request) && read_batch(drive, layout, request) &&
           serve(ahead.current, layout, request, buffer);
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
    bool served = serve_or_batch(drive, layout, request, buffer);
    if (ends_pass(layout, request)) {
        drop_all();
    } else if (served) {
        read_ahead(drive, layout);
    }
    return served;
}

void read_ahead_open(const Drive &drive, DriveAccess access) {
    if (access != ACCESS_READ || !same_drive(drive)) {
        drop_all();
    }
}

void read_ahead_settle() {
    drop();
}
