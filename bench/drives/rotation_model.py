"""What a pass's floppy controller commands would cost on a real drive.

QEMU answers every command at once, so its times say nothing about a turning
diskette. This replays the commands of a pass, in their order, on a model of
a real 3.5" drive and reports the seconds they would take there. The model
(MODEL_TEXT says it in the bench's output):

- The diskette turns at 300 rpm (200 ms a revolution) from the first command
  on; the motor is running (no spin-up) and the head stays loaded.
- A track holds the sectors of its format at their places: the index field
  (gap 4a, sync, index mark, gap 1: 146 bytes), then each sector's record (ID
  field, gap 2, data field: 62 bytes and the sector's data) and gap 3 of the
  format, sector 1 first after the index, the same on every track (no head or
  cylinder skew), at the format's data rate (500 kbps for 15 to 21 sectors,
  250 kbps below, 1 Mbps above: 12500 bytes a track at 500 kbps).
- A SEEK or RECALIBRATE steps the head at the step rate the driver gave with
  SPECIFY (its SRT; 4 ms when none is seen) a cylinder, and then the head
  settles for 15 ms before it reads or writes (a stepped drive's data sheet
  figure). A seek to the cylinder the head is on costs nothing.
- A read, write or verify waits for the ID field of the sector it starts at,
  then moves its sectors one after the other; a multi-track command goes on
  with head 1's sector 1 when it comes round (the head switch itself is
  electronic, no time). It ends after the last sector's data field, at the
  sector its result names. A command that finds no sector gives up after two
  revolutions, as the controller does.
- FORMAT TRACK starts at the index and takes one revolution.
- Between the end of a command and the start of the next that needs the
  medium, the host (interrupt, driver, block layer, program) takes HOST_GAP_MS.
  A command that comes after its sector's ID has passed waits for it to come
  round again: a lost revolution.

The floor of a pass is what the medium cannot do with less: every track it
moves read or written once (one revolution each; formatting a track is one
more), and one step and settle a cylinder. A pass that formats cannot reach
it: FORMAT TRACK starts at the index, so from one cylinder's first format to
the next cylinder's there is a whole number of revolutions, the cylinder's
work and at least the step and settle; index_floor_seconds is that floor."""

import math
import textwrap

import controller_trace

RPM = 300
REVOLUTION_MS = 60000.0 / RPM
SETTLE_MS = 15.0
DEFAULT_STEP_MS = 4.0
HOST_GAP_MS = 1.0
INDEX_FIELD_BYTES = 146  # gap 4a 80, sync 12, index mark 4, gap 1 50
RECORD_BYTES = 62  # sync, ID mark, ID, CRC, gap 2, sync, data mark, CRC
# Gap 3 as each standard format lays it down (the floppy driver's format
# table), by sectors a track; others are spread evenly.
FORMAT_GAP = {9: 0x50, 15: 0x54, 18: 0x6C, 21: 0x0C, 36: 0x54}

MODEL_TEXT = (
    "model: 300 rpm (200 ms a revolution); sectors at their places on the track "
    "(%d-byte index field, %d bytes a record + data + the format's gap 3; no skew); "
    "step at the SPECIFY rate (%s) + %.0f ms settle a seek; head switch within a "
    "multi-track command free; a command waits for the ID of the sector it "
    "starts at; FORMAT TRACK from the index, one revolution; %.1f ms of host "
    "time between commands; motor running")


def data_rate(sectors):
    if sectors <= 11:
        return 250000
    if sectors <= 24:
        return 500000
    return 1000000


class Track:
    """Where the sectors of a format lie on a track, in bytes from the index."""

    def __init__(self, sectors, size_code):
        self.sectors = sectors
        self.data = 128 << size_code
        self.bytes = data_rate(sectors) // 8 * 60 // RPM
        gap = FORMAT_GAP.get(sectors)
        room = (self.bytes - INDEX_FIELD_BYTES) // sectors - RECORD_BYTES - self.data
        self.record = RECORD_BYTES + self.data + max(1, min(gap or room, room))
        self.byte_ms = REVOLUTION_MS / self.bytes

    def id_at(self, sector):
        return INDEX_FIELD_BYTES + (sector - 1) * self.record

    def data_end(self, sector):
        return self.id_at(sector) + RECORD_BYTES + self.data


class Drive:
    def __init__(self, step_ms, host_gap_ms=HOST_GAP_MS):
        self.step_ms = step_ms
        self.host_gap_ms = host_gap_ms
        self.now = 0.0  # ms; the diskette's index passed at 0
        self.cylinder = 0
        self.ready = 0.0  # the head has settled
        self.waited = 0.0  # ms spent waiting for the first sector of commands

    def next_at(self, time, position, track):
        """The first time at or after `time` that byte `position` of the
        track is under the head."""
        turned = (time % REVOLUTION_MS) / track.byte_ms
        wait = (position - turned) % track.bytes
        return time + wait * track.byte_ms

    def step(self, start, cylinder):
        steps = abs(cylinder - self.cylinder)
        self.cylinder = cylinder
        self.now = start + steps * self.step_ms
        if steps:
            self.ready = self.now + SETTLE_MS

    def transfer(self, start, command, track):
        head, sector = command.params[2], command.params[3]
        count = command.sectors()
        multitrack = bool(command.code & 0x80)
        time = max(start, self.ready)
        if count == 0:
            if command.results and command.results[0] & 0xC0:
                self.now = time + 2 * REVOLUTION_MS  # no sector found
            else:
                self.now = time
            return
        first = True
        for _ in range(count):
            at = self.next_at(time, track.id_at(sector), track)
            if first:
                self.waited += at - time
            first = False
            time = at + (track.data_end(sector) - track.id_at(sector)) * track.byte_ms
            sector += 1
            if sector > command.params[5]:
                sector = 1
                if multitrack and head == 0:
                    head = 1
        self.now = time

    def run(self, commands, track):
        for command in commands:
            name = command.name
            if name in ("SENSE INTERRUPT", "SPECIFY", "VERSION", "DUMPREG",
                        "CONFIGURE", "LOCK", "PERPENDICULAR MODE", "PART ID",
                        "SENSE DRIVE STATUS"):
                continue
            start = self.now + self.host_gap_ms
            if name == "SEEK" and len(command.params) >= 2:
                self.step(start, command.params[1])
            elif name == "RECALIBRATE":
                self.step(start, 0)
            elif name in ("READ DATA", "WRITE DATA", "VERIFY", "READ DELETED DATA",
                          "WRITE DELETED DATA") and len(command.params) >= 8:
                self.transfer(start, command, track)
            elif name == "READ TRACK":
                begin = self.next_at(max(start, self.ready), 0, track)
                self.now = begin + REVOLUTION_MS
            elif name == "FORMAT TRACK":
                begin = self.next_at(max(start, self.ready), 0, track)
                self.now = begin + REVOLUTION_MS
            elif name == "READ ID":
                time = max(start, self.ready)
                turned = (time % REVOLUTION_MS) / track.byte_ms
                sector = min(track.sectors, max(
                    1, int((turned - INDEX_FIELD_BYTES) // track.record) + 2))
                self.now = self.next_at(time, track.id_at(sector), track) + \
                    RECORD_BYTES * track.byte_ms
        return self.now / 1000.0


def specified_step_ms(commands, sectors):
    """The step rate the last SPECIFY set (SRT: 16 - n ms at 500 kbps, twice
    that at 250 kbps, half at 1 Mbps), None when there was none."""
    srt = None
    for command in commands:
        if command.name == "SPECIFY" and command.params:
            srt = command.params[0] >> 4
    if srt is None:
        return None
    return (16 - srt) * 500000.0 / data_rate(sectors)


def step_rate_ms(commands, sectors):
    """The SPECIFY step rate, DEFAULT_STEP_MS (the driver's own for a 1.44M
    drive) when none was given."""
    step = specified_step_ms(commands, sectors)
    return DEFAULT_STEP_MS if step is None else step


def track_of(commands):
    """The track layout the transfers use (sectors a track, sector size)."""
    for command in commands:
        if command.name in ("READ DATA", "WRITE DATA") and len(command.params) >= 8:
            return Track(command.params[5], command.params[4])
    return Track(18, 2)


def seconds(commands, step_ms, track, host_gap_ms=HOST_GAP_MS):
    """The modelled seconds of the commands, in order, and the revolutions
    spent waiting for the sector a command starts at."""
    drive = Drive(step_ms, host_gap_ms)
    total = drive.run(commands, track)
    return total, drive.waited / REVOLUTION_MS


def floor_seconds(tracks, heads, revolutions_a_track, step_ms):
    cylinders = (tracks + heads - 1) // heads
    return (tracks * revolutions_a_track * REVOLUTION_MS +
            (cylinders - 1) * (step_ms + SETTLE_MS)) / 1000.0


def index_floor_seconds(tracks, heads, revolutions_a_track, step_ms):
    """The floor of a pass that formats each track before it writes it: the
    step before a cylinder's first FORMAT TRACK lasts until an index, the
    whole revolutions that the step and settle reach into."""
    cylinders = (tracks + heads - 1) // heads
    step_revolutions = math.ceil((step_ms + SETTLE_MS) / REVOLUTION_MS)
    return (tracks * revolutions_a_track + (cylinders - 1) * step_revolutions) * \
        REVOLUTION_MS / 1000.0


def describe(step_ms, specified=True, host_gap_ms=HOST_GAP_MS, indent="  "):
    step = "%.0f ms a cylinder%s" % (step_ms, "" if specified else ", none seen: assumed")
    text = MODEL_TEXT % (INDEX_FIELD_BYTES, RECORD_BYTES, step, SETTLE_MS, host_gap_ms)
    return textwrap.fill(text, 96, initial_indent=indent, subsequent_indent=indent + "  ")


def from_records(records):
    """FdcCommands again from the records bench-drives.json keeps."""
    commands = []
    for record in records:
        command = controller_trace.FdcCommand(record["time"], record["code"])
        command.params = list(record["params"])
        command.results = list(record["results"])
        commands.append(command)
    return commands
