// The source pass on a removable block device reads several tracks a
// request: over USB each request is a command with its own round trip, and
// the pass reads the tracks one after the other. A Read Track that the
// batch in hand does not hold reads the batch from its track on, there and
// then; once a batch serves, the next one is read while the program stores
// its tracks (async_read.cpp, on a block device: the kernel's asynchronous
// I/O in the program's one flow), so that the device never waits for the
// program between two batches. What was read serves only the Read Track
// requests that follow on the same drive and device in the same pass: any
// other request of the drive, a request it cannot serve, the pass's last
// track and every wait for the user drop it, a read still in flight waited
// for and thrown away, so that nothing read before a prompt (where the
// diskette may be swapped) or before a write is served after it. A batch
// that fails is read again track by track to its end, so that a failing
// track is named as it is without batching. Verify Track is never served
// from here: it reads the medium.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "drives/io/async_read.h"
#include "drives/io/device_facts.h"
#include "drives/io/read_ahead.h"
#include "drives/io/track_transfer.h"
#include "drives/io/transfer_limits.h"
#include "drives/media/disk_geometry.h"

namespace {

// The medium's bytes [start, end) in `data`.
struct Batch {
    uint8_t *data = nullptr;
    uint64_t start = 0;
    uint64_t end = 0;
};

// The batch being served and the one being read behind it, of the drive
// and device they were read from (a single-drive copy reads one source);
// after a failed batch, the end of the stretch read track by track. Two
// buffers, one for each batch.
struct ReadAhead {
    char letter = 0;
    dev_t device = 0;
    uint8_t *buffers[2] = {};
    bool valid = false;
    Batch served;
    bool reading = false;
    Batch next;
    bool single = false;
    uint64_t single_end = 0;
};
ReadAhead ahead;

// The read in flight, waited for. A read that could not be reaped keeps
// its buffer: the kernel may still write there, so it is never used again.
AsyncReadEnd finish_next() {
    AsyncReadEnd end = async_read_finish();
    ahead.reading = false;
    if (end.buffer_lost) {
        for (uint8_t *&buffer : ahead.buffers) {
            if (buffer == ahead.next.data) {
                buffer = nullptr;
            }
        }
    }
    return end;
}

// At every wait: what was read, or is being read, may be of a diskette
// taken out since. The stretch read track by track stays: it serves
// nothing.
void drop() {
    if (ahead.reading) {
        finish_next();
    }
    ahead.valid = false;
}

void drop_all() {
    drop();
    ahead.single = false;
}

bool same_drive(const Drive &drive) {
    return ahead.letter == drive.letter && ahead.device == drive.status.st_rdev;
}

uint64_t track_bytes(const DriveLayout &layout) {
    return static_cast<uint64_t>(layout.sectors) * layout.sector_size;
}

// A buffer for a batch other than the one being served, null when none
// can be had.
uint8_t *spare_buffer() {
    for (uint8_t *&buffer : ahead.buffers) {
        if (ahead.valid && buffer == ahead.served.data && buffer != nullptr) {
            continue;
        }
        if (buffer == nullptr) {
            buffer = static_cast<uint8_t *>(
                std::aligned_alloc(DIRECT_ALIGNMENT, LARGEST_TRANSFER));
        }
        if (buffer != nullptr) {
            return buffer;
        }
    }
    return nullptr;
}

// Copies the request's sectors out of the batch served. Returns false
// when one of them is not in it.
bool serve(const DriveLayout &layout, const TrackRequest &request,
           uint8_t *buffer) {
    if (!ahead.valid) {
        return false;
    }
    const Batch &batch = ahead.served;
    for (uint16_t i = 0; i < request.sector_count; ++i) {
        uint64_t at = sector_offset(
            layout, request, static_cast<uint16_t>(request.first_sector + i));
        if (at < batch.start || at + layout.sector_size > batch.end) {
            return false;
        }
    }
    for (uint16_t i = 0; i < request.sector_count; ++i) {
        uint64_t at = sector_offset(
            layout, request, static_cast<uint16_t>(request.first_sector + i));
        std::memcpy(buffer + static_cast<size_t>(i) * layout.sector_size,
                    batch.data + (at - batch.start), layout.sector_size);
    }
    return true;
}

// The whole tracks from byte `start` (a track's start) to the layout's end
// that one batch of the device holds.
uint64_t batch_bytes(const Drive &drive, const DriveLayout &layout,
                     uint64_t start) {
    size_t largest =
        std::min(LARGEST_TRANSFER, block_device_transfer_limit(drive));
    uint64_t track = track_bytes(layout);
    uint64_t layout_end =
        static_cast<uint64_t>(layout.total_sectors) * layout.sector_size;
    if (track == 0 || start >= layout_end) {
        return 0;
    }
    return std::min<uint64_t>(largest / track, (layout_end - start) / track) *
           track;
}

// A failed batch: its tracks are read one by one.
void read_singly(const Batch &batch) {
    ahead.single = true;
    ahead.single_end = batch.end;
}

// Reads the batch that starts at the request's track. Returns true when it
// holds the request's sectors now.
bool read_batch(const Drive &drive, const DriveLayout &layout,
                const TrackRequest &request) {
    Batch batch;
    batch.start = track_offset(layout, request);
    uint64_t bytes = batch_bytes(drive, layout, batch.start);
    if (bytes < 2 * track_bytes(layout)) {
        return false; // no more than this track: read as it is
    }
    batch.end = batch.start + bytes;
    batch.data = spare_buffer();
    if (batch.data == nullptr) {
        return false;
    }
    if (drive_read_medium(drive, batch.data, static_cast<size_t>(bytes),
                          batch.start) != 0) {
        read_singly(batch);
        return false;
    }
    ahead.valid = true;
    ahead.served = batch;
    return true;
}

// The batch read behind the one served, when the request is in it: waited
// for, and served from now on. Returns true when it is; a read of other
// tracks is thrown away, and a failed one leaves its tracks to be read one
// by one.
bool take_next(const DriveLayout &layout, const TrackRequest &request) {
    if (!ahead.reading) {
        return false;
    }
    uint64_t at = track_offset(layout, request);
    AsyncReadEnd end = finish_next();
    if (at < ahead.next.start || at >= ahead.next.end) {
        return false;
    }
    if (end.error != 0 || end.bytes != ahead.next.end - ahead.next.start) {
        read_singly(ahead.next);
        return false;
    }
    ahead.served = ahead.next;
    ahead.valid = true;
    return true;
}

// Starts reading the batch after the one served, where the device reads
// without waiting: a block device open with O_DIRECT (a USB diskette
// drive's commands go through its own step, and wait).
void start_next(const Drive &drive, const DriveLayout &layout) {
    if (!ahead.valid || ahead.reading || !drive.direct ||
        drive.ops->move != nullptr) {
        return;
    }
    Batch batch;
    batch.start = ahead.served.end;
    uint64_t bytes = batch_bytes(drive, layout, batch.start);
    if (bytes == 0) {
        return;
    }
    batch.end = batch.start + bytes;
    batch.data = spare_buffer();
    if (batch.data == nullptr ||
        !async_read_start(drive.io_fd, batch.data, static_cast<size_t>(bytes),
                          batch.start)) {
        return;
    }
    ahead.reading = true;
    ahead.next = batch;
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
        ahead.valid = false;
        served = take_next(layout, request) && serve(layout, request, buffer);
    }
    if (!served) {
        drop();
        served = may_batch(layout, request) &&
                 read_batch(drive, layout, request) &&
                 serve(layout, request, buffer);
    }
    if (track_ends_pass(layout, request)) {
        drop_all();
    } else if (served) {
        start_next(drive, layout);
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
