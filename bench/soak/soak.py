#!/usr/bin/env python3
"""Soak: one run of the real binary makes CYCLES copy cycles (Y at "Copy
another diskette"), each with a source of another standard geometry and a
destination that is either formatted already or blank (formatted on the
way), through all three store tiers (64 KB of conventional memory, 512 KB
of XMS, the temporary file). Every destination must be byte-identical to
its source; the resident memory and the open descriptors of the process,
read from /proc at each question, must be flat from cycle 10 on.
Usage: soak.py BINARY [CYCLES]"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "scripts"))
from flopdup_session import Session  # noqa: E402

# Size in KB, mkfs.fat -g, media byte, root entries, sectors per cluster.
FORMATS = [
    (160, "1/8", "0xFE", "64", "1"),
    (360, "2/9", "0xFD", "112", "2"),
    (720, "2/9", "0xF9", "112", "2"),
    (1200, "2/15", "0xF9", "224", "1"),
    (1440, "2/18", "0xF0", "224", "1"),
    (2880, "2/36", "0xF0", "240", "2"),
]
FIRST_MEASURED = 10
# Allowed growth of the resident memory from cycle 10 to the end: page-size
# noise of the C library's allocator, far below one track of a leak a cycle.
RSS_SLACK_KB = 64


def tool(name):
    for where in ("/usr/sbin", "/sbin"):
        if os.path.exists(os.path.join(where, name)):
            return os.path.join(where, name)
    return name


def make_diskette(path, fmt, label, fill):
    kb, geometry, media, root, cluster = fmt
    subprocess.run([tool("mkfs.fat"), "-C", "-F", "12", "-g", geometry, "-M",
                    media, "-r", root, "-s", cluster, "-n", label, path,
                    str(kb)], check=True, stdout=subprocess.DEVNULL)
    if fill:
        data = path + ".fill"
        with open(data, "wb") as out:
            out.write(random.Random(kb).randbytes(kb * 1024 * 3 // 4))
        subprocess.run(["mcopy", "-i", path, data, "::FILL.BIN"], check=True)
        os.remove(data)


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


# ppoll, the call the program sleeps in while it waits for a key.
PPOLL = {"x86_64": 271, "aarch64": 73}.get(os.uname().machine)


def wait_until_waiting(pid):
    """Waits until the program sleeps in its wait for the answer, so that
    what it does before the wait (the drives' sync) is over."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if PPOLL is None:
            time.sleep(0.05)
            return
        with open("/proc/%d/syscall" % pid) as call:
            if call.read().split(" ", 1)[0] == str(PPOLL):
                return
        time.sleep(0.001)
    raise RuntimeError("the program never waited for the answer")


def main():
    binary = os.path.abspath(sys.argv[1])
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    work = tempfile.mkdtemp(prefix="flopdup-soak.")
    try:
        return soak(binary, cycles, work)
    finally:
        shutil.rmtree(work)


def soak(binary, cycles, work):
    spill = os.path.join(work, "spill")
    os.mkdir(spill)
    drive = os.path.join(work, "drive.img")
    sources, used = [], []
    for fmt in FORMATS:
        source = os.path.join(work, "source-%d.img" % fmt[0])
        make_diskette(source, fmt, "SOAK%d" % fmt[0], fill=True)
        sources.append(source)
        old = os.path.join(work, "used-%d.img" % fmt[0])
        make_diskette(old, fmt, "OLD", fill=False)
        used.append(old)
    env = {k: v for k, v in os.environ.items()
           if k not in ("FLOPDUPCMD", "TEMP", "TMP")}
    env.update(FLOPDUP_DRIVE_A=drive, TMPDIR=spill, FLOPDUP_MEMORY_KB="64",
               FLOPDUP_XMS_KB="512", TERM="dumb")

    shutil.copyfile(sources[0], drive)
    s = Session([binary, "-t", spill, "a:"], env, show=False, timeout=120)
    samples = []
    failures = []
    for cycle in range(1, cycles + 1):
        k = (cycle - 1) % len(FORMATS)
        blank = cycle % 2 == 0
        s.expect("Insert source diskette in drive A: and press Return")
        s.send("\r")
        s.expect("Insert destination diskette in drive A: and press Return")
        os.remove(drive)
        if blank:
            open(drive, "wb").close()
        else:
            shutil.copyfile(used[k], drive)
        s.send("\r")
        s.expect(r"Copy another diskette \(Y/N\)\? ")
        wait_until_waiting(s.pid)
        samples.append((cycle, resident_kb(s.pid), open_descriptors(s.pid)))
        with open(drive, "rb") as copy, open(sources[k], "rb") as source:
            if copy.read() != source.read():
                failures.append("cycle %d (%d KB, %s): the copy differs"
                                % (cycle, FORMATS[k][0],
                                   "blank" if blank else "formatted"))
        os.remove(drive)
        if cycle < cycles:
            shutil.copyfile(sources[cycle % len(FORMATS)], drive)
            s.send("y")
        else:
            s.send("n")
    status = s.finish()
    left = os.listdir(spill)
    text = s.output.decode(errors="replace")
    print("store summaries: %d with extended memory, %d with the temporary "
          "file" % (text.count("kb of extended memory"),
                    text.count(" kb in file ")))

    print("cycle  resident KB  descriptors")
    for cycle, rss, fds in samples:
        if cycle == 1 or cycle % 10 == 0:
            print("%5d  %11d  %11d" % (cycle, rss, fds))
    measured = [x for x in samples if x[0] >= FIRST_MEASURED]
    rss_values = [x[1] for x in measured]
    fd_values = [x[2] for x in measured]
    growth = rss_values[-1] - rss_values[0]
    print("from cycle %d to %d: resident %d..%d KB (end - start %+d KB), "
          "descriptors %d..%d" % (FIRST_MEASURED, cycles, min(rss_values),
                                  max(rss_values), growth, min(fd_values),
                                  max(fd_values)))
    print("%d copies compared, %d differ; exit status %d; temporary files "
          "left: %d" % (len(samples), len(failures), status, len(left)))
    for failure in failures:
        print(failure)
    flat = (max(rss_values) - min(rss_values) <= RSS_SLACK_KB
            and min(fd_values) == max(fd_values))
    ok = flat and not failures and status == 0 and not left
    print("soak: %s" % ("flat and exact" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
