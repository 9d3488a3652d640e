#!/usr/bin/env python3
"""flopdup on the real kernel drivers: one guest boot per drive kind (the
floppy driver on /dev/fd0, a removable USB mass-storage device on /dev/sda),
the program on the guest's console, the media swapped through QMP at its
prompts as a person swaps diskettes, and every copy compared byte for byte
on the host.
Usage: drive_checks.py floppy|usb STATE_DIR"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest  # noqa: E402
import prepare_guest  # noqa: E402

DISK_BYTES = 1474560
SOURCE_PROMPT = r"Insert source diskette in drive A: and press Return"
ANOTHER = r"Copy another diskette \(Y/N\)\? "
PROTECTED = r"Disk is write protected\. Remove protection and press Return to continue"


def dest_prompt(number=None):
    return r"Insert destination diskette %sin drive A: and press Return" % (
        "%d " % number if number else "")


class Failure(Exception):
    pass


# What the line under "Couldn't get drive info" says of each empty drive.
EMPTY_DRIVE = {
    "/dev/fd0": r"Drive A: \(/dev/fd0, a floppy drive\): no diskette in it",
    "usb": r"Drive A: \(/dev/sda, a removable disk\): no diskette in it",
    "ufi": r"Drive A: \(/dev/sda, a USB diskette drive\): no diskette in it",
}


class Floppy:
    device = "/dev/fd0"
    empty_line = EMPTY_DRIVE["/dev/fd0"]

    def __init__(self, vm):
        self.vm = vm

    def before_run(self, media):
        pass

    def insert(self, image, read_only=False):
        self.vm.insert_floppy(image, read_only)

    def eject(self):
        self.vm.eject_floppy()


class Usb:
    """A USB diskette drive. QEMU makes a medium read-only only when the
    device is plugged with it, so a write-protected diskette (and the
    writable one after it) comes with a re-plug."""
    device = "/dev/sda"
    empty_line = EMPTY_DRIVE["usb"]

    def __init__(self, vm):
        self.vm = vm
        self.plugged_read_only = False

    def insert(self, image, read_only=False):
        if read_only or self.plugged_read_only:
            self.vm.plug_usb(image, read_only)
            self.plugged_read_only = read_only
            # A person waits for the drive to come up before pressing a key.
            self.vm.wait_usb("1" if read_only else "0")
        else:
            self.vm.change_usb(image)

    def eject(self):
        self.vm.change_usb(None)

    def before_run(self, media):
        pass


KINDS = {"floppy": Floppy, "usb": Usb}


def make_source(path, label, seed):
    """A FAT12 1.44 MB diskette with real files, different per seed."""
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["mkfs.fat", "-C", "-F", "12", "-n", label, "-i", "%08X" % seed,
                    path, "1440"], check=True, capture_output=True)
    rng = random.Random(seed)
    files = {"RANDOM.BIN": rng.randbytes(300000 + seed),
             "NUMBERS.TXT": "".join("%d\r\n" % rng.randrange(10**9)
                                    for _ in range(20000)).encode(),
             "README.TXT": b"Diskette %d\r\n" % seed}
    workdir = tempfile.mkdtemp()
    try:
        for name, data in files.items():
            with open(os.path.join(workdir, name), "wb") as f:
                f.write(data)
            subprocess.run(["mcopy", "-i", path, os.path.join(workdir, name), "::" + name],
                           check=True, capture_output=True, env=MTOOLS_ENV)
    finally:
        shutil.rmtree(workdir)
    return path


def make_formatted(path, label):
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["mkfs.fat", "-C", "-F", "12", "-n", label, path, "1440"],
                   check=True, capture_output=True)
    subprocess.run(["mcopy", "-i", path, "-", "::OLD.TXT"], input=b"old contents\r\n",
                   check=True, capture_output=True, env=MTOOLS_ENV)
    return path


def make_without_bpb(path, seed):
    """A diskette of the standard size whose boot sector holds no BPB."""
    with open(path, "wb") as f:
        f.write(random.Random(seed).randbytes(DISK_BYTES))
    return path


BOOT_LOADER = "/usr/lib/grub-rescue/grub-rescue-floppy.img"


def make_boot_loader(path, seed):
    """GRUB's rescue diskette image (package grub-rescue-pc: a partition
    entry and no BPB in its first sector, 2532 sectors) written onto a
    1.44 MB diskette whose other sectors hold what was there before; None
    without the package (a failure under CI, where scripts/deps.sh installs
    it)."""
    if not os.path.exists(BOOT_LOADER):
        if prepare_guest.in_ci():
            raise Failure("%s is missing (package grub-rescue-pc)" % BOOT_LOADER)
        return None
    with open(BOOT_LOADER, "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(image + random.Random(seed).randbytes(DISK_BYTES - len(image)))
    return path


# A line of the report of what a pass lost: "  track  7, head 0: sectors
# 4-5, 9 unreadable" (sectors numbered from 1).
LOSS_LINE = re.compile(r"^  track +(\d+), head (\d+): (?:all (\d+) sectors|"
                       r"sectors? ([\d, -]+)) (unreadable|not written|not verified)$")


def reported_losses(text, heads=2, sectors=18):
    """{medium sector index (from 0): what the report says of it} for every
    line of the reports in console text `text`."""
    losses = {}
    for line in guest.collapse(text.encode()).split("\n"):
        match = LOSS_LINE.match(line.rstrip())
        if not match:
            continue
        cylinder, head = int(match.group(1)), int(match.group(2))
        if match.group(3):
            numbers = range(1, int(match.group(3)) + 1)
        else:
            numbers = []
            for piece in match.group(4).split(","):
                first, _, last = piece.strip().partition("-")
                numbers += range(int(first), int(last or first) + 1)
        for number in numbers:
            losses[(cylinder * heads + head) * sectors + number - 1] = match.group(5)
    return losses


def with_zero_sectors(data, indexes):
    data = bytearray(data)
    for index in indexes:
        data[index * 512:(index + 1) * 512] = bytes(512)
    return bytes(data)


def check_salvaged(source, copy, bad, console):
    """The copy holds the source but for the `bad` sectors, which are
    zeros, and the console's report names exactly those as unreadable."""
    expected = with_zero_sectors(source, bad)
    if copy != expected:
        first = next(i for i in range(len(expected)) if copy[i] != expected[i])
        raise Failure("the copy differs from the source with zeros at %r from byte %d "
                      "(sector %d)" % (sorted(bad), first, first // 512))
    reported = reported_losses(console)
    if reported != {index: "unreadable" for index in bad}:
        raise Failure("the report names %r, not the unreadable sectors %r:\n%s" % (
            reported, sorted(bad), guest.collapse(console.encode())))


def check_mapfile(vm, path, bad, total_bytes=DISK_BYTES):
    """The map the guest wrote at `path`, read by ddrescuelog on the host:
    the unreadable sectors as its bad-sector areas, the rest rescued."""
    status, text = vm.shell("cat %s" % path)
    if status != 0:
        raise Failure("no map at %s: %s" % (path, text))
    lines = [line for line in guest.collapse(text.encode()).split("\n")
             if re.match(r"^(#|0x)", line)]
    with tempfile.NamedTemporaryFile("w", suffix=".map", delete=False) as f:
        f.write("\n".join(lines) + "\n")
    try:
        blocks = subprocess.run(["ddrescuelog", "-l-", f.name], check=True,
                                capture_output=True, text=True).stdout.split()
        rescued = subprocess.run(["ddrescuelog", "-l+", f.name], check=True,
                                 capture_output=True, text=True).stdout.split()
    except subprocess.CalledProcessError as e:
        raise Failure("ddrescuelog refused the map: %s\n%s" % (e.stderr, "\n".join(lines)))
    finally:
        os.remove(f.name)
    if sorted(int(b) for b in blocks) != sorted(bad):
        raise Failure("the map's bad sectors are %r, not %r" % (blocks, sorted(bad)))
    if len(rescued) + len(blocks) != total_bytes // 512:
        raise Failure("the map covers %d sectors, not the medium's %d" % (
            len(rescued) + len(blocks), total_bytes // 512))


def same(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def check_same(source, copy, when):
    if not same(source, copy):
        raise Failure("%s differs from %s %s" % (os.path.basename(copy),
                                                  os.path.basename(source), when))


def expect_status(vm, wanted):
    begun = vm.seen
    status = vm.finish()
    if status != wanted:
        raise Failure("exit status %d, wanted %d; console:\n%s" % (
            status, wanted, guest.collapse(vm.output[begun - 2000:vm.seen])))


def prepare_run(state, name):
    """The guest that prepare_guest.py described in `state`, and a fresh
    directory for the media of the checks `name`; the sbin tools (mkfs.fat,
    losetup) on PATH."""
    os.environ["PATH"] += ":/usr/sbin:/sbin"
    return prepare_guest.load(state), tempfile.mkdtemp(prefix="flopdup-%s-media-" % name)


def run_checks(name, checks):
    """Runs the (label, callable) `checks` in order, a line for each, until
    the first that fails: the program's state is unknown then, and the rest
    would not tell. Returns how many passed."""
    passed = 0
    for label, check in checks:
        begun = time.monotonic()
        try:
            check()
        except (Failure, guest.GuestError) as e:
            print("FAIL %s.%s: %s" % (name, label, e), flush=True)
            break
        passed += 1
        print("ok   %s.%s (%.1f s)" % (name, label, time.monotonic() - begun), flush=True)
    return passed


def expect_empty_source_refused(vm, start, line):
    """A run started with `start` on the empty drive A: stops at the source
    prompt's Return with its message, the `line` (a pattern) that names the
    drive and why, and status 255."""
    start("a:")
    vm.expect(SOURCE_PROMPT)
    vm.send("\r")
    vm.expect(r"FLOPDUP: Couldn't get drive info\r?\n" + line + r"\r?\n")
    expect_status(vm, 255)


class Checks:
    def __init__(self, vm, drive, media):
        self.vm, self.drive, self.media = vm, drive, media
        self.run_prefix = "FLOPDUP_DRIVE_A=%s flopdup " % drive.device

    def start(self, options):
        """Starts flopdup on the drive, which is empty then."""
        self.drive.before_run(self.media)
        self.vm.start(self.run_prefix + options)

    def image(self, name):
        return os.path.join(self.media, name)

    def two_destinations_then_another_source(self):
        """Two copies (no BPB, formatted), each destination swapped the
        instant its prompt shows; Y, a second source, whose first
        destination is write-protected until the user lifts the tab."""
        vm, drive = self.vm, self.drive
        src1 = make_source(self.image("src1.img"), "FIRST", 1)
        bare = make_without_bpb(self.image("bare.img"), 2)
        old = make_formatted(self.image("old.img"), "OLDDISK")
        self.start("-n2 a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src1)
        vm.send("\r")
        vm.expect(dest_prompt(1))
        drive.insert(bare)
        vm.send("\r")
        vm.expect(dest_prompt(2))
        drive.insert(old)
        check_same(src1, bare, "when the next prompt showed")
        vm.send("\r")
        vm.expect(ANOTHER)
        check_same(src1, old, "when the next prompt showed")
        vm.send("y")

        src2 = make_source(self.image("src2.img"), "SECOND", 3)
        tab = make_formatted(self.image("tab.img"), "TABBED")
        fourth = make_without_bpb(self.image("fourth.img"), 4)
        vm.expect(SOURCE_PROMPT)
        drive.insert(src2)
        vm.send("\r")
        vm.expect(dest_prompt(1))
        drive.insert(tab, read_only=True)
        vm.send("\r")
        vm.expect(PROTECTED)
        drive.insert(tab)  # out, tab moved, back in
        vm.send("\r")
        vm.expect(dest_prompt(2))
        drive.insert(fourth)
        check_same(src2, tab, "(the second source) when the next prompt showed")
        vm.send("\r")
        vm.expect(ANOTHER)
        check_same(src2, fourth, "(the second source) when the next prompt showed")
        vm.send("n")
        expect_status(vm, 0)

    def verify(self):
        """-v: every track is written and verified, and the copy is whole."""
        vm, drive = self.vm, self.drive
        src = make_source(self.image("src3.img"), "VERIFY", 5)
        dest = make_formatted(self.image("verified.img"), "OLDDISK")
        self.start("-v -p- a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src)
        vm.send("\r")
        vm.expect(dest_prompt())
        drive.insert(dest)
        vm.send("\r")
        vm.expect(r"Writing and verifying track 79, head 1")
        expect_status(vm, 0)
        check_same(src, dest, "after a verified copy")

    def empty_drive(self):
        """An empty drive: at the source prompt and at a destination prompt
        the program stops with its message; formatting (-f), the track
        error's question lets the user insert the diskette and go on."""
        vm, drive = self.vm, self.drive
        drive.eject()
        expect_empty_source_refused(vm, self.start, drive.empty_line)

        src = make_source(self.image("src4.img"), "EMPTY", 6)
        self.start("a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src)
        vm.send("\r")
        vm.expect(dest_prompt())
        drive.eject()
        vm.send("\r")
        vm.expect(r"FLOPDUP: Couldn't get destination disk info\r?\n" + drive.empty_line)
        expect_status(vm, 255)

        dest = make_without_bpb(self.image("late.img"), 7)
        self.start("-f -p- a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src)
        vm.send("\r")
        vm.expect(dest_prompt())
        drive.eject()
        vm.send("\r")
        vm.expect(r"Error (formatting|writing) track 0\.\s+Abort, Rewrite track, "
                  r"rewrite Disk or Skip\?")
        drive.insert(dest)
        vm.send("r")
        vm.expect(r"Formatting/writing track 79, head 1")
        expect_status(vm, 0)
        check_same(src, dest, "after the drive was filled at the error's question")

    def boot_loader_diskette(self):
        """A boot loader's diskette (GRUB's rescue image written onto it):
        no fixed disk but a diskette in the drive's geometry, copied whole."""
        vm, drive = self.vm, self.drive
        src = make_boot_loader(self.image("rescue.img"), 9)
        if src is None:
            print("skip %s: %s is missing" % ("boot_loader_diskette", BOOT_LOADER))
            return
        dest = make_formatted(self.image("rescue-copy.img"), "OLDDISK")
        self.start("-p- a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src)
        vm.send("\r")
        vm.expect(r"Copying 80 tracks \* 2 heads, 18 sectors pr track")
        vm.expect(dest_prompt())
        drive.insert(dest)
        vm.send("\r")
        expect_status(vm, 0)
        check_same(src, dest, "(a boot loader's diskette)")

    def ctrl_c(self):
        """Ctrl-C at the first source prompt ends as SIGINT does (130); at a
        destination prompt, once the source is read, with 0."""
        vm, drive = self.vm, self.drive
        self.start("a:")
        vm.expect(SOURCE_PROMPT)
        vm.send("\x03")
        expect_status(vm, 130)

        src = make_source(self.image("src5.img"), "CTRLC", 8)
        dest = make_formatted(self.image("untouched.img"), "KEEPME")
        before = open(dest, "rb").read()
        self.start("a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src)
        vm.send("\r")
        vm.expect(dest_prompt())
        drive.insert(dest)
        vm.send("\x03")
        vm.expect(r"Ctrl-C detected")
        expect_status(vm, 0)
        if open(dest, "rb").read() != before:
            raise Failure("a diskette inserted at the prompt was written after Ctrl-C")


    def unreadable_sectors(self):
        """Sectors of the source that fail every read (QEMU's blkdebug under
        the USB drive's medium, a medium error at the guest) cost those
        sectors alone: S at each track's question, the track is read again
        sector by sector, the copy holds every other byte, the report names
        exactly those, and the map in ddrescue's format marks them bad."""
        vm = self.vm
        source = make_source(self.image("failing.img"), "FAILING", 9)
        dest = make_formatted(self.image("salvaged.img"), "OLDDISK")
        bad = [18 * 2 * 7 + 3, 18 * 2 * 7 + 4, 18 * (2 * 40 + 1) + 17]
        self.drive.before_run(self.media)
        vm.start("FLOPDUP_MAPFILE=/tmp/failing.map " + self.run_prefix + "-p- a:")
        vm.expect(SOURCE_PROMPT)
        begun = vm.seen
        vm.plug_usb(source, bad_sectors=bad)
        vm.wait_usb("0")
        vm.send("\r")
        vm.expect(r"Error reading track 7\.\s+Abort, Reread or Skip\?")
        vm.send("s")
        vm.expect(r"Error reading track 40\.\s+Abort, Reread or Skip\?")
        vm.send("s")
        vm.expect(r"Map of the source written to /tmp/failing\.map")
        vm.expect(dest_prompt())
        console = vm.output[begun:vm.seen].decode(errors="replace")
        self.drive.insert(dest)
        vm.send("\r")
        expect_status(vm, 0)
        with open(source, "rb") as f, open(dest, "rb") as g:
            check_salvaged(f.read(), g.read(), bad, console)
        check_mapfile(vm, "/tmp/failing.map", bad)

    def image_files(self):
        """-i: a master taken off a diskette into the guest's /tmp with dd is
        written to three blank diskettes with -f -v, each compared with the
        master on the host. -o: a diskette saved to a file with -n0, compared
        in the guest with dd's read of the same diskette."""
        vm, drive = self.vm, self.drive
        master = make_source(self.image("master.img"), "MASTER", 9)
        drive.insert(master)
        status, _ = vm.shell("dd if=%s of=/tmp/master.img bs=%d 2>/dev/null"
                             % (drive.device, DISK_BYTES // 80))
        if status != 0:
            raise Failure("dd could not read the master into the guest")
        drive.eject()
        blanks = [make_without_bpb(self.image("blank%d.img" % i), 20 + i)
                  for i in (1, 2, 3)]
        self.start("-i /tmp/master.img -f -v -n3 a:")
        vm.expect(r"Reading image file /tmp/master\.img\r?\n"
                  r"Copying 80 tracks \* 2 heads, 18 sectors pr track")
        for number, blank in enumerate(blanks, 1):
            vm.expect(dest_prompt(number))
            if number > 1:
                check_same(master, blanks[number - 2],
                           "when the next prompt showed")
            drive.insert(blank)
            vm.send("\r")
            vm.expect(r"Formatting/writing and verifying track 79, head 1")
        vm.expect(ANOTHER)
        vm.send("n")
        expect_status(vm, 0)
        check_same(master, blanks[-1], "at the end of the run")

        saved = make_source(self.image("to-save.img"), "SAVED", 10)
        self.start("-n0 -p- -o /tmp/saved.img a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(saved)
        vm.send("\r")
        vm.expect(r"Diskette saved to image file /tmp/saved\.img")
        expect_status(vm, 0)
        status, printed = vm.shell(
            "dd if=%s of=/tmp/dd.img bs=%d 2>/dev/null && "
            "cmp /tmp/saved.img /tmp/dd.img" % (drive.device, DISK_BYTES // 80))
        if status != 0:
            raise Failure("the saved image differs from dd's read of the "
                          "diskette:\n" + printed)


CHECKS = [Checks.two_destinations_then_another_source, Checks.verify,
          Checks.empty_drive, Checks.boot_loader_diskette, Checks.ctrl_c,
          Checks.image_files]
# The floppy controller QEMU emulates reads a failing sector as zeros and
# reports no error: the floppy kind's unreadable sectors are checked against
# the stand-in for its driver (tests/integration).
KIND_CHECKS = {"floppy": CHECKS, "usb": CHECKS + [Checks.unreadable_sectors]}

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.exit(__doc__)
    kind, state = sys.argv[1], sys.argv[2]
    described, media = prepare_run(state, kind)
    started = time.monotonic()
    vm = guest.Guest(described["kernel"], described["initramfs"], described["accel"])
    print("%s: guest booted (%s) in %.1f s" % (kind, described["accel"],
                                              time.monotonic() - started), flush=True)
    passed = 0
    try:
        checks = Checks(vm, KINDS[kind](vm), media)
        passed = run_checks(kind, [(check.__name__, lambda check=check: check(checks))
                                   for check in KIND_CHECKS[kind]])
    finally:
        vm.close()
        shutil.rmtree(media, ignore_errors=True)
    failed = len(KIND_CHECKS[kind]) - passed
    print("%s: %d passed, %d failed (%.1f s)" % (kind, passed, failed,
                                                 time.monotonic() - started))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
