#!/usr/bin/env python3
"""What flopdup asks of the real drivers, pass by pass, beside dd in the
same guest: the floppy controller's commands and sectors per track (QEMU's
fdc port trace, decoded), the SCSI commands and blocks per track of a
USB mass-storage device (QEMU's SCSI request trace), and the UFI commands
per track that the emulated USB diskette drive received (its own counts),
with the pass times; and, since QEMU's diskette does not turn, what each
floppy pass would take on a real drive (rotation_model): flopdup's, dd's
and the pass's floor, on a DOS-formatted and on a driver-formatted
diskette, at the host turnaround measured natively (the program's own time
a track, FLOPDUP_STATIC run on this machine on image files) and at 3 and
6 ms.
Usage: bench_drives.py STATE_DIR FLOPDUP_STATIC UFI_DRIVE_STATIC
                       [floppy|usb|ufi ...]"""

import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "system", "qemu"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import controller_trace  # noqa: E402
import drive_checks  # noqa: E402
import flopdup_session  # noqa: E402
import guest  # noqa: E402
import prepare_guest  # noqa: E402
import rotation_model  # noqa: E402
import ufi_checks  # noqa: E402

TRACKS = 160  # a 1.44 MB diskette: 80 cylinders, 2 heads
DD_BLOCK = 9216  # one track


# The setting that tells flopdup the floppy diskettes carry the driver's skew.
SKEW_SETTING = "FLOPDUP_FLOPPY_SKEW"
# The host turnaround flopdup's order of floppy transfers plans with.
TURNAROUND_SETTING = "FLOPDUP_FLOPPY_TURNAROUND_US"


class Bench:
    """One guest boot: flopdup's three copies (and dd's passes, with
    `with_dd`) on one drive kind; on the floppy drive, told the layout of
    the diskettes (`layout`, rotation_model.LAYOUTS) as a user would."""

    def __init__(self, kind, described, media, layout="dos", with_dd=True, turnaround_ms=None):
        self.kind = kind
        self.media = media
        self.layout = layout
        self.with_dd = with_dd
        self.turnaround_ms = turnaround_ms
        self.trace = os.path.join(media, "%s-%s-%s.trace" % (kind, layout, turnaround_ms))
        events = "fdc_ioport_*" if kind == "floppy" else "scsi_req_parsed"
        self.vm = guest.Guest(described["kernel"], described["initramfs"],
                              described["accel"], trace=(events, self.trace))
        self.drive = drive_checks.KINDS[kind](self.vm)
        self.device = self.drive.device
        self.windows = []  # (label, start, end)

    def image(self, name):
        return os.path.join(self.media, "%s-%s" % (self.kind, name))

    def timed(self, label, start):
        self.windows.append((label, start, time.time()))

    def program(self, options, label):
        """One copy with flopdup: its read pass, then its write pass."""
        vm = self.vm
        src = drive_checks.make_source(self.image("src.img"), "BENCH", 9)
        dest = drive_checks.make_without_bpb(self.image(label + ".img"), 10)
        setting = "%s=on " % SKEW_SETTING if self.layout == "driver" else ""
        if self.turnaround_ms:
            setting += "%s=%d " % (TURNAROUND_SETTING, self.turnaround_ms * 1000)
        vm.start("%sFLOPDUP_DRIVE_A=%s flopdup -p- %s a:" % (setting, self.device, options))
        vm.expect(drive_checks.SOURCE_PROMPT)
        self.drive.insert(src)
        start = time.time()
        vm.send("\r")
        vm.expect(drive_checks.dest_prompt())
        self.timed("flopdup read", start)
        self.drive.insert(dest)
        start = time.time()
        vm.send("\r")
        status = vm.finish()
        self.timed("flopdup " + label, start)
        if status != 0 or not drive_checks.same(src, dest):
            raise drive_checks.Failure("flopdup %s: status %d, copy %s" % (
                options, status, "whole" if drive_checks.same(src, dest) else "differs"))

    def dd(self):
        vm = self.vm
        src = drive_checks.make_source(self.image("src.img"), "BENCH", 9)
        dest = drive_checks.make_without_bpb(self.image("dd.img"), 11)
        self.drive.insert(src)
        for label, command in (
                ("dd read", "dd if=%s of=/tmp/disk bs=%d" % (self.device, DD_BLOCK)),
                ("insert", None),
                ("dd write", "dd if=/tmp/disk of=%s bs=%d oflag=direct" % (self.device, DD_BLOCK)),
                ("dd read back", "dd if=%s of=/dev/null bs=%d" % (self.device, DD_BLOCK))):
            if command is None:
                self.drive.insert(dest)
                continue
            start = time.time()
            status, printed = vm.shell(command + " 2>&1")
            self.timed(label, start)
            if status != 0:
                raise drive_checks.Failure("%s: %s" % (command, printed))
        if not drive_checks.same(src, dest):
            raise drive_checks.Failure("dd's copy differs")

    def run(self):
        try:
            self.program("", "write")
            self.program("-v", "write+verify")
            self.program("-f", "format+write")
            if self.with_dd:
                self.dd()
        finally:
            self.vm.close()
        if self.kind == "floppy":
            commands = controller_trace.fdc_commands(self.trace)
            summary = controller_trace.fdc_summary
        else:
            commands = controller_trace.scsi_commands(self.trace)
            summary = controller_trace.scsi_summary
        results = {}
        for label, start, end in self.windows:
            figures = summary(commands, start, end, TRACKS)
            figures["seconds"] = end - start
            if self.kind == "floppy":
                given = [c for c in commands if c.time <= end]
                specified = rotation_model.specified_step_ms(given, 18)
                figures["step_ms"] = rotation_model.step_rate_ms(given, 18)
                figures["step_specified"] = specified is not None
                given = [c for c in given if c.time >= start]
                figures["commands_given"] = [c.as_record() for c in given]
            results.setdefault(label, figures)  # the first read pass stands for all
        os.remove(self.trace)
        return results


class UfiBench:
    """The emulated USB diskette drive: the commands it received in each
    pass, by its own counts."""

    def __init__(self, described, media):
        self.media = media
        self.vm, self.drive = ufi_checks.boot(described, media)
        self.results = {}

    def measure(self, label, start):
        # Before the counts are asked for: that is a round trip of its own.
        seconds = time.time() - start
        counts = {k: int(v) for k, v in self.drive.counts().items()}
        read = counts.pop("BLOCKS_READ", 0)
        written = counts.pop("BLOCKS_WRITTEN", 0)
        counts.pop("FAILED", None)
        self.results.setdefault(label, {
            "seconds": seconds,
            "commands": sum(counts.values()) / TRACKS,
            "by_name": {n: k / TRACKS for n, k in sorted(counts.items())},
            "sectors_read": read / TRACKS, "sectors_written": written / TRACKS})

    def program(self, options, label, blank):
        vm, drive = self.vm, self.drive
        source = ufi_checks.make_fat(os.path.join(self.media, "src.img"), 1440, 9)
        src = drive.diskette(source)
        dest = drive.diskette(None if blank else ufi_checks.make_fat(
            os.path.join(self.media, "old.img"), 1440, 10))
        drive.eject()
        vm.start("FLOPDUP_DRIVE_A=/dev/sda flopdup -p- %s a:" % options)
        vm.expect(drive_checks.SOURCE_PROMPT)
        drive.insert(src)
        drive.order("mark", "read")
        start = time.time()
        vm.send("\r")
        vm.expect(drive_checks.dest_prompt())
        self.measure("flopdup read", start)
        drive.insert(dest, "blank" if blank else "2880")
        drive.order("mark", label)
        start = time.time()
        vm.send("\r")
        status = vm.finish()
        self.measure("flopdup " + label, start)
        if status != 0 or drive.contents(dest, len(source)) != source:
            raise drive_checks.Failure("flopdup %s: status %d" % (options, status))

    def dd(self):
        source = ufi_checks.make_fat(os.path.join(self.media, "src.img"), 1440, 9)
        self.drive.insert(self.drive.diskette(source))
        for label, command in (
                ("dd read", "dd if=/dev/sda of=/tmp/disk bs=%d" % DD_BLOCK),
                ("dd write", "dd if=/tmp/disk of=/dev/sda bs=%d oflag=direct" % DD_BLOCK)):
            self.drive.order("mark", label)
            start = time.time()
            status, printed = self.vm.shell(command + " 2>&1")
            self.measure(label, start)
            if status != 0:
                raise drive_checks.Failure("%s: %s" % (command, printed))

    def run(self):
        try:
            self.dd()
            self.program("", "write", False)
            self.program("-v", "write+verify", False)
            self.program("-f", "format+write", True)
            self.program("-f -v", "format+write+verify", True)
        finally:
            self.vm.close()
        return self.results


def print_passes(results, width):
    """One line a pass: its seconds, commands and sectors a track, the commands by name."""
    print("%-*s %8s %8s %8s %8s  %s" % (width, "pass", "seconds", "commands", "read",
                                        "written", "commands by name"))
    for label, f in results.items():
        names = ", ".join("%s %.2f" % (n, k) for n, k in f["by_name"].items())
        print("%-*s %8.1f %8.2f %8.1f %8.1f  %s" % (width, label, f["seconds"], f["commands"],
                                                  f["sectors_read"], f["sectors_written"],
                                                  names))


def report_ufi(results):
    print("\n== ufi: per track of a 1.44 MB diskette (%d tracks); the emulated "
          "USB diskette drive (UFI, Bulk-Only), the commands it received" % TRACKS)
    print_passes(results, 26)
    print_ratios(results, results["dd read"])


def report(kind, results):
    print("\n== %s: per track of a 1.44 MB diskette (%d tracks); QEMU %s" % (
        kind, TRACKS, "floppy controller" if kind == "floppy" else "usb-storage, SCSI"))
    print_passes(results, 22)
    print_ratios(results, results["dd read back"])


def print_ratios(results, read_back):
    """flopdup's read, write and write+verify passes against dd's read, dd's
    write and dd's write with a read back of it."""
    def ratio(ours, theirs):
        return ours / theirs if theirs else float("inf")

    rd, wr, rb = results["dd read"], results["dd write"], read_back
    print("ratios to dd (commands, sectors moved, time):")
    for label, base in (("flopdup read", [rd]), ("flopdup write", [wr]),
                        ("flopdup write+verify", [wr, rb])):
        ours = results[label]
        theirs = lambda key: sum(b[key] for b in base)  # noqa: E731
        moved = lambda f: f["sectors_read"] + f["sectors_written"]  # noqa: E731
        print("  %-22s %.2fx %.2fx %.2fx   (dd: %s)" % (
            label, ratio(ours["commands"], theirs("commands")),
            ratio(moved(ours), sum(moved(b) for b in base)),
            ratio(ours["seconds"], theirs("seconds")),
            " + ".join("write" if b is wr else "read" for b in base)))


# Each floppy pass: flopdup's window, dd's windows for the same work, the
# revolutions a track of its floor takes, and the sectors a track it moves
# at least (what it moved before its transfers were ordered by rotation:
# each track's sectors once, a verify's once more).
MODEL_PASSES = (("read", "flopdup read", ("dd read",), 1, 18.0),
                ("write", "flopdup write", ("dd write",), 1, 18.0),
                ("write+verify", "flopdup write+verify", ("dd write", "dd read back"), 2, 36.0),
                ("format+write", "flopdup format+write", (), 2, 18.0))
# dd's read back follows its write at once: the motor still turns.
SPUN_DOWN = {"dd read back": False}
READ_TARGET = 1.10
FORMAT_TARGET = 1.05
DD_TARGET = 0.75
SECTORS_TARGET = 1.05


def native_turnaround(flopdup, runs=3):
    """The program's own time a track, in ms: flopdup copying a 1.44 MB
    image file to another natively under a pty, each pass timed from the
    Return that starts it to the next prompt (or the end), over the tracks
    it moved. Every track's pread or pwrite of the image is in it, so it
    bounds from above what the program spends between two requests."""
    work = tempfile.mkdtemp(prefix="flopdup-turnaround-")
    try:
        source = drive_checks.make_source(os.path.join(work, "source.img"), "BENCH", 9)
        drive = os.path.join(work, "drive.img")
        os.mkdir(os.path.join(work, "tmp"))
        env = {k: v for k, v in os.environ.items() if k != "FLOPDUPCMD"}
        env.update(FLOPDUP_DRIVE_A=drive, FLOPDUP_DRIVE_C=os.path.join(work, "tmp"),
                   TMPDIR=os.path.join(work, "tmp"), TERM="dumb")
        per_track = []
        for _ in range(runs):
            shutil.copyfile(source, drive)
            session = flopdup_session.Session([flopdup, "-p-", "a:"], env, show=False)
            session.expect(drive_checks.SOURCE_PROMPT)
            pressed = time.perf_counter()
            session.send("\r")
            session.expect(drive_checks.dest_prompt())
            reading = time.perf_counter() - pressed
            drive_checks.make_without_bpb(drive, 10)
            pressed = time.perf_counter()
            session.send("\r")
            status = session.finish()
            writing = time.perf_counter() - pressed
            if status != 0 or not drive_checks.same(source, drive):
                raise drive_checks.Failure("flopdup on image files: status %d" % status)
            per_track.append((reading + writing) / (2 * TRACKS) * 1000.0)
        return statistics.median(per_track)
    finally:
        shutil.rmtree(work)


def model_pass(figures, layout, gap, spin_up=True):
    """The pass's modelled seconds and the drive after it."""
    commands = rotation_model.from_records(figures["commands_given"])
    drive = rotation_model.run(commands, figures["step_ms"], rotation_model.track_of(commands),
                               gap, layout, spin_up)
    return drive.now / 1000.0, drive


def model_dd(results, labels, layout, gap):
    if not labels:
        return None
    return sum(model_pass(results[label], layout, gap, SPUN_DOWN.get(label, True))[0]
               for label in labels)


def planned_cylinders(drive):
    """Of the cylinders the pass moved, those whose first transfer began
    with the sector that came first under the head after the command
    started, and all of them."""
    seen = {}
    for (cylinder, _, _), next_one in zip(drive.first_sectors, drive.first_next):
        seen.setdefault(cylinder, next_one)
    return sum(1 for next_one in seen.values() if next_one), len(seen)


def report_model(layouts, turnaround, slower):
    """flopdup, dd and the floor side by side per pass, a table a layout,
    at the measured turnaround and at 3 and 6 ms (flopdup planning for it,
    `slower`[layout][ms], and as it plans at first); and the targets."""
    dd_results = layouts["dos"]
    first = dd_results["flopdup read"]
    step = first["step_ms"]
    gaps = (turnaround,) + rotation_model.SENSITIVITY_GAPS_MS
    print("\non a real drive, modelled from the commands above:")
    print(rotation_model.describe(step, first["step_specified"], turnaround,
                                  gap_text="%.3f ms (measured natively: the program's own time "
                                  "a track)" % turnaround))
    failed = []
    for layout in rotation_model.LAYOUTS:
        results = layouts[layout]
        print("  %s diskette; turnaround %.3f ms, then 3 ms and 6 ms:" % (
            rotation_model.LAYOUT_NAMES[layout], turnaround))
        print("    %-13s %8s %8s %8s %8s %7s | %-21s | %-21s | %s" % (
            "pass", "flopdup", "dd", "floor", "vs floor", "vs dd",
            "3 ms: flopdup, at 1, dd", "6 ms: flopdup, at 1, dd",
            "cylinders begun with the sector first to come, sectors a track"))
        for name, ours, theirs, revolutions, least in MODEL_PASSES:
            figures = results[ours]
            timed = []
            for gap in gaps:
                mine, drive = model_pass(figures, layout, gap)
                adapted = mine
                if gap in slower.get(layout, {}):
                    adapted = model_pass(slower[layout][gap][ours], layout, gap)[0]
                timed.append((mine, model_dd(dd_results, theirs, layout, gap), drive, adapted))
            mine, dd, drive, _ = timed[0]
            if theirs:
                floor = rotation_model.floor_seconds(TRACKS, 2, revolutions, step, True)
                target = READ_TARGET
            else:
                floor = rotation_model.index_floor_seconds(TRACKS, 2, revolutions, step, True)
                target = FORMAT_TARGET
            planned, cylinders = planned_cylinders(drive)
            moved = figures["sectors_read"] + figures["sectors_written"]

            def triple(at):
                unadapted, d, _, adapted = at
                return "%6.1f %6.1f %7s" % (adapted, unadapted, "%.1f" % d if d else "-")
            print("    %-13s %8.1f %8s %8.1f %7.2fx %7s | %-21s | %-21s | %d/%d, %.1f" % (
                name, mine, "%.1f" % dd if dd else "-", floor, mine / floor,
                "%.2fx" % (mine / dd) if dd else "-", triple(timed[1]), triple(timed[2]),
                planned, cylinders, moved))
            if mine / floor > target:
                failed.append("%s %s: %.2fx of its floor (target %.2fx)" % (
                    layout, name, mine / floor, target))
            if layout == "dos" and dd and mine / dd > DD_TARGET:
                failed.append("%s %s: %.2fx of dd (target %.2fx)" % (layout, name, mine / dd,
                                                                     DD_TARGET))
            if moved > least * SECTORS_TARGET:
                failed.append("%s %s: %.1f sectors a track (target %.1f)" % (
                    layout, name, moved, least * SECTORS_TARGET))
    print("  at 3 and 6 ms: flopdup planning for that turnaround (%s; it doubles its own "
          "after a\n    transfer that lost a revolution), then as it plans at first (1 ms), "
          "then dd" % TURNAROUND_SETTING)
    print("  floors: the spin-up, a revolution a track moved (two for write+verify and "
          "format+write) and\n    a step and select delay a cylinder; format+write's "
          "counts the revolution after each step\n    that FORMAT TRACK waits for the "
          "index (the index floor)")
    print("  targets (at the measured turnaround): read, write, write+verify within %.2fx "
          "of the floor,\n    format+write within %.2fx, on both diskettes; on the "
          "DOS-formatted one each pass with a dd\n    counterpart at most %.2fx of dd's "
          "time; sectors a track within %.2fx of the pass's own: %s" % (
              READ_TARGET, FORMAT_TARGET, DD_TARGET, SECTORS_TARGET,
              "met" if not failed else "NOT MET"))
    for line in failed:
        print("    not met: " + line)
    print("  check: dd reading the DOS-formatted diskette, %.1f s in the model; a real "
          "drive takes 45-50 s" % model_pass(dd_results["dd read"], "dos", turnaround)[0])
    return not failed


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    state, flopdup, ufi_drive = sys.argv[1], sys.argv[2], sys.argv[3]
    kinds = sys.argv[4:] or ["floppy", "usb", "ufi"]
    os.environ["PATH"] += ":/usr/sbin:/sbin"
    described = prepare_guest.prepare(state, flopdup, ufi_drive)
    media = tempfile.mkdtemp(prefix="flopdup-bench-drives-")
    everything = {}
    met = True
    for kind in kinds:
        if kind == "ufi":
            everything[kind] = UfiBench(described, media).run()
            report_ufi(everything[kind])
            continue
        everything[kind] = Bench(kind, described, media).run()
        report(kind, everything[kind])
        if kind == "floppy":
            turnaround = native_turnaround(flopdup)
            skewed = Bench(kind, described, media, "driver", with_dd=False).run()
            print("\n== floppy, told the diskettes carry the driver's skew (%s=on)" %
                  SKEW_SETTING)
            print_passes(skewed, 22)
            slower = {}
            for layout in rotation_model.LAYOUTS:
                for gap in rotation_model.SENSITIVITY_GAPS_MS:
                    slower.setdefault(layout, {})[gap] = Bench(
                        kind, described, media, layout, with_dd=False,
                        turnaround_ms=int(gap)).run()
            everything["floppy skewed"] = skewed
            everything["floppy planned for"] = {
                layout: {str(gap): runs for gap, runs in by_gap.items()}
                for layout, by_gap in slower.items()}
            everything["turnaround_ms"] = turnaround
            met = report_model({"dos": everything[kind], "driver": skewed}, turnaround, slower)
    with open(os.path.join(state, "bench-drives.json"), "w") as f:
        json.dump(everything, f, indent=1)
    shutil.rmtree(media)
    if not met:
        print("\nbench-drives: the floppy targets are not met")


if __name__ == "__main__":
    main()
