// The floppy kind's transfers in the order of the diskette's rotation
// (floppy_rotation.h): where the last transfer left the head, the
// turnaround the order plans with and its adaptation, the reads bounded
// under a part geometry (floppy_read_back.h), and head 1 of a cylinder
// from what the driver's read of head 0 brought in.
#include <algorithm>
#include <bitset>
#include <cstring>
#include <linux/fd.h>
#include <sys/ioctl.h>
#include <time.h>

#include "base/host.h"
#include "dos/dos.h"
#include "drives/drives.h"
#include "drives/io/track_transfer.h"
#include "drives/media/floppy_formats.h"
#include "floppy_kind.h"
#include "floppy_read_back.h"
#include "floppy_rotation.h"

namespace {

FloppyOrder orders[DRIVE_LETTERS];

// The user's word that the diskettes in floppy drives carry the driver's
// skew (formatted on Linux); tracks this program formats carry it anyway.
bool skewed_diskettes() {
    static bool skewed = host_setting_flag("FLOPDUP_FLOPPY_SKEW", false);
    return skewed;
}

// The most turnaround the order plans with: beyond the gap before the
// index (5.3 ms on a 1.44 MB track) it orders nothing, and the tracks go as
// asked.
constexpr uint64_t MOST_TURNAROUND_NS = 16000000;

// The turnaround a letter's order plans with (floppy_rotation.h): the
// setting's, doubled after each transfer that lost a revolution (the host
// took longer than planned), while the drive table lasts.
uint64_t turnaround_of(const Drive &drive) {
    uint32_t &turnaround = kind_memory<FloppyMemory>(drive).turnaround_us;
    if (turnaround == 0) {
        turnaround = static_cast<uint32_t>(host_setting_number(
            "FLOPDUP_FLOPPY_TURNAROUND_US", FLOPPY_TURNAROUND_NS / 1000, 1,
            MOST_TURNAROUND_NS / 1000));
    }
    return uint64_t{turnaround} * 1000;
}

// After a transfer that lost a revolution.
void slower_turnaround(const Drive &drive) {
    uint32_t &turnaround = kind_memory<FloppyMemory>(drive).turnaround_us;
    turnaround = static_cast<uint32_t>(std::min<uint64_t>(
        uint64_t{turnaround} * 2, MOST_TURNAROUND_NS / 1000));
}

uint64_t now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<uint64_t>(now.tv_nsec);
}

// What the two transfers of a track took by the clock, and whether the
// first read on through head 1 (a revolution more).
struct RunTimes {
    uint64_t first_ns = 0;
    uint64_t second_ns = 0;
    bool through = false;
};

bool track_skewed(const FloppyOrder &order, const DriveLayout &layout,
                  uint16_t cylinder, uint16_t head) {
    size_t track = size_t{cylinder} * layout.heads + head;
    return skewed_diskettes() ||
           (track < MOST_TRACKS && order.formatted.test(track));
}

// The sub-request of layout positions [from, to) of the request's track.
TrackRequest positions(const TrackRequest &request, uint16_t from,
                       uint16_t to) {
    TrackRequest part = request;
    part.first_sector = from;
    part.sector_count = static_cast<uint16_t>(to - from);
    return part;
}

uint8_t *at_position(uint8_t *buffer, const DriveLayout &layout,
                     const TrackRequest &request, uint16_t index) {
    return buffer +
           size_t{static_cast<uint16_t>(index - request.first_sector)} *
               layout.sector_size;
}

// Reads layout positions [from, to) of the request's track: under the
// diskette's own geometry, or under the part geometry that ends the read
// with sector `part_sectors` of the track (0: none). A verify's first read
// empties the driver's buffers first.
uint16_t read_positions(Drive &drive, const floppy_struct &own,
                        const DriveLayout &layout, const TrackRequest &request,
                        uint16_t from, uint16_t to, uint16_t part_sectors,
                        bool flush_first, uint8_t *buffer) {
    uint8_t *into = at_position(buffer, layout, request, from);
    if (part_sectors == 0) {
        uint16_t error = flush_first ? floppy_flush(drive) : 0;
        return error != 0
                   ? error
                   : transfer_by_offset(drive, IOCTL_READ_TRACK, layout,
                                        positions(request, from, to), into);
    }
    floppy_struct part = floppy_part_geometry(own, part_sectors, request.head);
    floppy_forget_geometry(drive);
    bool put_back = false;
    uint16_t error = floppy_read_under(
        drive, own, part, flush_first, into,
        size_t{static_cast<uint16_t>(to - from)} * layout.sector_size,
        floppy_part_offset(part, request.cylinder, request.head, from),
        put_back);
    floppy_know_geometry_again(drive, own, put_back);
    return error;
}

// Head 1 of the cylinder, which the driver's read of head 0 just brought
// into its track buffer: read from there (no revolution) and kept for the
// request of head 1 that follows. Nothing is kept when the driver has to
// go to the diskette for it and fails: head 1's own request reads it then,
// and its failure is that track's.
void capture_head_one(Drive &drive, const DriveLayout &layout,
                      const TrackRequest &request) {
    FloppyOrder &order = floppy_order_of(drive);
    TrackRequest head_one = request;
    head_one.head = 1;
    head_one.first_sector = 0;
    head_one.sector_count = layout.sectors;
    order.captured_track.resize(size_t{layout.sectors} * layout.sector_size);
    order.captured =
        transfer_by_offset(drive, IOCTL_READ_TRACK, layout, head_one,
                           order.captured_track.data()) == 0;
    order.captured_cylinder = request.cylinder;
}

// A read or the verify's read-back of the request's sectors, starting with
// layout position `start` and wrapping round to those before it. Each read
// is bounded where the driver would run on past what the order needs: the
// first, of head 0, ends with head 0 under a one-head geometry (but a whole
// read of head 0 of an unskewed cylinder goes on through head 1, which
// comes right after the index, and head 1 is kept for its request); the
// wrapped one ends with sector `start` under a geometry of that many
// sectors. Returns 0 or the DOS error, with `ended` where the last read
// left the head.
uint16_t read_from(Drive &drive, uint8_t minor, const floppy_struct &own,
                   const DriveLayout &layout, const TrackRequest &request,
                   uint16_t start, bool unskewed_cylinder, uint8_t *buffer,
                   FloppyPosition &ended, RunTimes &times) {
    bool verify = minor == IOCTL_VERIFY_TRACK;
    uint16_t first = request.first_sector;
    uint16_t end = static_cast<uint16_t>(first + request.sector_count);
    bool alone = floppy_reads_head_alone(own, request.head);
    // The driver reads on to the end of the track, or of the cylinder.
    ended =
        FloppyPosition{true, request.cylinder, request.head, layout.sectors};
    uint64_t began = now_ns();
    if (start == first) {
        if (!verify && alone) {
            ended.head = 1; // read on through head 1, kept by the driver
            times.through = true;
        }
        uint16_t error = read_positions(drive, own, layout, request, first, end,
                                        verify && alone ? layout.sectors : 0,
                                        verify, buffer);
        times.first_ns = now_ns() - began;
        return error;
    }
    bool through = !verify && alone && unskewed_cylinder && first == 0 &&
                   end == layout.sectors;
    times.through = through;
    uint16_t error =
        read_positions(drive, own, layout, request, start, end,
                       alone && !through ? layout.sectors : 0, verify, buffer);
    times.first_ns = now_ns() - began;
    if (error == 0 && through) {
        capture_head_one(drive, layout, request);
    }
    if (error == 0) {
        began = now_ns();
        error = read_positions(drive, own, layout, request, first, start, start,
                               false, buffer);
        times.second_ns = now_ns() - began;
    }
    ended.head = request.head;
    ended.sector = start;
    return error;
}
// A write of the request's sectors starting with layout position `start`
// and wrapping round to those before it: the driver writes as asked.
uint16_t write_from(Drive &drive, const DriveLayout &layout,
                    const TrackRequest &request, uint16_t start,
                    uint8_t *buffer, FloppyPosition &ended, RunTimes &times) {
    uint16_t first = request.first_sector;
    uint16_t end = static_cast<uint16_t>(first + request.sector_count);
    uint64_t began = now_ns();
    uint16_t error = transfer_by_offset(
        drive, IOCTL_WRITE_TRACK, layout, positions(request, start, end),
        at_position(buffer, layout, request, start));
    times.first_ns = now_ns() - began;
    if (error == 0 && start != first) {
        began = now_ns();
        error = transfer_by_offset(drive, IOCTL_WRITE_TRACK, layout,
                                   positions(request, first, start), buffer);
        times.second_ns = now_ns() - began;
    }
    ended = FloppyPosition{true, request.cylinder, request.head,
                           start != first ? start : end};
    return error;
}

// Whether the transfers of the layout's tracks can be ordered by the
// rotation, with the timing of its tracks: sectors numbered 1..n in order,
// sides not swapped, no double steps, and a drive and format the timing
// knows.
bool order_timing(const Drive &drive, const DriveLayout &layout,
                  const FloppyFormat &format, const floppy_struct &own,
                  FloppyTiming &timing) {
    for (uint16_t i = 0; i < layout.sectors; ++i) {
        if (layout.sector_numbers[i] != i + 1) {
            return false;
        }
    }
    floppy_drive_params params{};
    return own.stretch == 0 && layout.heads <= 2 &&
           own.sect == layout.sectors &&
           ioctl(drive.io_fd, FDGETDRVPRM, &params) == 0 &&
           floppy_timing(format.sectors, format.format_gap, format.rate,
                         params.rps, params.srt, params.select_delay != 0,
                         timing);
}

} // namespace

FloppyOrder &floppy_order_of(const Drive &drive) {
    return orders[static_cast<unsigned char>(drive.letter - 'A') %
                  DRIVE_LETTERS];
}

uint16_t floppy_ordered_transfer(Drive &drive, uint8_t minor,
                                 const DriveLayout &layout,
                                 const FloppyFormat &format,
                                 const TrackRequest &request, uint8_t *buffer) {
    FloppyOrder &order = floppy_order_of(drive);
    bool captured =
        order.captured && order.captured_cylinder == request.cylinder;
    order.captured = false;
    if (minor == IOCTL_READ_TRACK && captured && request.head == 1) {
        std::memcpy(buffer,
                    order.captured_track.data() +
                        size_t{request.first_sector} * layout.sector_size,
                    size_t{request.sector_count} * layout.sector_size);
        return 0;
    }
    floppy_struct own{};
    uint16_t error = floppy_driver_geometry(drive, own);
    if (error != 0) {
        return error;
    }
    FloppyPosition from = order.position;
    order.position.known = false;
    FloppyTiming timing{};
    uint64_t turnaround = turnaround_of(drive);
    bool skewed = track_skewed(order, layout, request.cylinder, request.head);
    bool timed = order_timing(drive, layout, format, own, timing);
    FloppyPlan plan{request.first_sector, 0, 0};
    if (timed) {
        plan = floppy_plan(
            timing, from, track_skewed(order, layout, from.cylinder, from.head),
            request.cylinder, request.head, skewed, request.first_sector,
            request.sector_count, turnaround);
    }
    FloppyPosition ended{};
    RunTimes times;
    if (minor == IOCTL_WRITE_TRACK) {
        error = write_from(drive, layout, request, plan.start, buffer, ended,
                           times);
    } else {
        bool unskewed_cylinder =
            !skewed && !track_skewed(order, layout, request.cylinder, 1);
        error = read_from(drive, minor, own, layout, request, plan.start,
                          unskewed_cylinder, buffer, ended, times);
    }
    if (error != 0) {
        return error;
    }
    order.position = ended;
    // A transfer that took half a revolution more than planned lost one:
    // the host answers slower than the order counted on.
    uint64_t slack = timing.revolution_ns / 2;
    uint64_t first_planned =
        plan.first_ns + (times.through ? timing.revolution_ns : 0);
    bool split = plan.start != request.first_sector;
    if (timed && from.known &&
        (times.first_ns > first_planned + slack ||
         (split && times.second_ns > plan.second_ns + slack))) {
        slower_turnaround(drive);
    }
    return 0;
}
