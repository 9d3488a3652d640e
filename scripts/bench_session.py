#!/usr/bin/env python3
"""The benchmark's timings: the whole binary copying a 1.44 MB image to 3
destination images, against dd doing the same transfers (one read, three
writes of one track a block, each write made durable), median of RUNS runs.
Usage: bench_session.py BINARY WORK RUNS (WORK holds source.img, blank.img
and tmp/)."""

import os
import statistics
import subprocess
import sys
import time

from flopdup_session import Session

TRACK = 18 * 512


class Bench:
    def __init__(self, binary, work):
        self.binary = binary
        self.source = work + "/source.img"
        self.blank = work + "/blank.img"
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
        s.send("\r")
        for i, dest in enumerate(self.dests):
            s.expect("Insert destination diskette %d in drive A: and press "
                     "Return" % (i + 1))
            # The diskette in the drive comes out, the next blank one goes in.
            if i == 0:
                os.remove(self.drive)
            else:
                os.replace(self.drive, self.dests[i - 1])
            os.replace(dest, self.drive)
            s.send("\r")
        status = s.finish()
        elapsed = time.perf_counter() - start
        os.replace(self.drive, self.dests[-1])
        if status != 0:
            sys.exit("flopdup ended with status %d:\n%s"
                     % (status, s.output.decode(errors="replace")))
        for dest in self.dests:
            if open(dest, "rb").read() != open(self.source, "rb").read():
                sys.exit("flopdup: %s differs from the source" % dest)
        return elapsed

    def dd_once(self, conv="notrunc,fsync"):
        self.fresh_destinations()
        dd = ["dd", "bs=%d" % TRACK, "status=none"]
        start = time.perf_counter()
        subprocess.run(dd + ["if=" + self.source, "of=/dev/null"], check=True)
        for dest in self.dests:
            subprocess.run(dd + ["if=" + self.source, "of=" + dest,
                                 "conv=" + conv], check=True)
        return time.perf_counter() - start


def main():
    binary, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    bench = Bench(binary, work)
    bench.flopdup_once()  # warm the page cache and the binary
    f = statistics.median([bench.flopdup_once() for _ in range(runs)])
    d = statistics.median([bench.dd_once() for _ in range(runs)])
    unsynced = statistics.median([bench.dd_once("notrunc")
                                  for _ in range(runs)])
    print("1.44 MB image to 3 destination images, median of %d runs" % runs)
    print("  flopdup -n3 -p- a:            %8.1f ms" % (f * 1000))
    print("  dd, 1 read + 3 writes, fsync  %8.1f ms" % (d * 1000))
    print("  (dd without fsync             %8.1f ms)" % (unsynced * 1000))
    print("  ratio flopdup / dd            %8.2f   (target: at most 1.5)"
          % (f / d))


if __name__ == "__main__":
    main()
