#!/usr/bin/env python3
"""The demo's session: runs `flopdup -v -n2 a:` on the image-file drive A:
and swaps the images at the prompts as a person swaps diskettes: the source
first, then a blank image (formatted on the way), then a formatted one.
Usage: demo_session.py BINARY DRIVE OUT (OUT holds the images and tmp/)."""

import os
import sys

from flopdup_session import Session, SessionError


def swap(note, *moves):
    print("\n   [demo: " + note + "]", flush=True)
    for source, target in moves:
        os.replace(source, target)


def main():
    binary, drive, out = sys.argv[1:4]
    env = {k: v for k, v in os.environ.items() if k != "FLOPDUPCMD"}
    env.update(FLOPDUP_DRIVE_A=drive, FLOPDUP_DRIVE_C=out + "/tmp",
               TMPDIR=out + "/tmp", TERM=env.get("TERM", "xterm"))
    try:
        s = Session([binary, "-v", "-n2", "a:"], env)
        s.expect("Insert source diskette in drive A: and press Return")
        print("\n   [demo: the source diskette is in the drive]", flush=True)
        s.send("\r")
        s.expect("Insert destination diskette 1 in drive A: and press Return")
        os.remove(drive)
        swap("source out, blank diskette copy1.img in",
             (out + "/copy1.img", drive))
        s.send("\r")
        s.expect("Insert destination diskette 2 in drive A: and press Return")
        swap("copy1.img out, formatted diskette copy2.img in",
             (drive, out + "/copy1.img"), (out + "/copy2.img", drive))
        s.send("\r")
        s.expect(r"Copy another diskette \(Y/N\)\? ")
        swap("copy2.img out", (drive, out + "/copy2.img"))
        s.send("n")
        status = s.finish()
    except SessionError as error:
        print("\ndemo: " + str(error), file=sys.stderr)
        return 1
    print("\n   [demo: flopdup ended with status %d]" % status)
    return status


if __name__ == "__main__":
    sys.exit(main())
