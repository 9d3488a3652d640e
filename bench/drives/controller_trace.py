"""Decodes QEMU's trace of the floppy controller's ports (fdc_ioport_read /
fdc_ioport_write, -msg timestamp=on) into the commands the driver gave the
controller, and QEMU's SCSI request trace (scsi_req_parsed) into the
commands a USB mass-storage device was given. Stdlib only."""

import collections
import re

LINE = re.compile(r"^\d+@(\d+\.\d+):(\w+) (.*)$")
PORT = re.compile(r"(?:read|write) reg 0x([0-9a-f]+) val 0x([0-9a-f]+)")
SCSI = re.compile(r"target (\d+) lun (\d+) tag (\d+) command (\d+) dir (\d+) length (\d+)")

# 82078 commands by their low five bits: name and the bytes that follow.
FDC_COMMANDS = {
    0x02: ("READ TRACK", 8), 0x03: ("SPECIFY", 2), 0x04: ("SENSE DRIVE STATUS", 1),
    0x05: ("WRITE DATA", 8), 0x06: ("READ DATA", 8), 0x07: ("RECALIBRATE", 1),
    0x08: ("SENSE INTERRUPT", 0), 0x09: ("WRITE DELETED DATA", 8),
    0x0A: ("READ ID", 1), 0x0C: ("READ DELETED DATA", 8), 0x0D: ("FORMAT TRACK", 5),
    0x0E: ("DUMPREG", 0), 0x0F: ("SEEK", 2), 0x10: ("VERSION", 0),
    0x11: ("SCAN EQUAL", 8), 0x12: ("PERPENDICULAR MODE", 1), 0x13: ("CONFIGURE", 3),
    0x14: ("LOCK", 0), 0x16: ("VERIFY", 8), 0x18: ("PART ID", 0),
    0x19: ("SCAN LOW OR EQUAL", 8), 0x1D: ("SCAN HIGH OR EQUAL", 8),
}
TRANSFERS = {"READ DATA", "WRITE DATA", "READ TRACK", "VERIFY",
             "READ DELETED DATA", "WRITE DELETED DATA"}

SCSI_NAMES = {0x00: "TEST UNIT READY", 0x03: "REQUEST SENSE", 0x04: "FORMAT UNIT",
              0x12: "INQUIRY", 0x1A: "MODE SENSE(6)", 0x1B: "START STOP UNIT",
              0x1E: "PREVENT ALLOW MEDIUM REMOVAL", 0x23: "READ FORMAT CAPACITIES",
              0x25: "READ CAPACITY(10)", 0x28: "READ(10)", 0x2A: "WRITE(10)",
              0x2F: "VERIFY(10)", 0x35: "SYNCHRONIZE CACHE(10)", 0x5A: "MODE SENSE(10)",
              0x9E: "SERVICE ACTION IN(16)", 0xA0: "REPORT LUNS"}


def events(path):
    """(time, event, arguments) for each trace line."""
    with open(path, errors="replace") as f:
        for line in f:
            match = LINE.match(line.strip())
            if match:
                yield float(match.group(1)), match.group(2), match.group(3)


class FdcCommand:
    def __init__(self, time, byte):
        self.time = time
        self.code = byte
        self.name, self.length = FDC_COMMANDS.get(byte & 0x1F, ("0x%02X" % byte, 0))
        self.params = []
        self.results = []

    def as_record(self):
        return {"time": self.time, "code": self.code, "name": self.name,
                "params": self.params, "results": self.results}

    def sectors(self):
        """Sectors moved by a read or write command, from where it started
        (C, H, R) and where its result says it stopped; the result names the
        sector after the last one moved."""
        if self.name not in TRANSFERS or len(self.params) < 8 or len(self.results) < 7:
            return 0
        if self.results[0] & 0xC0:  # ST0: abnormal end, nothing counted
            return 0
        c, h, r, eot = self.params[1], self.params[2], self.params[3], self.params[5]
        ec, eh, er = self.results[3], self.results[4], self.results[5]
        multitrack = bool(self.code & 0x80)

        def index(cyl, head, sector):
            return (cyl * 2 + head) * eot + sector - 1

        if multitrack:
            return index(ec, eh, er) - index(c, h, r)
        if ec == c and eh == h:
            return er - r
        return eot - r + 1  # ran to the end of the track


def fdc_commands(path):
    """The controller's commands in order, with their parameter and result
    bytes (the data register is port offset 5)."""
    commands = []
    current = None
    for time, event, args in events(path):
        if not event.startswith("fdc_ioport_"):
            continue
        match = PORT.search(args)
        if not match or int(match.group(1), 16) != 5:
            continue
        value = int(match.group(2), 16)
        if event == "fdc_ioport_write":
            if current is None or len(current.params) >= current.length:
                current = FdcCommand(time, value)
                commands.append(current)
            else:
                current.params.append(value)
        elif current is not None:
            current.results.append(value)
    return commands


def fdc_summary(commands, start, end, tracks):
    """Per track: commands in all, by name, and sectors read and written,
    for the commands given between the two times."""
    chosen = [c for c in commands if start <= c.time <= end]
    names = collections.Counter(c.name for c in chosen)
    read = sum(c.sectors() for c in chosen if c.name in ("READ DATA", "VERIFY", "READ TRACK"))
    written = sum(c.sectors() for c in chosen if c.name == "WRITE DATA")
    return {"commands": len(chosen) / tracks,
            "by_name": {n: k / tracks for n, k in sorted(names.items())},
            "sectors_read": read / tracks, "sectors_written": written / tracks}


def scsi_commands(path):
    """(time, opcode, bytes to move) for each SCSI command parsed."""
    found = []
    for time, event, args in events(path):
        if event != "scsi_req_parsed":
            continue
        match = SCSI.search(args)
        if match:
            found.append((time, int(match.group(4)), int(match.group(6))))
    return found


def scsi_summary(commands, start, end, tracks, block=512):
    chosen = [c for c in commands if start <= c[0] <= end]
    names = collections.Counter(SCSI_NAMES.get(op, "0x%02X" % op) for _, op, _ in chosen)
    read = sum(n for _, op, n in chosen if op in (0x08, 0x28, 0x88)) // block
    written = sum(n for _, op, n in chosen if op in (0x0A, 0x2A, 0x8A)) // block
    return {"commands": len(chosen) / tracks,
            "by_name": {n: k / tracks for n, k in sorted(names.items())},
            "sectors_read": read / tracks, "sectors_written": written / tracks}
