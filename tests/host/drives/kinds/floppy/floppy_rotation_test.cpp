// The dead reckoning that orders a floppy track's transfers by the
// rotation (floppy_rotation.h), against positions worked out by hand from
// the bytes of a 1.44 MB track: a 146-byte index field, then slots of 682
// bytes (62 of ID, gaps and marks, 512 of data, gap 3 of 108), 16 us a byte
// at 500 kbps, 200 ms a revolution; a step of 4 ms and the driver's 20 ms
// select delay after a seek; 1 ms of host turnaround.
#include <gtest/gtest.h>

#include "drives/kinds/floppy/floppy_rotation.h"

namespace {

FloppyTiming high_density() {
    FloppyTiming timing{};
    EXPECT_TRUE(floppy_timing(18, 0x6C, 0, 5, 4000, true, timing));
    return timing;
}

FloppyPosition after(uint16_t cylinder, uint16_t head, uint16_t sector) {
    return FloppyPosition{true, cylinder, head, sector};
}

TEST(FloppyRotation, ATracksTimingIsItsBytesAtItsRate) {
    FloppyTiming timing = high_density();
    EXPECT_EQ(timing.record_bytes, 682u);
    EXPECT_EQ(timing.byte_ns, 16000u);
    EXPECT_EQ(timing.revolution_ns, 200000000u);
    EXPECT_EQ(timing.step_ns, 4000000u);
    EXPECT_EQ(timing.settle_ns, 20000000u);
    // Nothing to go by: an interleaved format, slots that do not fit the
    // track, a drive that does not say how fast it turns.
    FloppyTiming none{};
    EXPECT_FALSE(floppy_timing(21, 0x0C, 0, 5, 4000, true, none));
    EXPECT_FALSE(floppy_timing(24, 0x6C, 0, 5, 4000, true, none));
    EXPECT_FALSE(floppy_timing(18, 0x6C, 0, 0, 4000, true, none));
}

TEST(FloppyRotation, TheDriversFormatSkewsSectorOneByCylinderAndHead) {
    FloppyTiming timing = high_density();
    // Sector 1 at slot (9c + 3h) mod 18, the others after it.
    EXPECT_EQ(floppy_slot(timing, true, 0, 0, 1), 0);
    EXPECT_EQ(floppy_slot(timing, true, 0, 1, 1), 3);
    EXPECT_EQ(floppy_slot(timing, true, 1, 0, 1), 9);
    EXPECT_EQ(floppy_slot(timing, true, 1, 1, 18), 11);
    EXPECT_EQ(floppy_slot(timing, true, 3, 1, 1), 12);
    // DOS: sector 1 first after the index on every track.
    EXPECT_EQ(floppy_slot(timing, false, 3, 1, 1), 0);
    EXPECT_EQ(floppy_slot(timing, false, 3, 1, 18), 17);
}

TEST(FloppyRotation, TheFirstSectorToComeAfterWhatTheLastTransferLeft) {
    FloppyTiming timing = high_density();
    struct Case {
        const char *what;
        FloppyPosition from;
        bool from_skewed;
        uint16_t cylinder;
        uint16_t head;
        bool skewed;
        uint16_t first;
        uint16_t count;
        uint16_t start;
    } cases[] = {
        // Head 1's sector 18 ends at byte 12314; 25 ms (1562 bytes) on, at
        // byte 1376 of the next turn, slot 2's ID (1510) comes first.
        {"after a cylinder, the next one", after(0, 1, 18), false, 1, 0, false,
         0, 18, 2},
        // Sector 2 ends at byte 1402; 25 ms on is 2964, slot 5 at 3556.
        {"after a wrapped cylinder", after(1, 0, 2), false, 2, 0, false, 0, 18,
         5},
        // Two cylinders on: 4 ms more, 250 bytes; still slot 5.
        {"two cylinders on", after(1, 0, 2), false, 3, 0, false, 0, 18, 5},
        // The same cylinder: 1 ms (62 bytes) after sector 18 of head 0,
        // sector 1 of head 1 comes after the index.
        {"head 1 after head 0", after(4, 0, 18), false, 4, 1, false, 0, 18, 0},
        // After sector 5 the gap before sector 6 is 108 bytes: caught.
        {"the next sector, same cylinder", after(4, 0, 5), false, 4, 1, false,
         0, 18, 5},
        // A format ends at the index: the first slot's sector, on cylinder 1
        // head 0 sector 10 (sector 1 at slot 9).
        {"the write after a format", after(1, 0, 0), true, 1, 0, true, 0, 18,
         9},
        {"after a format of head 1", after(3, 1, 0), true, 3, 1, true, 0, 18,
         6},
        // Skewed: head 1's sector 18 of cylinder 0 at slot 2 ends at byte
        // 2084; 25 ms on is 3646, past slot 5's ID (3556): slot 6 (4238),
        // where cylinder 1 (sector 1 at slot 9) has sector 16.
        {"skewed, the next cylinder", after(0, 1, 18), true, 1, 0, true, 0, 18,
         15},
        // Only the request's sectors: of 3..8 (positions 2..7), after
        // sector 5 of head 0 the first to come is head 1's sector 6.
        {"a part of a track", after(4, 0, 5), false, 4, 1, false, 2, 6, 5},
        {"a part that has passed", after(4, 0, 9), false, 4, 1, false, 2, 6, 2},
        {"one sector", after(4, 0, 5), false, 4, 1, false, 11, 1, 11},
        {"nothing known", FloppyPosition{}, false, 4, 1, false, 0, 18, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(floppy_plan(timing, c.from, c.from_skewed, c.cylinder, c.head,
                              c.skewed, c.first, c.count, FLOPPY_TURNAROUND_NS)
                      .start,
                  c.start)
            << c.what;
    }
}

// A host slower than the gap before the wrapped transfer's first sector:
// the wrap would lose a revolution, so the order takes the one that ends
// soonest, and where the driver's skew brings sector 1 soon after the
// step that is the request's own order. What each transfer should take is
// what the program checks its transfers against.
TEST(FloppyRotation, ASlowHostWrapsOnlyWhereTheGapAllows) {
    FloppyTiming timing = high_density();
    constexpr uint64_t SLOW = 3000000;
    // Skewed, cylinder 1 after cylinder 0: the wrap from sector 18 (slot
    // 8) to sector 1 (slot 9) has gap 3 only, 1.7 ms; sector 1 comes three
    // slots after the head does.
    EXPECT_EQ(floppy_plan(timing, after(0, 1, 18), true, 1, 0, true, 0, 18,
                          FLOPPY_TURNAROUND_NS)
                  .start,
              15);
    EXPECT_EQ(
        floppy_plan(timing, after(0, 1, 18), true, 1, 0, true, 0, 18, SLOW)
            .start,
        0);
    // Unskewed, the wrap crosses the index (5.3 ms): still taken.
    FloppyPlan plan =
        floppy_plan(timing, after(0, 1, 18), false, 1, 0, false, 0, 18, SLOW);
    EXPECT_EQ(plan.start, 2);
    // The first: 3 + 4 + 20 ms (1687.5 bytes: the head at byte 1501.5),
    // 8.5 bytes to slot 2's ID at 1510, then slots 2..17; the second: 3 ms,
    // the index, slots 0 and 1.
    EXPECT_EQ(plan.first_ns, 27000000u + 136000u + (15 * 682 + 574) * 16000u);
    EXPECT_EQ(plan.second_ns, (108 + 78 + 146 + 682 + 574) * 16000u);
}

} // namespace
