#!/usr/bin/env python3
"""The benchmark's timings: the whole binary copying a 1.44 MB image to 3
destination images, against dd doing the same transfers (one read, three
writes of one track a block, each write made durable), and against the
floor of those transfers (one pread of the whole image, three pwrite +
fdatasync of it, in this process), median of RUNS runs. The program's
passes are timed from each Return to the next prompt (the last to its end),
so that they compare with the floor; the whole session is shown too. The
per-track floor is TRACK_FLOOR (bench/track_floor.cpp), a native program
under a pty read as the program's is: per track only the calls the
program's guarantees ask for (a progress line written to the terminal, a
stat of the image path, a pread or pwrite of the track), an fsync per
destination, timed by itself.
Usage: bench_session.py BINARY TRACK_FLOOR WORK RUNS (WORK holds source.img,
blank.img and tmp/)."""

import os
import statistics
import subprocess
import sys
import time

from flopdup_session import Session

TRACK = 18 * 512


class Bench:
    def __init__(self, binary, track_floor, work):
        self.binary = binary
        self.track_floor = track_floor
        self.source = work + "/source.img"
        self.blank = work + "/blank.img"
        self.work = work
        static = os.path.join(os.path.dirname(binary), "flopdup_static")
        self.static_binary = static if os.access(static, os.X_OK) else None
        self.drive = work + "/drive.img"
        self.dests = [work + "/dest%d.img" % i for i in (1, 2, 3)]
        self.env = {k: v for k, v in os.environ.items() if k != "FLOPDUPCMD"}
        self.env.update(FLOPDUP_DRIVE_A=self.drive,
                        FLOPDUP_DRIVE_C=work + "/tmp", TMPDIR=work + "/tmp",
                        TERM="dumb")

    def fresh_destinations(self):
        for dest in self.dests:
            subprocess.run(["cp", self.blank, dest], check=True)

    def flopdup_once(self):
        self.fresh_destinations()
        subprocess.run(["cp", self.source, self.drive], check=True)
        start = time.perf_counter()
        s = Session([self.binary, "-n3", "-p-", "a:"], self.env, show=False)
        s.expect("Insert source diskette in drive A: and press Return")
        passes = 0.0
        pressed = time.perf_counter()
        s.send("\r")
        for i, dest in enumerate(self.dests):
            s.expect("Insert destination diskette %d in drive A: and press "
                     "Return" % (i + 1))
            passes += time.perf_counter() - pressed
            # The diskette in the drive comes out, the next blank one goes in.
            if i == 0:
                os.remove(self.drive)
            else:
                os.replace(self.drive, self.dests[i - 1])
            os.replace(dest, self.drive)
            pressed = time.perf_counter()
            s.send("\r")
        status = s.finish()
        elapsed = time.perf_counter() - start
        passes += elapsed - (pressed - start)
        os.replace(self.drive, self.dests[-1])
        if status != 0:
            sys.exit("flopdup ended with status %d:\n%s"
                     % (status, s.output.decode(errors="replace")))
        for dest in self.dests:
            if open(dest, "rb").read() != open(self.source, "rb").read():
                sys.exit("flopdup: %s differs from the source" % dest)
        return elapsed, passes

    def floor_once(self):
        """What the copy cannot do with less: the image read once, each
        destination written once and made durable."""
        self.fresh_destinations()
        start = time.perf_counter()
        fd = os.open(self.source, os.O_RDONLY)
        data = os.pread(fd, 2 * 80 * TRACK, 0)
        os.close(fd)
        for dest in self.dests:
            fd = os.open(dest, os.O_WRONLY)
            os.pwrite(fd, data, 0)
            os.fdatasync(fd)
            os.close(fd)
        return time.perf_counter() - start

    def dd_once(self, conv="notrunc,fsync"):
        self.fresh_destinations()
        dd = ["dd", "bs=%d" % TRACK, "status=none"]
        start = time.perf_counter()
        subprocess.run(dd + ["if=" + self.source, "of=/dev/null"], check=True)
        for dest in self.dests:
            subprocess.run(dd + ["if=" + self.source, "of=" + dest,
                                 "conv=" + conv], check=True)
        return time.perf_counter() - start

    def track_floor_once(self):
        """The floor of the same transfers one track a call, as a program
        that asks for a track at a time makes them."""
        self.fresh_destinations()
        tracks = range(2 * 80)
        start = time.perf_counter()
        fd = os.open(self.source, os.O_RDONLY)
        data = [os.pread(fd, TRACK, t * TRACK) for t in tracks]
        os.close(fd)
        for dest in self.dests:
            fd = os.open(dest, os.O_WRONLY)
            for t in tracks:
                os.pwrite(fd, data[t], t * TRACK)
            os.fdatasync(fd)
            os.close(fd)
        return time.perf_counter() - start

    def guarantees_floor_once(self):
        """What the program's per-track guarantees cost with nothing else:
        the native helper's own timing of its four passes, its progress
        lines going to a pty read as the program's are."""
        self.fresh_destinations()
        s = Session([self.track_floor, self.source] + self.dests, self.env,
                    show=False)
        match = s.expect(r"\n([0-9]+\.[0-9]+) ms\r?\n")
        status = s.finish()
        if status != 0:
            sys.exit("%s ended with status %d:\n%s"
                     % (self.track_floor, status,
                        s.output.decode(errors="replace")))
        source = open(self.source, "rb").read()
        for dest in self.dests:
            if open(dest, "rb").read() != source:
                sys.exit("%s: %s differs from the source"
                         % (self.track_floor, dest))
        return float(match.group(1)) / 1000

    def image_source_static_once(self):
        """The same with the static binary beside BINARY (flopdup_static,
        as the guests of the drive checks run it): the C++ run time's
        dynamic start-up left out."""
        start = time.perf_counter()
        subprocess.run([self.static_binary, "-i", self.source, "-n0", "-p-",
                        "a:"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start

    def start_up_once(self):
        """flopdup --version: the process's start and end alone."""
        start = time.perf_counter()
        subprocess.run([self.binary, "--version"], stdout=subprocess.DEVNULL,
                       check=True)
        return time.perf_counter() - start

    def image_source_once(self, terminal):
        """flopdup -i source.img -n0 -p- a:, start to exit: the image read
        into the store as a source; its progress lines on a pty (as a user
        sees them) or, as dd's output, to /dev/null."""
        command = [self.binary, "-i", self.source, "-n0", "-p-", "a:"]
        start = time.perf_counter()
        if terminal:
            s = Session(command, self.env, show=False)
            status = s.finish()
            output = s.output
        else:
            done = subprocess.run(command, env=self.env,
                                  stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
            status, output = done.returncode, done.stderr
        elapsed = time.perf_counter() - start
        if status != 0:
            sys.exit("flopdup -i ended with status %d:\n%s"
                     % (status, output.decode(errors="replace")))
        return elapsed

    def dd_read_once(self, block):
        """dd reading the image as a source is read: to nowhere."""
        start = time.perf_counter()
        subprocess.run(["dd", "if=" + self.source, "of=/dev/null",
                        "bs=%d" % block, "status=none"], check=True)
        return time.perf_counter() - start

    def image_save_once(self):
        """flopdup -n0 -p- -o saved.img a:, from the Return at the source
        prompt to the end: the diskette read and saved, synced."""
        saved = self.work + "/saved.img"
        for name in (saved, saved + ".map"):
            if os.path.exists(name):
                os.remove(name)
        subprocess.run(["cp", self.source, self.drive], check=True)
        s = Session([self.binary, "-n0", "-p-", "-o", saved, "a:"], self.env,
                    show=False)
        s.expect("Insert source diskette in drive A: and press Return")
        start = time.perf_counter()
        s.send("\r")
        status = s.finish()
        elapsed = time.perf_counter() - start
        if status != 0 or open(saved, "rb").read() != open(self.source,
                                                           "rb").read():
            sys.exit("flopdup -o: status %d or a wrong image:\n%s"
                     % (status, s.output.decode(errors="replace")))
        return elapsed

    def dd_save_once(self):
        """dd saving the diskette image to a new file, synced."""
        saved = self.work + "/dd-saved.img"
        if os.path.exists(saved):
            os.remove(saved)
        start = time.perf_counter()
        subprocess.run(["dd", "if=" + self.source, "of=" + saved,
                        "bs=%d" % TRACK, "conv=fsync", "status=none"],
                       check=True)
        return time.perf_counter() - start


def images(bench, runs):
    """The image workflows beside dd: an image read as the source, and a
    diskette saved to a file."""
    times = {"source": [], "source_pty": [], "dd512": [], "ddtrack": [],
             "save": [], "ddsave": [], "static": [], "start": []}
    bench.image_source_once(False)
    for _ in range(runs):
        times["source"].append(bench.image_source_once(False))
        times["source_pty"].append(bench.image_source_once(True))
        times["start"].append(bench.start_up_once())
        if bench.static_binary:
            times["static"].append(bench.image_source_static_once())
        times["dd512"].append(bench.dd_read_once(512))
        times["ddtrack"].append(bench.dd_read_once(TRACK))
        times["save"].append(bench.image_save_once())
        times["ddsave"].append(bench.dd_save_once())
    m = {k: statistics.median(v) * 1000 for k, v in times.items() if v}
    print("1.44 MB image files, median of %d runs" % runs)
    print("  flopdup -i source.img -n0 -p- a:  %8.1f ms  (start to exit, output"
          " to /dev/null as dd's)" % m["source"])
    print("  (the same on a pty               %8.1f ms: 160 progress lines"
          " shown)" % m["source_pty"])
    print("  dd if=source.img of=/dev/null     %8.1f ms  (512-byte blocks, as"
          " dd reads by default)" % m["dd512"])
    print("  dd ... bs=9216                    %8.1f ms  (a track a block)"
          % m["ddtrack"])
    print("  (flopdup --version               %8.1f ms: the start-up alone)"
          % m["start"])
    if "static" in m:
        print("  (flopdup_static -i, the same     %8.1f ms: a static binary's"
              " start-up)" % m["static"])
    print("  ratio flopdup -i / dd             %8.2f   (target: at most 1)"
          % (m["source"] / m["dd512"]))
    print("  flopdup -n0 -p- -o saved.img a:   %8.1f ms  (Return to exit: read,"
          " saved, synced, and its map)" % m["save"])
    print("  dd of=saved.img bs=9216 conv=fsync %7.1f ms" % m["ddsave"])


def main():
    binary, track_floor = sys.argv[1], sys.argv[2]
    work, runs = sys.argv[3], int(sys.argv[4])
    bench = Bench(binary, track_floor, work)
    bench.flopdup_once()  # warm the page cache and the binary
    # In turn, so that a change in the machine's load falls on all of them.
    times = {"session": [], "passes": [], "dd": [], "unsynced": [],
             "floor": [], "track_floor": [], "guarantees": []}
    for _ in range(runs):
        session, passes = bench.flopdup_once()
        times["session"].append(session)
        times["passes"].append(passes)
        times["dd"].append(bench.dd_once())
        times["unsynced"].append(bench.dd_once("notrunc"))
        times["floor"].append(bench.floor_once())
        times["track_floor"].append(bench.track_floor_once())
        times["guarantees"].append(bench.guarantees_floor_once())
    m = {k: statistics.median(v) * 1000 for k, v in times.items()}
    print("1.44 MB image to 3 destination images, median of %d runs" % runs)
    print("  flopdup -n3 -p- a:, passes    %8.1f ms  (Return to next prompt)"
          % m["passes"])
    print("  flopdup, whole session        %8.1f ms  (start to exit)"
          % m["session"])
    print("  dd, 1 read + 3 writes, fsync  %8.1f ms  (4 processes)" % m["dd"])
    print("  (dd without fsync             %8.1f ms)" % m["unsynced"])
    print("  floor: 1 pread + 3 pwrite and fdatasync %.1f ms" % m["floor"])
    print("  (the same a track a call       %8.1f ms: 160 preads, 3 x 160 pwrites"
          " + fdatasync)" % m["track_floor"])
    print("  floor with the per-track guarantees %.1f ms  (native: a progress"
          " line, a stat, a pread/pwrite a track; an fsync a destination)"
          % m["guarantees"])
    print("  ratio flopdup passes / floor  %8.2f   (target: at most 1.5)"
          % (m["passes"] / m["floor"]))
    print("  ratio flopdup passes / per-track floor %.2f"
          % (m["passes"] / m["guarantees"]))
    print("  ratio flopdup session / dd    %8.2f" % (m["session"] / m["dd"]))
    images(bench, runs)


if __name__ == "__main__":
    main()
