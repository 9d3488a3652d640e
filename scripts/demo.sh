#!/usr/bin/env bash
# A short real session: a FAT12 1.44 MB source image with a few files is
# copied to two destination images (one blank, formatted on the way; one
# already formatted) through the interactive program, swapping the images at
# the prompts as a person swaps diskettes. Results stay in demo-out/.
# Usage: scripts/demo.sh path/to/flopdup
set -euo pipefail

binary=${1:?usage: $0 path/to/flopdup}
binary=$(realpath "$binary")
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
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
python3 -B "$here/demo_session.py" "$binary" "$drive" "$out"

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
