#!/usr/bin/env python3
"""The rotation model of bench-drives against what a real drive does: the
revolutions a command takes, the revolution lost by a late command, the
driver's skew and delays, and a published figure (dd reads a 1.44 MB
diskette in 45-50 s)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import controller_trace  # noqa: E402
import rotation_model as model  # noqa: E402

TRACK = model.Track(18, 2)
REV = model.REVOLUTION_MS / 1000.0


def command(code, params, results=()):
    c = controller_trace.FdcCommand(0.0, code)
    c.params = list(params)
    c.results = list(results)
    return c


def read(cylinder, head, multitrack=True, end=None):
    """READ DATA from sector 1; `end` the (C, H, R) its result names."""
    if end is None:
        end = (cylinder + 1, 0, 1) if multitrack and head == 0 else (cylinder, head, 19)
    code = 0xE6 if multitrack else 0x66
    return command(code, [head << 2, cylinder, head, 1, 2, 18, 0x1B, 0xFF],
                   [0x20, 0, 0, end[0], end[1], end[2], 2])


def write(cylinder, head, first=1, last=18):
    """WRITE DATA of sectors first..last of one track."""
    return command(0x45, [head << 2, cylinder, head, first, 2, last, 0x1B, 0xFF],
                   [0x20, 0, 0, cylinder, head, last + 1, 2])


def seek(cylinder):
    return command(0x0F, [0, cylinder])


def fmt(head):
    return command(0x4D, [head << 2, 2, 18, 0x6C, 0xF6], [0, 0, 0, 0, head, 1, 2])


class RotationModel(unittest.TestCase):
    def test_a_cylinder_read_in_one_command_takes_two_revolutions(self):
        seconds, _ = model.seconds([read(0, 0)], 4.0, TRACK)
        self.assertGreater(seconds, 1.9 * REV)
        self.assertLess(seconds, 2.0 * REV)

    def test_a_command_after_its_sector_passed_loses_a_revolution(self):
        # Head 1's sector 1 follows head 0's sector 18 within the index gap:
        # a host that answers in 1 ms catches it, one that takes 10 ms not.
        quick, _ = model.seconds([read(0, 0, False), read(0, 1, False)], 4.0, TRACK, 1.0)
        slow, _ = model.seconds([read(0, 0, False), read(0, 1, False)], 4.0, TRACK, 10.0)
        self.assertLess(quick, 2.0 * REV)
        self.assertGreater(slow - quick, 0.95 * REV)

    def test_dd_reading_a_diskette_takes_what_a_real_drive_takes(self):
        # The driver reads a cylinder a command and steps between them: the
        # step and settle let sector 1 pass, a revolution each cylinder.
        commands = [read(0, 0)]
        for cylinder in range(1, 80):
            commands += [seek(cylinder), read(cylinder, 0)]
        seconds, waited = model.seconds(commands, 4.0, TRACK)
        self.assertGreaterEqual(seconds, 45.0)
        self.assertLessEqual(seconds, 50.0)
        self.assertGreater(waited, 70)  # most of a revolution a cylinder

    def test_a_write_right_after_a_format_catches_sector_one(self):
        # The format ends at the index; sector 1 comes 2.3 ms later.
        formatted, _ = model.seconds([fmt(0)], 4.0, TRACK, 1.0)
        quick, _ = model.seconds([fmt(0), write(0, 0)], 4.0, TRACK, 1.0)
        late, _ = model.seconds([fmt(0), write(0, 0)], 4.0, TRACK, 3.0)
        self.assertLess(quick - formatted, REV)
        self.assertGreater(late - quick, 0.95 * REV)

    def test_a_seek_that_moves_waits_the_drivers_select_delay(self):
        drive = model.Drive(4.0)
        drive.step(10.0, 0)
        self.assertEqual((drive.now, drive.ready), (10.0, 0.0))
        drive.step(10.0, 2)
        self.assertEqual((drive.now, drive.ready), (18.0, 18.0 + 20.0))

    def test_a_pass_after_a_prompt_waits_for_the_motor(self):
        spun, _ = model.seconds([read(0, 0)], 4.0, TRACK, spin_up=True)
        running, _ = model.seconds([read(0, 0)], 4.0, TRACK)
        self.assertGreaterEqual(spun - running, 0.4 - REV)
        self.assertGreaterEqual(spun, 0.4 + 1.9 * REV)

    def test_the_floor_is_a_revolution_a_track_and_a_step_a_cylinder(self):
        self.assertAlmostEqual(model.floor_seconds(160, 2, 1, 4.0),
                               160 * REV + 79 * 0.024, places=6)
        self.assertAlmostEqual(model.floor_seconds(160, 2, 1, 4.0, spin_up=True),
                               0.4 + 160 * REV + 79 * 0.024, places=6)

    def test_the_drivers_format_skews_sector_one_by_cylinder_and_head(self):
        # Sector 1 at slot (9c + 3h) mod 18 on a 1.44 MB diskette, the rest
        # after it; 2:1 interleave under a format gap below 22h.
        for cylinder, head in ((0, 0), (0, 1), (1, 0), (3, 1), (79, 1)):
            slots = model.driver_slots(18, cylinder, head, 0x6C)
            first = (9 * cylinder + 3 * head) % 18
            self.assertEqual([slots[s] for s in range(1, 19)],
                             [(first + i) % 18 for i in range(18)])
        interleaved = model.driver_slots(21, 0, 0, 0x0C)
        self.assertEqual([interleaved[s] for s in (1, 2, 11, 12, 21)], [0, 2, 20, 1, 19])

    def test_a_skewed_diskette_puts_sector_one_elsewhere(self):
        # Head 1's sector 1 follows head 0's sector 18 at once unskewed, three
        # slots later skewed: a multi-track read of a cylinder takes longer.
        dos, _ = model.seconds([read(0, 0)], 4.0, TRACK, layout="dos")
        skewed, _ = model.seconds([read(0, 0)], 4.0, TRACK, layout="driver")
        slot = TRACK.record * TRACK.byte_ms / 1000.0
        self.assertGreater(skewed - dos, 3 * slot)
        self.assertLess(skewed - dos, 4 * slot)

    def test_a_format_lays_the_drivers_skew_on_its_track(self):
        # Cylinder 1 head 0 formatted: sector 1 then sits at slot 9, so a
        # write of sector 1 right after the format waits for it.
        commands = [seek(1), fmt(0), write(1, 0)]
        seconds, _ = model.seconds(commands, 4.0, TRACK, 1.0)
        formatted, _ = model.seconds(commands[:2], 4.0, TRACK, 1.0)
        self.assertGreater(seconds - formatted, REV + 8 * TRACK.record * TRACK.byte_ms / 1000.0)

    def test_a_format_pass_floor_waits_for_the_index_after_each_step(self):
        self.assertAlmostEqual(model.index_floor_seconds(160, 2, 2, 4.0),
                               (320 + 79) * REV, places=6)
        # Formatting each track and writing it from the sector that comes
        # first after the index, round to the ones before it: the model
        # takes no less than that floor, and not a tenth of a revolution
        # more a cylinder. Writing from sector 1 loses a revolution on most
        # tracks.
        best, ones = [], []
        for cylinder in range(80):
            if cylinder:
                best.append(seek(cylinder))
                ones.append(seek(cylinder))
            for head in (0, 1):
                slots = model.driver_slots(18, cylinder, head, 0x6C)
                first = min(slots, key=slots.get)
                best += [fmt(head), write(cylinder, head, first, 18)]
                if first > 1:
                    best.append(write(cylinder, head, 1, first - 1))
                ones += [fmt(head), write(cylinder, head)]
        floor = model.index_floor_seconds(160, 2, 2, 4.0)
        seconds, _ = model.seconds(best, 4.0, TRACK)
        self.assertGreaterEqual(seconds, floor)
        self.assertLess(seconds, floor + 80 * 0.1 * REV)
        seconds, _ = model.seconds(ones, 4.0, TRACK)
        self.assertGreater(seconds, floor + 30 * REV)

    def test_the_step_rate_comes_from_specify(self):
        self.assertEqual(model.step_rate_ms([command(0x03, [0xCF, 0x02])], 18), 4.0)
        self.assertEqual(model.step_rate_ms([command(0x03, [0xDF, 0x02])], 9), 6.0)
        self.assertEqual(model.step_rate_ms([], 18), model.DEFAULT_STEP_MS)


if __name__ == "__main__":
    unittest.main()
