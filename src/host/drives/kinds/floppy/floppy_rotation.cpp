// The dead reckoning of a diskette's rotation (floppy_rotation.h), from the
// bytes of a track as the controller lays them: the index field (gap 4a,
// sync, index mark, gap 1), then each slot's ID field, gap 2 and data field
// and the format's gap 3; and the driver's skew (its format ioctl's
// setup_format_params).
#include "floppy_rotation.h"

namespace {

constexpr uint32_t INDEX_FIELD_BYTES = 146;
constexpr uint32_t RECORD_OVERHEAD_BYTES = 62; // sync, marks, ID, CRCs, gap 2
constexpr uint32_t SECTOR_BYTES = 512;
constexpr uint64_t SELECT_DELAY_NS = 20000000; // the driver's 2 * HZ / 100
constexpr uint64_t SECOND_NS = 1000000000;

// Bits a second at each of the driver's rate codes.
constexpr uint32_t RATE_BITS[] = {500000, 300000, 250000, 1000000};

uint64_t id_ns(const FloppyTiming &timing, uint16_t slot) {
    return (INDEX_FIELD_BYTES + uint64_t{slot} * timing.record_bytes) *
           timing.byte_ns;
}

// The end of the data field of the sector in `slot`.
uint64_t data_end_ns(const FloppyTiming &timing, uint16_t slot) {
    return id_ns(timing, slot) +
           uint64_t{RECORD_OVERHEAD_BYTES + SECTOR_BYTES} * timing.byte_ns;
}

} // namespace

bool floppy_timing(uint16_t sectors, uint8_t format_gap, uint8_t rate,
                   unsigned rps, unsigned long step_us, bool select_delay,
                   FloppyTiming &timing) {
    if (sectors == 0 || format_gap < 0x22 || rps == 0) {
        return false; // interleaved: the driver lays 2:1 below 22h
    }
    uint64_t track_bytes = RATE_BITS[rate & 0x03] / 8 / rps;
    timing.sectors = sectors;
    timing.record_bytes = RECORD_OVERHEAD_BYTES + SECTOR_BYTES + format_gap;
    if (INDEX_FIELD_BYTES + uint64_t{sectors} * timing.record_bytes >
        track_bytes) {
        return false;
    }
    timing.revolution_ns = SECOND_NS / rps;
    timing.byte_ns = timing.revolution_ns / track_bytes;
    timing.step_ns = uint64_t{step_us} * 1000;
    timing.settle_ns = select_delay ? SELECT_DELAY_NS : 0;
    return true;
}

uint16_t floppy_slot(const FloppyTiming &timing, bool skewed, uint16_t cylinder,
                     uint16_t head, uint16_t sector) {
    if (!skewed) {
        return static_cast<uint16_t>(sector - 1);
    }
    // Sector 1 at slot n, the others after it (an interleave of 1).
    unsigned head_shift = (timing.sectors + 5u) / 6u;
    unsigned track_shift = 2 * head_shift + 3;
    unsigned first =
        (track_shift * cylinder + head_shift * head) % timing.sectors;
    return static_cast<uint16_t>((first + sector - 1u) % timing.sectors);
}

FloppyPlan floppy_plan(const FloppyTiming &timing, const FloppyPosition &from,
                       bool from_skewed, uint16_t cylinder, uint16_t head,
                       bool skewed, uint16_t first, uint16_t count,
                       uint64_t turnaround) {
    FloppyPlan plan{first, 0, 0};
    if (!from.known || count < 2) {
        return plan;
    }
    uint64_t ended = 0; // at the index
    if (from.sector != 0) {
        ended =
            data_end_ns(timing, floppy_slot(timing, from_skewed, from.cylinder,
                                            from.head, from.sector));
    }
    uint64_t delay = turnaround;
    if (cylinder != from.cylinder) {
        unsigned steps = cylinder > from.cylinder ? cylinder - from.cylinder
                                                  : from.cylinder - cylinder;
        delay += steps * timing.step_ns + timing.settle_ns;
    }
    auto slot = [&](uint16_t index) {
        return floppy_slot(timing, skewed, cylinder, head,
                           static_cast<uint16_t>(index + 1));
    };
    uint64_t rev = timing.revolution_ns;
    // From `time` (a turn's angle) to the end of the run of positions
    // [from, to), which lie in consecutive slots.
    auto run_ns = [&](uint64_t time, uint16_t run_from, uint16_t run_to) {
        uint64_t id = id_ns(timing, slot(run_from));
        uint64_t wait = (id + rev - time % rev) % rev;
        uint64_t span =
            (data_end_ns(timing, slot(static_cast<uint16_t>(run_to - 1))) +
             rev - id) %
            rev;
        return wait + span;
    };
    uint16_t end = static_cast<uint16_t>(first + count);
    uint64_t best = UINT64_MAX;
    for (uint16_t start = first; start < end; ++start) {
        uint64_t one = delay + run_ns(ended + delay, start, end);
        uint64_t two = 0;
        if (start != first) {
            two = turnaround + run_ns(ended + one + turnaround, first, start);
        }
        if (one + two < best) {
            best = one + two;
            plan = FloppyPlan{start, one, two};
        }
    }
    return plan;
}
