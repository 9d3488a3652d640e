#!/usr/bin/env python3
"""flopdup on a USB diskette drive (UFI over Bulk-Only, or over CBI:
Control/Bulk/Interrupt) as the guest's own usb-storage and sd drive it: the drive is a FunctionFS gadget on dummy_hcd,
served by ufi-drive (ufi_drive/ufi_drive.cpp), its diskettes slots of a
virtio disk that is a file here, so every copy is compared byte for byte on
the host. The test swaps, protects, unformats and damages diskettes through
the drive's order port while the program has the console. One guest boot
for every scenario.
Usage: ufi_checks.py STATE_DIR [bulk|cbi]"""

import os
import random
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import drive_checks  # noqa: E402
import guest  # noqa: E402

SLOT = 2 << 20
SLOTS = 32
SOURCE_PROMPT = drive_checks.SOURCE_PROMPT
ANOTHER = drive_checks.ANOTHER
PROTECTED = drive_checks.PROTECTED
MTOOLS_ENV = drive_checks.MTOOLS_ENV
Failure = drive_checks.Failure

# The gadget: one configuration, the FunctionFS function that ufi-drive
# serves (on `transport`, bulk or cbi), bound to dummy_hcd's device side once
# the descriptors are in.
def setup(transport="bulk"):
    return " && ".join([
        "mount -t configfs none /sys/kernel/config",
        "G=/sys/kernel/config/usb_gadget/ufi",
        "mkdir $G", "echo 0x1d6b > $G/idVendor", "echo 0x0104 > $G/idProduct",
        "mkdir $G/configs/c.1", "mkdir $G/functions/ffs.ufi",
        "ln -s $G/functions/ffs.ufi $G/configs/c.1/",
        "mkdir -p /dev/ffs-ufi", "mount -t functionfs ufi /dev/ffs-ufi",
        "{ ufi-drive serve /dev/ffs-ufi /dev/vda /tmp/ufi.log /dev/ttyS2 %s "
        "</dev/null >/tmp/ufi.out 2>&1 & }" % transport,
        "i=0", "while ! grep -q ready /tmp/ufi.out && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done",
        "ls /sys/class/udc > /tmp/udc", "cat /tmp/udc > $G/UDC",
        "i=0", "while [ ! -e /dev/sda ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done",
        # As Debian 12's udev leaves every block device's node, a USB
        # diskette drive's too (50-udev-default.rules: group disk).
        "chgrp disk /dev/sda", "chmod 660 /dev/sda",
    ])


SETUP = setup()


def dest_prompt(number=None, other=False):
    return r"Insert %sdestination diskette %sin drive A: and press Return" % (
        "other " if other else "", "%d " % number if number else "")


def make_fat(path, kilobytes, seed, sector=512, files=True):
    """A FAT12 diskette of `kilobytes` with files that differ per seed
    (none: a blank diskette)."""
    if os.path.exists(path):
        os.remove(path)
    argv = ["mkfs.fat", "-C", "-F", "12", "-i", "%08X" % seed, "-n", "UFI%d" % seed]
    if sector != 512:
        argv += ["-S", str(sector)]
    subprocess.run(argv + [path, str(kilobytes)], check=True, capture_output=True)
    if not files:
        with open(path, "rb") as f:
            return f.read()
    rng = random.Random(seed)
    work = tempfile.mkdtemp()
    try:
        for name, size in (("RANDOM.BIN", kilobytes * 300 + seed), ("SMALL.TXT", 999)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(rng.randbytes(size))
            subprocess.run(["mcopy", "-i", path, os.path.join(work, name), "::" + name],
                           check=True, capture_output=True, env=MTOOLS_ENV)
    finally:
        shutil.rmtree(work)
    with open(path, "rb") as f:
        return f.read()


class UfiDrive:
    """The emulated drive: diskettes in slots of the backing file, orders on
    the drive's serial port."""

    def __init__(self, vm, backing, orders_path):
        self.vm, self.backing = vm, backing
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(orders_path)
        self.buffer = b""
        self.next_slot = 0

    def order(self, *words):
        self.sock.sendall((" ".join(str(w) for w in words) + "\n").encode())
        deadline = time.monotonic() + 30
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise Failure("the drive did not answer %r" % (words,))
            self.buffer += self.sock.recv(4096)
        line, self.buffer = self.buffer.split(b"\n", 1)
        answer = line.decode(errors="replace").strip()
        match = re.search(r"@@UFI (ok|error)(.*)", answer)
        if not match or match.group(1) != "ok":
            raise Failure("the drive refused %r: %r" % (words, answer))
        return match.group(2).strip()

    def diskette(self, data=None, fill_seed=None):
        """A new diskette's slot, holding `data` (or random bytes)."""
        slot = self.next_slot
        self.next_slot += 1
        if data is None:
            data = random.Random(fill_seed if fill_seed is not None else slot).randbytes(SLOT)
        with open(self.backing, "r+b") as f:
            f.seek(slot * SLOT)
            f.write(data.ljust(SLOT, b"\0"))
        return slot

    def contents(self, slot, length):
        with open(self.backing, "rb") as f:
            f.seek(slot * SLOT)
            return f.read(length)

    def insert(self, slot, blocks="2880", media="hd", protect=False):
        self.order("insert", slot, media, blocks, *(["protect"] if protect else []))

    def eject(self):
        self.order("eject")

    def counts(self):
        return dict(item.split("=") for item in self.order("counts").split())


def check_copy(drive, slot, source, when):
    copy = drive.contents(slot, len(source))
    if copy != source:
        first = next(i for i in range(len(source)) if copy[i] != source[i])
        raise Failure("the copy %s differs from its source from byte %d (track %d)"
                      % (when, first, first // 9216))


def expect_status(vm, wanted):
    drive_checks.expect_status(vm, wanted)


class Checks:
    def __init__(self, vm, drive, media):
        self.vm, self.drive, self.media = vm, drive, media

    def start(self, options, user=False):
        command = "FLOPDUP_DRIVE_A=/dev/sda flopdup " + options
        if user:
            command = "su %s -s /bin/sh -c '%s'" % (
                user if isinstance(user, str) else "user", command)
        self.vm.start(command)

    def source(self, kilobytes=1440, seed=1, sector=512):
        return make_fat(os.path.join(self.media, "src%d.img" % seed), kilobytes, seed, sector)

    def copy_to(self, options, source, source_blocks, destinations, user=False):
        """Runs one copy: the source's diskette at the first prompt, then
        each (slot, blocks, media) destination at its prompt; returns when the
        program asks for another source or ends."""
        vm, drive = self.vm, self.drive
        src = drive.diskette(source)
        drive.eject()
        self.start(options, user)
        vm.expect(SOURCE_PROMPT)
        drive.insert(src, *source_blocks)
        vm.send("\r")
        for number, (slot, blocks, media) in enumerate(destinations, 1):
            vm.expect(dest_prompt(number if len(destinations) > 1 else None))
            drive.insert(slot, blocks, media)
            vm.send("\r")

    def detected_and_copied_without_format(self):
        """The drive is a removable disk below a UFI interface; a copy onto a
        formatted diskette sends no FORMAT UNIT, and a read error and a
        write error become the questions, R going to the drive again."""
        vm, drive = self.vm, self.drive
        status, out = vm.shell("cat /sys/block/sda/removable; "
                               "cat $(dirname $(readlink -f /sys/block/sda/device))/"
                               "../../bInterfaceSubClass 2>/dev/null || "
                               "find /sys/devices -name bInterfaceSubClass | xargs cat")
        if status != 0 or not re.search(r"^1\s", out) or "04" not in out:
            raise Failure("the guest does not see a removable UFI drive: %r" % out)
        source = self.source(1440, 11)
        old = make_fat(os.path.join(self.media, "old.img"), 1440, 12)
        dest = drive.diskette(old)
        src = drive.diskette(source)
        drive.order("mark", "formatted")
        drive.eject()
        self.start("-p- a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src)
        drive.order("fail-read", 18 * 2 * 7 + 3)  # cylinder 7, head 0
        vm.send("\r")
        vm.expect(r"Copying 80 tracks \* 2 heads, 18 sectors pr track")
        vm.expect(r"Error reading track 7\.\s+Abort, Reread or Skip\?")
        drive.order("heal")
        reads = int(drive.counts().get("READ_10", 0))
        vm.send("r")
        vm.expect(dest_prompt())
        if int(drive.counts().get("READ_10", 0)) <= reads:
            raise Failure("R did not read the drive again")
        drive.insert(dest)
        drive.order("fail-write", 18 * (2 * 30 + 1) + 5)
        vm.send("\r")
        vm.expect(r"Error writing track 30\.\s+Abort, Rewrite track, rewrite Disk or Skip\?")
        drive.order("heal")
        vm.send("r")
        expect_status(vm, 0)
        check_copy(drive, dest, source, "onto a formatted diskette")
        counts = drive.counts()
        if counts.get("FORMAT_UNIT"):
            raise Failure("FORMAT UNIT sent without -f: %r" % counts)
        for name in counts:
            if name in ("UNKNOWN", "MODE_SELECT_10", "SYNCHRONIZE_CACHE"):
                raise Failure("a command outside the UFI set: %r" % counts)

    def format_blank_and_other_capacity(self):
        """-f -v onto an unformatted diskette, one block silently corrupted
        once (the verify's question, R writes it again), onto a blank one
        (formatted, empty), then onto one formatted 1.2 MB; the drive raises
        a unit attention after each format that changes the capacity: all
        identical."""
        vm, drive = self.vm, self.drive
        source = self.source(1440, 21)
        unformatted = drive.diskette()
        blank = drive.diskette(make_fat(os.path.join(self.media, "empty.img"), 1440, 23,
                                        files=False))
        other = drive.diskette(make_fat(os.path.join(self.media, "12.img"), 1200, 22))
        drive.order("attention-after-format", "on")
        self.copy_to("-f -v -n3 -p- a:", source, (), [])
        vm.expect(dest_prompt(1))
        drive.insert(unformatted, "blank")
        drive.order("corrupt", 18 * 2 * 50 + 9)
        vm.send("\r")
        vm.expect(r"Error verifying track 50\.\s+Abort, Rewrite track, rewrite Disk or Skip\?")
        vm.send("r")
        vm.expect(dest_prompt(2))
        check_copy(drive, unformatted, source, "onto an unformatted diskette (-f -v)")
        drive.insert(blank)
        vm.send("\r")
        vm.expect(dest_prompt(3))
        check_copy(drive, blank, source, "onto a blank diskette (-f -v)")
        drive.insert(other, "2400")
        vm.send("\r")
        expect_status(vm, 0)
        drive.order("attention-after-format", "off")
        check_copy(drive, other, source, "onto a 1.2 MB diskette (-f -v)")

    def formatted_unasked(self):
        """Without -f: an unformatted diskette and one in a format that no
        BPB names (1.25 MB of 1024-byte sectors, no boot sector) are
        formatted unasked; then 1.2 MB back over a 1.44 MB diskette."""
        vm, drive = self.vm, self.drive
        source = self.source(1440, 31)
        unformatted = drive.diskette()
        unknown = drive.diskette()
        self.copy_to("-n2 -p- a:", source, (), [(unformatted, "blank", "hd"),
                                               (unknown, "1232", "hd")])
        expect_status(vm, 0)
        check_copy(drive, unformatted, source, "onto an unformatted diskette")
        check_copy(drive, unknown, source, "onto a 1.25 MB diskette")
        small = self.source(1200, 32)
        over = drive.diskette(make_fat(os.path.join(self.media, "144.img"), 1440, 33))
        self.copy_to("-f -p- a:", small, ("2400",), [(over, "2880", "hd")])
        expect_status(vm, 0)
        check_copy(drive, over, small, "(1.2 MB) onto a 1.44 MB diskette")

    def boot_loader_diskette(self):
        """GRUB's rescue image written onto a 1.44 MB diskette (a partition
        entry, no BPB): a diskette in the drive's geometry, copied whole."""
        vm, drive = self.vm, self.drive
        path = drive_checks.make_boot_loader(os.path.join(self.media, "rescue.img"), 71)
        if path is None:
            print("skip boot_loader_diskette: %s is missing" % drive_checks.BOOT_LOADER)
            return
        with open(path, "rb") as f:
            source = f.read()
        dest = drive.diskette(make_fat(os.path.join(self.media, "r2.img"), 1440, 72))
        self.copy_to("-p- a:", source, (), [(dest, "2880", "hd")])
        expect_status(vm, 0)
        check_copy(drive, dest, source, "of a boot loader's diskette")

    def diskette_720k(self):
        """A 720 KB source onto a blank 2DD diskette, formatted."""
        vm, drive = self.vm, self.drive
        source = self.source(720, 41)
        blank = drive.diskette()
        self.copy_to("-f -p- a:", source, ("1440", "dd"), [(blank, "blank", "dd")])
        expect_status(vm, 0)
        check_copy(drive, blank, source, "(720 KB) onto a blank 2DD diskette")

    def protected_then_changed_mid_pass(self):
        """A write-protected destination is waited for; a diskette changed
        while the pass writes is a question, not a silent half copy: D
        starts the new diskette over."""
        vm, drive = self.vm, self.drive
        source = self.source(1440, 51)
        first = drive.diskette(make_fat(os.path.join(self.media, "p.img"), 1440, 52))
        second = drive.diskette(make_fat(os.path.join(self.media, "q.img"), 1440, 53))
        self.copy_to("-p- a:", source, (), [])
        vm.expect(dest_prompt())
        drive.insert(first, protect=True)
        vm.send("\r")
        vm.expect(PROTECTED)
        drive.eject()
        drive.insert(first)  # out, the tab moved, back in
        vm.send("\r")
        vm.expect(r"Writing track 20, head")
        drive.eject()
        drive.insert(second)
        vm.expect(r"Error writing track \d+\.\s+Abort, Rewrite track, rewrite Disk or Skip\?")
        vm.send("d")
        vm.expect(dest_prompt(other=True))
        vm.send("\r")
        expect_status(vm, 0)
        check_copy(drive, second, source, "after the diskette changed mid-pass")

    def changed_mid_pass_seen_by_the_kernel(self):
        """A swap whose unit attention the kernel's own media poll takes
        before the copier's next command: the kernel counts another medium,
        and the rest of the pass goes to no other diskette unasked."""
        vm, drive = self.vm, self.drive
        source = self.source(1440, 61)
        first = drive.diskette(make_fat(os.path.join(self.media, "r.img"), 1440, 62))
        second = drive.diskette(make_fat(os.path.join(self.media, "s.img"), 1440, 63))
        status, out = vm.shell("echo 100 > /sys/block/sda/events_poll_msecs")
        if status != 0:
            raise Failure("no media poll in the guest: %r" % out)
        drive.order("attention-to-poll", "on")
        try:
            self.copy_to("-p- a:", source, (), [(first, "2880", "hd")])
            vm.expect(r"Writing track 20, head")
            drive.insert(second)  # swapped in one move: no empty drive seen
            vm.expect(r"Error writing track \d+\.\s+Abort, Rewrite track, rewrite Disk or Skip\?")
            vm.send("d")
            vm.expect(dest_prompt(other=True))
            vm.send("\r")
            expect_status(vm, 0)
        finally:
            drive.order("attention-to-poll", "off")
            vm.shell("echo 0 > /sys/block/sda/events_poll_msecs")
        check_copy(drive, second, source, "after a swap the kernel noticed first")

    def no_diskette_and_unformatted_source(self):
        """No diskette at the source prompt, and an unformatted source: one
        clear fatal message each, no track question."""
        vm, drive = self.vm, self.drive
        drive.eject()
        drive_checks.expect_empty_source_refused(vm, self.start,
                                                 drive_checks.EMPTY_DRIVE["ufi"])
        blank = drive.diskette()
        self.start("a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(blank, "blank")
        begun = len(vm.output)
        vm.send("\r")
        expect_status(vm, 255)
        said = guest.collapse(vm.output[begun:vm.seen])
        if not re.search(r"FLOPDUP: Couldn't get (drive|source disk) info\n"
                         r"Drive A: \(/dev/sda, a USB diskette drive\): the diskette is "
                         r"not formatted, or in a format the drive cannot read\n",
                         said) or "?" in said:
            raise Failure("an unformatted source: %r" % said)

    def as_a_user(self):
        """The same copy by a user in the drive's group, without root and so
        without CAP_SYS_RAWIO: -f onto an unformatted diskette."""
        vm, drive = self.vm, self.drive
        status, out = vm.shell("su user -s /bin/sh -c 'id; grep CapEff /proc/self/status'")
        if status != 0 or "uid=1000" not in out or not re.search(r"CapEff:\s*0+\s", out):
            raise Failure("no plain user in the guest: %r" % out)
        source = self.source(1440, 61)
        blank = drive.diskette()
        self.copy_to("-f -p- a:", source, (), [(blank, "blank", "hd")], user=True)
        expect_status(vm, 0)
        check_copy(drive, blank, source, "by a user without root")
        # A user outside the node's group is told which group that is, from
        # the node's own status (Debian 12's udev: disk).
        self.start("a:", user="visitor")
        vm.expect(SOURCE_PROMPT)
        begun = len(vm.output)
        vm.send("\r")
        expect_status(vm, 255)
        said = guest.collapse(vm.output[begun:vm.seen])
        if ("FLOPDUP: Couldn't get drive info\nDrive A: (/dev/sda, a USB diskette drive): "
                "permission denied: the node belongs to group disk (mode 0660), which the "
                "user must join (adduser visitor disk, then log in again)\n") not in said:
            raise Failure("a user outside the drive's group: %r" % said)
        # What the manual page tells the user: the kernel keeps the size it
        # read when the blank went in until the diskette is put in again.
        status, out = vm.shell("cat /sys/block/sda/size")
        if status != 0 or out.split() != ["0"]:
            raise Failure("the kernel's size of the copy before it is put in "
                          "again: %r (the manual page says 0)" % out)
        drive.eject()
        drive.insert(blank)
        status, out = vm.shell("dd if=/dev/sda of=/dev/null count=1 2>/dev/null; "
                               "cat /sys/block/sda/size")
        if status != 0 or out.split()[-1:] != ["2880"]:
            raise Failure("the kernel's size once the copy is put in again: %r" % out)


    def unreadable_sectors_and_an_unwritten_track(self):
        """Blocks that fail every READ (10) cost those sectors alone: S at
        each track's question, the track is read again one block a command,
        the copy holds every other byte of the source, the report names
        exactly the unreadable sectors and the map in ddrescue's format marks
        them bad; a destination track whose write fails and is skipped is
        named for its copy and keeps what the diskette held."""
        vm, drive = self.vm, self.drive
        source = self.source(1440, 13)
        old = make_fat(os.path.join(self.media, "old2.img"), 1440, 14)
        dest = drive.diskette(old)
        src = drive.diskette(source)
        bad = [18 * 2 * 3, 18 * 2 * 3 + 9, 18 * 2 * 3 + 17, 18 * (2 * 62 + 1) + 1]
        drive.eject()
        vm.start("FLOPDUP_MAPFILE=/tmp/ufi.map FLOPDUP_DRIVE_A=/dev/sda flopdup -p- a:")
        vm.expect(SOURCE_PROMPT)
        drive.insert(src)
        drive.order("fail-read", *bad)
        begun = vm.seen
        vm.send("\r")
        for cylinder in (3, 62):
            vm.expect(r"Error reading track %d\.\s+Abort, Reread or Skip\?" % cylinder)
            vm.send("s")
        vm.expect(r"Map of the source written to /tmp/ufi\.map")
        vm.expect(dest_prompt())
        source_console = vm.output[begun:vm.seen].decode(errors="replace")
        drive.insert(dest)
        unwritten = 18 * (2 * 30 + 1)
        drive.order("fail-write", unwritten + 5)
        begun = vm.seen
        vm.send("\r")
        vm.expect(r"Error writing track 30\.\s+Abort, Rewrite track, rewrite Disk or Skip\?")
        vm.send("s")
        expect_status(vm, 0)
        copy_console = vm.output[begun:vm.seen].decode(errors="replace")
        copy = drive.contents(dest, len(source))
        # The skipped track holds what the destination held; the rest is
        # the source with zeros in its unreadable sectors.
        span = slice(unwritten * 512, (unwritten + 18) * 512)
        if copy[span] != old[span]:
            raise Failure("the skipped destination track was written")
        expected = bytearray(source)
        expected[span] = old[span]
        drive_checks.check_salvaged(bytes(expected), copy, bad, source_console)
        reported = drive_checks.reported_losses(copy_console)
        if reported != {unwritten + i: "not written" for i in range(18)}:
            raise Failure("the copy's report names %r, not track 30, head 1:\n%s"
                          % (reported, guest.collapse(copy_console.encode())))
        if "Copy 1 lacks" not in copy_console:
            raise Failure("the report does not name copy 1:\n" + copy_console)
        drive_checks.check_mapfile(vm, "/tmp/ufi.map", bad)


CHECKS = [Checks.detected_and_copied_without_format,
          Checks.format_blank_and_other_capacity,
          Checks.formatted_unasked,
          Checks.diskette_720k,
          Checks.boot_loader_diskette,
          Checks.protected_then_changed_mid_pass,
          Checks.changed_mid_pass_seen_by_the_kernel,
          Checks.no_diskette_and_unformatted_source,
          Checks.as_a_user, Checks.unreadable_sectors_and_an_unwritten_track]


def boot(described, media, transport="bulk"):
    """The guest with the drive plugged in and served on `transport` (bulk
    or cbi); (vm, drive)."""
    backing = os.path.join(media, "diskettes.img")
    with open(backing, "wb") as f:
        f.truncate(SLOT * SLOTS)
    orders = os.path.join(media, "orders")
    vm = guest.Guest(described["kernel"], described["initramfs"], described["accel"],
                     usb_storage=False, wait_for=["/dev/fd0", "/dev/vda"],
                     extra_args=["-drive", "file=%s,if=none,id=diskettes,format=raw,"
                                 "cache=writethrough" % backing,
                                 "-device", "virtio-blk-pci,drive=diskettes",
                                 "-chardev", "socket,id=ufi,path=%s,server=on,wait=off"
                                 % orders, "-serial", "chardev:ufi"])
    try:
        status, out = vm.shell(setup(transport) + "; echo setup=$?; cat /tmp/ufi.out; "
                               "for d in /sys/bus/usb/devices/*:*; do "
                               "[ \"$(cat $d/bInterfaceClass)\" = 08 ] && "
                               "echo storage-protocol=$(cat $d/bInterfaceProtocol); done", 60)
        protocol = {"bulk": "50", "cbi": "00"}[transport]
        if "setup=0" not in out or "storage-protocol=%s" % protocol not in out:
            raise guest.GuestError("the UFI gadget did not come up: %s" % out)
        return vm, UfiDrive(vm, backing, orders)
    except BaseException:
        vm.close()
        raise


def main():
    if len(sys.argv) not in (2, 3) or sys.argv[2:] not in ([], ["bulk"], ["cbi"]):
        sys.exit(__doc__)
    state = sys.argv[1]
    transport = sys.argv[2] if len(sys.argv) == 3 else "bulk"
    name = "ufi" if transport == "bulk" else "ufi-" + transport
    described, media = drive_checks.prepare_run(state, name)
    started = time.monotonic()
    cpu_started = os.times()
    passed = 0
    strays = False
    vm = None
    try:
        vm, drive = boot(described, media, transport)
        print("%s: guest booted (%s), drive up in %.1f s" % (
            name, described["accel"], time.monotonic() - started), flush=True)
        checks = Checks(vm, drive, media)
        passed = drive_checks.run_checks(
            name, [(check.__name__, lambda check=check: check(checks)) for check in CHECKS])
        if passed == len(CHECKS):
            # Nothing outside the UFI set in the whole run, the kernel's own
            # commands included (a drive answers those 05/20/00).
            outside = drive.order("outside")
            if outside != "0":
                strays = True
                print("FAIL %s: %s commands outside the UFI set" % (name, outside),
                      flush=True)
    finally:
        if vm:
            vm.close()
        shutil.rmtree(media, ignore_errors=True)
    failed = len(CHECKS) - passed
    used = os.times()
    cpu = (used.children_user + used.children_system) - (
        cpu_started.children_user + cpu_started.children_system)
    print("%s: %d passed, %d failed (%.1f s, guest CPU %.1f s)" % (
        name, passed, failed, time.monotonic() - started, cpu))
    sys.exit(1 if failed or strays else 0)


if __name__ == "__main__":
    main()
