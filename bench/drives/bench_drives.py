#!/usr/bin/env python3
"""What flopdup asks of the real drivers, pass by pass, beside dd in the
same guest: the floppy controller's commands and sectors per track (QEMU's
fdc port trace, decoded), the SCSI commands and blocks per track of a
USB mass-storage device (QEMU's SCSI request trace), and the UFI commands
per track that the emulated USB diskette drive received (its own counts),
with the pass times; and, since QEMU's diskette does not turn, what each
floppy pass would take on a real drive (rotation_model): flopdup's, dd's
and the pass's floor.
Usage: bench_drives.py STATE_DIR FLOPDUP_STATIC UFI_DRIVE_STATIC
                       [floppy|usb|ufi ...]"""

import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "system", "qemu"))
import controller_trace  # noqa: E402
import drive_checks  # noqa: E402
import guest  # noqa: E402
import prepare_guest  # noqa: E402
import rotation_model  # noqa: E402
import ufi_checks  # noqa: E402

TRACKS = 160  # a 1.44 MB diskette: 80 cylinders, 2 heads
DD_BLOCK = 9216  # one track


class Bench:
    def __init__(self, kind, described, media):
        self.kind = kind
        self.media = media
        self.trace = os.path.join(media, kind + ".trace")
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
        vm.start("FLOPDUP_DRIVE_A=%s flopdup -p- %s a:" % (self.device, options))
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
                step = rotation_model.step_rate_ms(given, 18)
                given = [c for c in given if c.time >= start]
                figures["commands_given"] = [c.as_record() for c in given]
                figures["step_ms"] = step
                figures["step_specified"] = specified is not None
                figures["model_seconds"], figures["model_waits"] = \
                    rotation_model.seconds(given, step, rotation_model.track_of(given))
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


# Each floppy pass: flopdup's window, dd's windows for the same work, and
# the revolutions a track of its floor takes.
MODEL_PASSES = (("read", "flopdup read", ("dd read",), 1),
                ("write", "flopdup write", ("dd write",), 1),
                ("write+verify", "flopdup write+verify", ("dd write", "dd read back"), 2),
                ("format+write", "flopdup format+write", (), 2))


def report_model(results):
    step = results["flopdup read"]["step_ms"]
    print("on a real drive, modelled from the commands above:")
    print(rotation_model.describe(step, results["flopdup read"]["step_specified"]))
    print("  %-14s %9s %9s %9s %9s %9s %s" % (
        "pass", "flopdup s", "dd s", "floor s", "vs dd", "vs floor", "revolutions waited (flopdup, dd)"))
    for name, ours, theirs, revolutions in MODEL_PASSES:
        mine = results[ours]["model_seconds"]
        floor = rotation_model.floor_seconds(TRACKS, 2, revolutions, step)
        if theirs:
            dd = sum(results[t]["model_seconds"] for t in theirs)
            waits = sum(results[t]["model_waits"] for t in theirs)
            print("  %-14s %9.1f %9.1f %9.1f %8.2fx %8.2fx %.0f, %.0f" % (
                name, mine, dd, floor, mine / dd, mine / floor,
                results[ours]["model_waits"], waits))
        else:
            print("  %-14s %9.1f %9s %9.1f %9s %8.2fx %.0f" % (
                name, mine, "-", floor, "-", mine / floor, results[ours]["model_waits"]))
    formatting = results["flopdup format+write"]["model_seconds"]
    index_floor = rotation_model.index_floor_seconds(TRACKS, 2, 2, step)
    print("  format+write: FORMAT TRACK starts at the index, so the step before "
          "a cylinder's first format\n    lasts a revolution: the floor counting "
          "it %.1f s, flopdup %.2fx of it" % (index_floor, formatting / index_floor))
    print("  check: dd reading the 1.44 MB diskette, %.1f s in the model; a real "
          "drive takes 45-50 s" % results["dd read"]["model_seconds"])


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    state, flopdup, ufi_drive = sys.argv[1], sys.argv[2], sys.argv[3]
    kinds = sys.argv[4:] or ["floppy", "usb", "ufi"]
    os.environ["PATH"] += ":/usr/sbin:/sbin"
    described = prepare_guest.prepare(state, flopdup, ufi_drive)
    media = tempfile.mkdtemp(prefix="flopdup-bench-drives-")
    everything = {}
    for kind in kinds:
        if kind == "ufi":
            everything[kind] = UfiBench(described, media).run()
            report_ufi(everything[kind])
            continue
        everything[kind] = Bench(kind, described, media).run()
        report(kind, everything[kind])
        if kind == "floppy":
            report_model(everything[kind])
    with open(os.path.join(state, "bench-drives.json"), "w") as f:
        json.dump(everything, f, indent=1)
    shutil.rmtree(media)


if __name__ == "__main__":
    main()
