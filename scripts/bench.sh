#!/usr/bin/env bash
# The whole binary copying a 1.44 MB image to 3 destination images, against
# dd doing the same transfers: one read of the source and three writes, in
# blocks of one track (18 sectors of 512 bytes), each write made durable
# (conv=fsync) as flopdup makes its writes before the next prompt. Prints
# the median of several runs of each and the ratio.
# Usage: scripts/bench.sh BUILD_DIR [runs]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [runs]}
runs=${2:-7}
binary=$(realpath "$build/src/host/flopdup")
here=$(cd "$(dirname "$0")" && pwd)
export PATH=$PATH:/usr/sbin:/sbin
export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/flopdup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A full source diskette, so that every track carries data.
mkfs.fat -C -F 12 -g 2/18 -M 0xF0 -r 224 -s 1 -n BENCH "$work/source.img" \
    1440 >/dev/null
head -c 1400000 /dev/urandom >"$work/fill.bin"
mcopy -i "$work/source.img" "$work/fill.bin" ::FILL.BIN
mkfs.fat -C -F 12 -g 2/18 -M 0xF0 -r 224 -s 1 -n BLANK "$work/blank.img" \
    1440 >/dev/null
mkdir "$work/tmp"

PYTHONPATH=$here WORK=$work BINARY=$binary RUNS=$runs python3 - <<'PY'
import os, statistics, subprocess, sys, time
from flopdup_session import Session

work, binary, runs = os.environ["WORK"], os.environ["BINARY"], int(os.environ["RUNS"])
source, blank, drive = work + "/source.img", work + "/blank.img", work + "/drive.img"
dests = [work + "/dest%d.img" % i for i in (1, 2, 3)]
track = 18 * 512
env = {k: v for k, v in os.environ.items() if k != "FLOPDUPCMD"}
env.update(FLOPDUP_DRIVE_A=drive, FLOPDUP_DRIVE_C=work + "/tmp",
           TMPDIR=work + "/tmp", TERM="dumb")

def fresh_destinations():
    for dest in dests:
        subprocess.run(["cp", blank, dest], check=True)

def flopdup_once():
    fresh_destinations()
    subprocess.run(["cp", source, drive], check=True)
    start = time.perf_counter()
    s = Session([binary, "-n3", "-p-", "a:"], env, show=False)
    s.expect("Insert source diskette in drive A: and press Return")
    s.send("\r")
    for i, dest in enumerate(dests):
        s.expect("Insert destination diskette %d in drive A: and press Return"
                 % (i + 1))
        # The diskette in the drive comes out, the next blank one goes in.
        if i == 0:
            os.remove(drive)
        else:
            os.replace(drive, dests[i - 1])
        os.replace(dest, drive)
        s.send("\r")
    status = s.finish()
    elapsed = time.perf_counter() - start
    os.replace(drive, dests[-1])
    if status != 0:
        sys.exit("flopdup ended with status %d:\n%s" % (status, s.output.decode(errors="replace")))
    for dest in dests:
        if open(dest, "rb").read() != open(source, "rb").read():
            sys.exit("flopdup: %s differs from the source" % dest)
    return elapsed

def dd_once(conv="notrunc,fsync"):
    fresh_destinations()
    dd = ["dd", "bs=%d" % track, "status=none"]
    start = time.perf_counter()
    subprocess.run(dd + ["if=" + source, "of=/dev/null"], check=True)
    for dest in dests:
        subprocess.run(dd + ["if=" + source, "of=" + dest, "conv=" + conv],
                       check=True)
    return time.perf_counter() - start

flopdup_once()  # warm the page cache and the binary
flopdup_times = [flopdup_once() for _ in range(runs)]
dd_times = [dd_once() for _ in range(runs)]
unsynced = statistics.median([dd_once("notrunc") for _ in range(runs)])
f, d = statistics.median(flopdup_times), statistics.median(dd_times)
print("1.44 MB image to 3 destination images, median of %d runs" % runs)
print("  flopdup -n3 -p- a:            %8.1f ms" % (f * 1000))
print("  dd, 1 read + 3 writes, fsync  %8.1f ms" % (d * 1000))
print("  (dd without fsync             %8.1f ms)" % (unsynced * 1000))
print("  ratio flopdup / dd            %8.2f   (target: at most 1.5)" % (f / d))
PY
