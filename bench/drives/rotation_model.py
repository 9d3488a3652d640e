"""What a pass's floppy controller commands would cost on a real drive.

QEMU answers every command at once, so its times say nothing about a turning
diskette. This replays the commands of a pass, in their order, on a model of
a real 3.5" drive on the Linux floppy driver and reports the seconds they
would take there. The model (describe() says it in the bench's output):

- The diskette turns at 300 rpm (200 ms a revolution). A pass that follows a
  prompt finds the motor off (the driver stops it 3 s after its last
  request): its first transfer waits for the spin-up, 400 ms from the
  pass's first command (the driver's figure for a 1.44M drive).
- A track holds the sectors of its format at their places: the index field
  (gap 4a, sync, index mark, gap 1: 146 bytes), then each slot's record (ID
  field, gap 2, data field: 62 bytes and the sector's data) and gap 3 of the
  format, at the format's data rate (500 kbps for 15 to 21 sectors, 250 kbps
  below, 1 Mbps above: 12500 bytes a track at 500 kbps).
- Which sector a slot holds is the diskette's layout: "dos" (formatted by
  DOS: sector 1 first after the index on every track) or "driver"
  (formatted by the Linux floppy driver's format ioctl, which skews each
  track: sector 1 at slot (track_shift * cylinder + head_shift * head) mod
  sectors, interleave 2 below a format gap of 22h). A FORMAT TRACK lays the
  driver's layout on its track whatever the diskette had.
- A SEEK or RECALIBRATE steps the head at the step rate the driver gave with
  SPECIFY (its SRT; 4 ms when none is seen) a cylinder; after a seek that
  moved the head the driver waits its select delay (20 ms) before the next
  command. A seek to the cylinder the head is on costs nothing.
- A read, write or verify waits for the ID field of the sector it starts
  at, then moves its sectors in order, each where its slot is; a
  multi-track command goes on with head 1's sector 1 (the head switch is
  electronic, no time). It ends after the last sector's data field. A
  command that finds no sector gives up after two revolutions.
- FORMAT TRACK starts at the index and takes one revolution.
- Between the end of a command and the start of the next that needs the
  medium, the host (interrupt, driver, block layer, program) takes the
  turnaround; a command that comes after its sector's ID has passed waits
  for it to come round again: a lost revolution.

The floor of a pass is what the medium cannot do with less: the spin-up,
every track it moves read or written once (one revolution each; formatting
a track is one more), and one step and select delay a cylinder. A pass that
formats cannot reach it: FORMAT TRACK starts at the index, so from one
cylinder's first format to the next cylinder's there is a whole number of
revolutions, the cylinder's work and at least the step and select delay;
index_floor_seconds is that floor."""

import math
import textwrap

import controller_trace

RPM = 300
REVOLUTION_MS = 60000.0 / RPM
SELECT_DELAY_MS = 20.0  # the driver's SEL_DLY, after a seek that moved
SPIN_UP_MS = 400.0  # the driver's spin-up of a 1.44M drive
DEFAULT_STEP_MS = 4.0
HOST_GAP_MS = 1.0
SENSITIVITY_GAPS_MS = (3.0, 6.0)
INDEX_FIELD_BYTES = 146  # gap 4a 80, sync 12, index mark 4, gap 1 50
RECORD_BYTES = 62  # sync, ID mark, ID, CRC, gap 2, sync, data mark, CRC
# Gap 3 as each standard format lays it down (the floppy driver's format
# table), by sectors a track; others are spread evenly.
FORMAT_GAP = {9: 0x50, 15: 0x54, 18: 0x6C, 21: 0x0C, 36: 0x54}
LAYOUTS = ("dos", "driver")
LAYOUT_NAMES = {"dos": "DOS-formatted (unskewed)",
                "driver": "formatted by the Linux driver (skewed)"}

MODEL_TEXT = (
    "model: 300 rpm (200 ms a revolution); motor off at a pass after a prompt "
    "(%.0f ms spin-up); sectors at their places on the track (%d-byte index "
    "field, %d bytes a record + data + the format's gap 3), in the diskette's "
    "layout, a FORMAT TRACK laying the driver's skew; step at the SPECIFY rate "
    "(%s) + the driver's %.0f ms select delay after a seek; head switch within "
    "a multi-track command free; a command waits for the ID of the sector it "
    "starts at; FORMAT TRACK from the index, one revolution; %s of host "
    "turnaround between commands")


def data_rate(sectors):
    if sectors <= 11:
        return 250000
    if sectors <= 24:
        return 500000
    return 1000000


def driver_slots(sectors, cylinder, head, format_gap):
    """Slot (0 first after the index) of each logical sector 1..sectors, as
    the driver's format ioctl lays the track out (setup_format_params)."""
    head_shift = (sectors + 5) // 6
    track_shift = 2 * head_shift + 3
    n = (track_shift * cylinder + head_shift * head) % sectors
    step = 2 if format_gap < 0x22 else 1
    here = [0] * sectors
    for count in range(1, sectors + 1):
        here[n] = count
        if count == sectors:
            break
        n = (n + step) % sectors
        while here[n]:  # taken: the next free slot
            n = (n + 1) % sectors
    return {sector: slot for slot, sector in enumerate(here)}


class Track:
    """Where the slots of a format lie on a track, in bytes from the index."""

    def __init__(self, sectors, size_code):
        self.sectors = sectors
        self.data = 128 << size_code
        self.bytes = data_rate(sectors) // 8 * 60 // RPM
        self.gap = FORMAT_GAP.get(sectors)
        room = (self.bytes - INDEX_FIELD_BYTES) // sectors - RECORD_BYTES - self.data
        self.record = RECORD_BYTES + self.data + max(1, min(self.gap or room, room))
        self.byte_ms = REVOLUTION_MS / self.bytes

    def slot_id_at(self, slot):
        return INDEX_FIELD_BYTES + slot * self.record

    def slots(self, layout, cylinder, head, format_gap=None):
        if layout == "dos":
            return {s: s - 1 for s in range(1, self.sectors + 1)}
        gap = format_gap if format_gap is not None else (self.gap or 0xFF)
        return driver_slots(self.sectors, cylinder, head, gap)

    # Unskewed positions (a DOS layout), for what needs no cylinder.
    def id_at(self, sector):
        return self.slot_id_at(sector - 1)

    def data_end(self, sector):
        return self.id_at(sector) + RECORD_BYTES + self.data


class Drive:
    def __init__(self, step_ms, host_gap_ms=HOST_GAP_MS, layout="dos", spin_up=False):
        self.step_ms = step_ms
        self.host_gap_ms = host_gap_ms
        self.layout = layout
        self.formatted = {}  # (cylinder, head): format gap the driver laid
        self.now = 0.0  # ms; the diskette's index passed at 0
        self.cylinder = 0
        self.ready = SPIN_UP_MS if spin_up else 0.0
        self.waited = 0.0  # ms spent waiting for the first sector of commands
        self.first_sectors = []  # (cylinder, head, sector) each transfer began at
        self.first_waits = []  # ms each transfer waited for its first sector
        # Whether each transfer began with the first sector of its track to
        # come under the head after the command started.
        self.first_next = []

    def next_at(self, time, position, track):
        """The first time at or after `time` that byte `position` of the
        track is under the head."""
        turned = (time % REVOLUTION_MS) / track.byte_ms
        wait = (position - turned) % track.bytes
        return time + wait * track.byte_ms

    def slots(self, track, cylinder, head):
        if (cylinder, head) in self.formatted:
            return track.slots("driver", cylinder, head, self.formatted[(cylinder, head)])
        return track.slots(self.layout, cylinder, head)

    def step(self, start, cylinder):
        steps = abs(cylinder - self.cylinder)
        self.cylinder = cylinder
        self.now = start + steps * self.step_ms
        if steps:
            self.ready = max(self.ready, self.now + SELECT_DELAY_MS)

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
        cylinder = command.params[1]
        self.first_sectors.append((cylinder, head, sector))
        slots = self.slots(track, cylinder, head)
        coming = min(range(1, track.sectors + 1),
                     key=lambda s: self.next_at(time, track.slot_id_at(slots[s]), track))
        self.first_next.append(coming == sector)
        first = True
        for _ in range(count):
            at = self.next_at(time, track.slot_id_at(slots[sector]), track)
            if first:
                self.waited += at - time
                self.first_waits.append(at - time)
            first = False
            time = at + (RECORD_BYTES + track.data) * track.byte_ms
            sector += 1
            if sector > command.params[5]:
                sector = 1
                if multitrack and head == 0:
                    head = 1
                    slots = self.slots(track, cylinder, head)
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
                if len(command.params) >= 4:
                    head = (command.params[0] >> 2) & 1
                    self.formatted[(self.cylinder, head)] = command.params[3]
            elif name == "READ ID":
                time = max(start, self.ready)
                turned = (time % REVOLUTION_MS) / track.byte_ms
                slot = min(track.sectors - 1, max(
                    0, int((turned - INDEX_FIELD_BYTES) // track.record) + 1))
                self.now = self.next_at(time, track.slot_id_at(slot), track) + \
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


def run(commands, step_ms, track, host_gap_ms=HOST_GAP_MS, layout="dos", spin_up=False):
    """The drive after the commands, in order, on a diskette of `layout`."""
    drive = Drive(step_ms, host_gap_ms, layout, spin_up)
    drive.run(commands, track)
    return drive


def seconds(commands, step_ms, track, host_gap_ms=HOST_GAP_MS, layout="dos",
            spin_up=False):
    """The modelled seconds of the commands, in order, and the revolutions
    spent waiting for the sector a command starts at."""
    drive = run(commands, step_ms, track, host_gap_ms, layout, spin_up)
    return drive.now / 1000.0, drive.waited / REVOLUTION_MS


def floor_seconds(tracks, heads, revolutions_a_track, step_ms, spin_up=False):
    cylinders = (tracks + heads - 1) // heads
    return ((SPIN_UP_MS if spin_up else 0.0) + tracks * revolutions_a_track * REVOLUTION_MS +
            (cylinders - 1) * (step_ms + SELECT_DELAY_MS)) / 1000.0


def index_floor_seconds(tracks, heads, revolutions_a_track, step_ms, spin_up=False):
    """The floor of a pass that formats each track before it writes it: the
    step before a cylinder's first FORMAT TRACK lasts until an index, the
    whole revolutions that the step and select delay reach into; the first
    format waits for the index after the spin-up."""
    cylinders = (tracks + heads - 1) // heads
    step_revolutions = math.ceil((step_ms + SELECT_DELAY_MS) / REVOLUTION_MS)
    spin = math.ceil(SPIN_UP_MS / REVOLUTION_MS) if spin_up else 0
    return (spin + tracks * revolutions_a_track + (cylinders - 1) * step_revolutions) * \
        REVOLUTION_MS / 1000.0


def describe(step_ms, specified=True, host_gap_ms=HOST_GAP_MS, indent="  ", gap_text=None):
    step = "%.0f ms a cylinder%s" % (step_ms, "" if specified else ", none seen: assumed")
    gap = gap_text or "%.2f ms" % host_gap_ms
    text = MODEL_TEXT % (SPIN_UP_MS, INDEX_FIELD_BYTES, RECORD_BYTES, step,
                         SELECT_DELAY_MS, gap)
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
