#!/usr/bin/env python3
"""flopdup on the kernel's floppy driver with the driver's extended formats,
in one guest boot: QEMU's 1.44M drive presents a diskette image of 1.68 MB
(21 sectors x 80 cylinders), 1.72 MB (21 x 82), 1.6 MB (20 x 80) and 800 KB
(10 x 80) by its size, and the driver probes each as 1.44 MB or 720 KB
first. Each is copied onto a blank diskette with -f -v and
onto one formatted so, compared byte for byte on the host, and read back in
the guest with dd through the driver; a diskette whose boot sector names a
format the drive cannot take ends with the one message, the diskette
untouched.
Usage: floppy_formats.py STATE_DIR"""

import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_checks  # noqa: E402
import guest  # noqa: E402
from drive_checks import Failure, SOURCE_PROMPT, check_same, dest_prompt, expect_status  # noqa: E402

# name, sectors, sectors per track, cylinders
# (820 KB, 10 x 82, and the other rows are proven against the driver's
# stand-in in tests/host/drives; here the formats users meet most.)
FORMATS = [("1.68 MB", 3360, 21, 80), ("1.72 MB", 3444, 21, 82),
           ("1.6 MB", 3200, 20, 80), ("800 KB", 1600, 10, 80)]


def mkfs(path, sectors, per_track, label, seed=None):
    """A FAT12 diskette in the format, made by mkfs.fat; with `seed`, files
    of random contents on it (mcopy)."""
    if os.path.exists(path):
        os.remove(path)
    argv = ["mkfs.fat", "-C", "-F", "12", "-g", "2/%d" % per_track, "-n", label]
    if per_track == 21 and sectors == 3360:
        # The distribution format's own boot sector.
        argv += ["-s", "4", "-r", "16", "-M", "0xF0", "-f", "2", "-R", "1"]
    subprocess.run(argv + [path, str(sectors // 2)], check=True, capture_output=True)
    if seed is None:
        return path
    rng = random.Random(seed)
    workdir = tempfile.mkdtemp()
    try:
        data = os.path.join(workdir, "DATA.BIN")
        with open(data, "wb") as f:
            f.write(rng.randbytes(sectors * 512 * 3 // 5))
        subprocess.run(["mcopy", "-i", path, data, "::DATA.BIN"], check=True,
                       capture_output=True, env=drive_checks.MTOOLS_ENV)
    finally:
        shutil.rmtree(workdir)
    return path


def blank(path, sectors):
    with open(path, "wb") as f:
        f.truncate(sectors * 512)
    return path


class FormatChecks:
    def __init__(self, vm, media):
        self.vm, self.media = vm, media
        self.drive = drive_checks.Floppy(vm)

    def image(self, name):
        return os.path.join(self.media, name)

    def copy(self, options, source, dest, geometry):
        vm = self.vm
        vm.start("FLOPDUP_DRIVE_A=/dev/fd0 flopdup -p- %s a:" % options)
        vm.expect(SOURCE_PROMPT)
        self.drive.insert(source)
        vm.send("\r")
        vm.expect(geometry)
        vm.expect(dest_prompt())
        self.drive.insert(dest)
        vm.send("\r")
        expect_status(vm, 0)

    def read_back(self, source, when):
        """dd of the whole diskette in the drive, through the driver with the
        geometry the copy left it: what dd reads is the source."""
        status, printed = self.vm.shell(
            "dd if=/dev/fd0 of=/tmp/back bs=1024 2>/dev/null; "
            "echo \"@@BACK $(wc -c </tmp/back) $(md5sum </tmp/back)\"; rm /tmp/back")
        found = [line.split() for line in printed.splitlines()
                 if line.startswith("@@BACK ")]
        with open(source, "rb") as f:
            wanted = f.read()
        if status != 0 or not found or found[-1][1:3] != [
                str(len(wanted)), hashlib.md5(wanted).hexdigest()]:
            raise Failure("dd in the guest read %r %s, wanted %d bytes %s" % (
                found[-1][1:3] if found else printed, when, len(wanted),
                hashlib.md5(wanted).hexdigest()))

    def each_format(self, name, sectors, per_track, cylinders):
        geometry = r"Copying %d tracks \* 2 heads, %d sectors pr track" % (
            cylinders, per_track)
        tag = name.replace(" ", "").replace(".", "")
        source = mkfs(self.image("src%s.img" % tag), sectors, per_track, "SOURCE",
                      seed=sectors)
        onto_blank = blank(self.image("blank%s.img" % tag), sectors)
        self.copy("-f -v", source, onto_blank, geometry)
        check_same(source, onto_blank, "(%s, -f -v onto a blank)" % name)
        self.read_back(source, "after the %s copy onto a blank" % name)

        formatted = mkfs(self.image("old%s.img" % tag), sectors, per_track, "OLDDISK",
                         seed=sectors + 1)
        self.copy("", source, formatted, geometry)
        check_same(source, formatted, "(%s, onto a formatted one)" % name)
        self.read_back(source, "after the %s copy onto a formatted one" % name)

    def refused(self):
        """A 1.44 MB diskette whose boot sector names the 2.88 MB format."""
        vm = self.vm
        wrong = mkfs(self.image("ed.img"), 5760, 36, "EXTRADENS")
        with open(wrong, "r+b") as f:
            f.truncate(2880 * 512)
        with open(wrong, "rb") as f:
            before = f.read()
        vm.start("FLOPDUP_DRIVE_A=/dev/fd0 flopdup -f a:")
        vm.expect(SOURCE_PROMPT)
        self.drive.insert(wrong)
        vm.send("\r")
        vm.expect(r"FLOPDUP: Drive A: \(/dev/fd0, a 1\.44 MB 3\.5\" drive\) cannot "
                  r"take the diskette's format, 2880 KB \(80 cylinders, 2 heads, "
                  r"36 sectors a track\)")
        expect_status(vm, 255)
        with open(wrong, "rb") as f:
            if f.read() != before:
                raise Failure("the refused diskette was written")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    state = sys.argv[1]
    described, media = drive_checks.prepare_run(state, "formats")
    started = time.monotonic()
    vm = guest.Guest(described["kernel"], described["initramfs"], described["accel"])
    print("formats: guest booted (%s) in %.1f s" % (described["accel"],
                                                   time.monotonic() - started), flush=True)
    checks = [("refused", FormatChecks.refused, ())]
    checks += [(name, FormatChecks.each_format, row) for row in FORMATS
               for name in [row[0]]]
    passed = 0
    try:
        formats = FormatChecks(vm, media)
        passed = drive_checks.run_checks(
            "formats", [(name, lambda check=check, args=args: check(formats, *args))
                        for name, check, args in checks])
    finally:
        vm.close()
        shutil.rmtree(media, ignore_errors=True)
    failed = len(checks) - passed
    print("formats: %d passed, %d failed (%.1f s)" % (passed, failed,
                                                      time.monotonic() - started))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
