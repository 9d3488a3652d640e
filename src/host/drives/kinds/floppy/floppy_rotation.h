// Dead reckoning of a floppy diskette's rotation: where each sector of a
// track passes under the head, and which of a request's sectors comes
// first after the last transfer ended, so that a track's transfers start
// there and wrap round to the sectors before it. Without the raw-command
// ioctl (the kernels this runs on have none) nothing tells the program
// where the head is; what it knows is where the last transfer ended (after
// the data field of its last sector, or at the index after a format), the
// layout of the track (a DOS-formatted one has sector 1 first after the
// index, the driver's format ioctl skews each track), the drive's step rate
// and the driver's select delay after a seek. A wrong guess costs at most
// a revolution, never a byte: the data are moved whatever the order.
#pragma once

#include <cstdint>

// Where the last transfer left the head: just after the data field of
// `sector` of track (cylinder, head), or at the index (sector 0, after a
// format of that track).
struct FloppyPosition {
    bool known = false;
    uint16_t cylinder = 0;
    uint16_t head = 0;
    uint16_t sector = 0;
};

// A track's timing: the bytes a revolution at the format's data rate, a
// slot's bytes (ID field, gap 2, data field and the format's gap 3), the
// nanoseconds of a byte and of a revolution, the drive's step a cylinder
// and the driver's wait after a seek that moved the head.
struct FloppyTiming {
    uint16_t sectors;
    uint32_t record_bytes;
    uint64_t byte_ns;
    uint64_t revolution_ns;
    uint64_t step_ns;
    uint64_t settle_ns;
};

// The host's time from the end of one command to the start of the next
// that the order counts on at first: the program's own time between two
// requests (tens of microseconds) and the driver's completion and
// submission.
constexpr uint64_t FLOPPY_TURNAROUND_NS = 1000000;

// The order of one track's transfers: the layout position they start with
// (the sectors before it follow in a second transfer), and what each of
// the two should take as planned, from the end of the transfer before it
// (the first's with the turnaround, step and select delay, the second's
// with the turnaround).
struct FloppyPlan {
    uint16_t start;
    uint64_t first_ns;
    uint64_t second_ns;
};

// The timing of tracks of `sectors` 512-byte sectors laid with format gap
// `format_gap`, at data rate code `rate` (the driver's: 0 500 kbps, 1 300,
// 2 250, 3 1000) in a drive turning `rps` times a second, stepping in
// `step_us`, with a select delay (`select_delay`) or none. Returns false
// where the order has nothing to go by: an interleaved format (gap below
// 22h), a track the slots do not fit, an unknown rate or speed.
bool floppy_timing(uint16_t sectors, uint8_t format_gap, uint8_t rate,
                   unsigned rps, unsigned long step_us, bool select_delay,
                   FloppyTiming &timing);
// The slot (0: first after the index) of `sector` (1..sectors) on track
// (cylinder, head): DOS's layout, or the driver's skew (logical sector 1
// at slot (track_shift * cylinder + head_shift * head) mod sectors).
uint16_t floppy_slot(const FloppyTiming &timing, bool skewed, uint16_t cylinder,
                     uint16_t head, uint16_t sector);
// The order of the sectors first + 1 .. first + count of track (cylinder,
// head) (skewed or not) that ends soonest after the transfer that left
// `from` (on a track skewed as `from_skewed` says), the step to `cylinder`
// and `turnaround` before each transfer: from the sector whose ID comes
// first under the head, round to the ones before it, unless the second
// transfer would miss its first sector (its turnaround longer than the gap
// before it) and starting with the request's first sector ends sooner. In
// the request's order (start `first`, nothing planned) when the position is
// unknown.
FloppyPlan floppy_plan(const FloppyTiming &timing, const FloppyPosition &from,
                       bool from_skewed, uint16_t cylinder, uint16_t head,
                       bool skewed, uint16_t first, uint16_t count,
                       uint64_t turnaround);
