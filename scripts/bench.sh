#!/usr/bin/env bash
# The whole binary copying a 1.44 MB image to 3 destination images, against
# dd doing the same transfers: one read of the source and three writes, in
# blocks of one track (18 sectors of 512 bytes), each write made durable
# (conv=fsync) as flopdup makes its writes before the next prompt, and
# against the floor of those transfers (one pread of the image, three pwrite
# + fdatasync), and against the floor of the program's per-track
# guarantees: BUILD_DIR/bench/flopdup_track_floor, a native program under a
# pty making only the calls they ask for (a track's progress line written to
# the terminal, a stat of the image path, its pread or pwrite; an fsync a
# destination). Then the image workflows beside dd: an image file read as
# the source (flopdup -i) against dd reading it, and a diskette saved to a
# file (flopdup -o) against dd writing it synced. Prints the median of
# several runs of each and the ratios.
# Usage: scripts/bench.sh BUILD_DIR [runs]
set -euo pipefail

build=${1:?usage: $0 BUILD_DIR [runs]}
runs=${2:-7}
binary=$(realpath "${FLOPDUP_BINARY:-$build/src/host/flopdup}")
track_floor=$build/bench/flopdup_track_floor
if [[ ! -x $track_floor ]]; then
    echo "$0: no $track_floor (build with FLOPDUP_BENCH=ON)" >&2
    exit 1
fi
track_floor=$(realpath "$track_floor")
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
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

python3 -B "$here/bench_session.py" "$binary" "$track_floor" "$work" \
    "$runs"
