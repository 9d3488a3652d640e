#!/usr/bin/env bash
# A short real session: a FAT12 1.44 MB source image with a few files is
# copied to two destination images (one blank, formatted on the way; one
# already formatted) through the interactive program, swapping the images at
# the prompts as a person swaps diskettes. Results stay in demo-out/.
# Usage: scripts/demo.sh path/to/flopdup
set -euo pipefail

binary=${1:?usage: $0 path/to/flopdup}
binary=$(realpath "$binary")
here=$(cd "$(dirname "$0")" && pwd)
out=${DEMO_OUT:-$PWD/demo-out}

for tool in mkfs.fat mcopy mdir fsck.fat python3 cmp; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ] &&
        [ ! -x "/sbin/$tool" ]; then
        echo "demo: $tool is needed (dosfstools, mtools, python3)" >&2
        exit 1
    fi
done
export PATH=$PATH:/usr/sbin:/sbin
export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

rm -rf "$out"
mkdir -p "$out/tmp"

echo "== Making the source diskette image: 1.44 MB FAT12 with three files"
mkfs.fat -C -F 12 -g 2/18 -M 0xF0 -r 224 -s 1 -n FLOPDEMO \
    "$out/source.img" 1440 >/dev/null
printf 'FLOPDUP copies whole diskettes in one drive.\r\n' >"$out/readme.txt"
seq 1 20000 >"$out/numbers.txt"
head -c 300000 /dev/urandom >"$out/random.bin"
mcopy -i "$out/source.img" "$out/readme.txt" ::README.TXT
mcopy -i "$out/source.img" "$out/numbers.txt" ::NUMBERS.TXT
mcopy -i "$out/source.img" "$out/random.bin" ::RANDOM.BIN
rm "$out/readme.txt" "$out/numbers.txt" "$out/random.bin"
mdir -i "$out/source.img" ::

echo "== Destination 1: a blank diskette (an empty file)"
: >"$out/copy1.img"
echo "== Destination 2: a formatted diskette with an old file on it"
mkfs.fat -C -F 12 -g 2/18 -M 0xF0 -r 224 -s 1 -n OLDDISK \
    "$out/copy2.img" 1440 >/dev/null
echo "old contents" | mcopy -i "$out/copy2.img" - ::OLD.TXT

# Drive A: is an image file; what stands at its path is the diskette in it.
drive="$out/drive-a.img"
cp "$out/source.img" "$drive"

echo "== Running: flopdup -v -n2 a:   (A: is $drive)"
echo
PYTHONPATH=$here DRIVE=$drive OUT=$out BINARY=$binary python3 - <<'PY'
import os, sys
from flopdup_session import Session, SessionError

drive, out, binary = os.environ["DRIVE"], os.environ["OUT"], os.environ["BINARY"]
env = {k: v for k, v in os.environ.items() if k != "FLOPDUPCMD"}
env.update(FLOPDUP_DRIVE_A=drive, FLOPDUP_DRIVE_C=out + "/tmp",
           TMPDIR=out + "/tmp", TERM=env.get("TERM", "xterm"))

def swap(note, *moves):
    print("\n   [demo: " + note + "]", flush=True)
    for source, target in moves:
        os.replace(source, target)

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
    sys.exit(1)
print("\n   [demo: flopdup ended with status %d]" % status)
sys.exit(status)
PY

echo
echo "== The copies"
for image in copy1 copy2; do
    echo "-- $image.img:"
    mdir -i "$out/$image.img" ::
    cmp "$out/source.img" "$out/$image.img"
    echo "   identical to source.img"
    fsck.fat -n "$out/$image.img" >/dev/null
    echo "   fsck.fat -n: clean"
done
mcopy -i "$out/copy1.img" ::README.TXT - | tr -d '\r'
if [ -n "$(ls -A "$out/tmp")" ]; then
    echo "demo: files left in the temporary directory" >&2
    exit 1
fi
echo "== Done: images in $out"
