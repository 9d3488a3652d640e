#!/usr/bin/env bash
# Tries the README's set-up commands (./make demo, ./make test) on bare
# Debian 12 systems made with debootstrap --variant=minbase (plus git), in
# chroots under the build tree, on a clone of the committed HEAD:
#   - a user on a system without sudo, and a user whom sudo refuses: both
#     are told the command root must run, and nothing is built;
#   - a user with sudo: the packages are installed, the demo and every test
#     pass; after `sudo cmake --install build` the user finds flopdup on PATH
#     and `man flopdup` works; `./make deb` builds the Debian package (not
#     running the tests again), which lintian passes;
#   - root on a second bare system: the packages are installed and the demo
#     passes (the tests as root are CI's own `./make test`, which runs as
#     root on a fresh machine, so they are not run a second time here);
#   - the package on a third bare system: apt-get installs it, a user runs
#     it (usage, manual page, an image copy), and apt-get purge leaves no
#     file behind.
# Runs as root on the host. Usage: scripts/fresh_check.sh [DIR]
# (default build-fresh; DIR is emptied first). MIRROR overrides the archive;
# KEEP=1 keeps the systems after a success too (a failure always does).
set -euo pipefail

CDPATH= cd -- "$(dirname -- "$0")/.."
source=$PWD
dir=$(realpath -m "${1:-build-fresh}")
mirror=${MIRROR:-http://deb.debian.org/debian}

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: debootstrap, chroot and mount need root: run it as root" >&2
  exit 1
fi
scripts/deps.sh --fresh-check

mounted=() # mount points, in the order they were made

unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" ||
      true
  done
  mounted=()
}

# Ends what is still running inside a chroot (a hung test), so that its
# mounts can go.
end_chroot_processes() {
  local root=$1 process
  for process in /proc/[0-9]*; do
    if [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ]; then
      kill -KILL "${process#/proc/}" 2>/dev/null || true
    fi
  done
}

cleanup() {
  local root
  for root in "$dir"/*/; do
    [ -d "$root" ] && end_chroot_processes "${root%/}"
  done
  unmount_all
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Anything left mounted by a run that was killed outright.
stale_mounts() {
  awk -v dir="$dir/" 'index($2, dir) == 1 { print $2 }' /proc/self/mounts |
    sort -r
}
for point in $(stale_mounts); do
  umount -R -l "$point" || true
done
rm -rf --one-file-system "$dir"
mkdir -p "$dir/apt-archives/partial"

log() { printf '%s\n' "== $*"; }

results=()
passes=0
failures=0
# check NAME EXPECTED COMMAND...: runs COMMAND with its output in
# DIR/NAME.log and records its time and whether it ended as expected: ok is
# status 0; refused is status 1 with the message naming root's command.
check() {
  local name=$1 expected=$2 start status verdict=passed
  shift 2
  log "$name"
  start=$(date +%s)
  set +e
  "$@" </dev/null >"$dir/$name.log" 2>&1
  status=$?
  set -e
  case $expected in
    ok) [ "$status" -eq 0 ] || verdict=FAILED ;;
    refused) [ "$status" -eq 1 ] && refusal_names_the_command "$name" ||
      verdict=FAILED ;;
  esac
  if [ "$verdict" = passed ]; then
    passes=$((passes + 1))
  else
    failures=$((failures + 1))
    tail -n 30 "$dir/$name.log" | sed 's/^/   | /'
  fi
  results+=("$(printf '%-28s %-7s status %3d %5d s' "$name" "$verdict" \
    "$status" $(($(date +%s) - start)))")
}

refusal_names_the_command() {
  grep -q 'Ask root to run:' "$dir/$1.log" &&
    grep -q 'apt-get install -y --no-install-recommends .*make' "$dir/$1.log"
}

# A fresh system from the base: its own copy, the host's name resolution,
# /proc, /sys and /dev, and one package cache for all systems.
make_system() {
  local root=$dir/$1
  cp -a "$dir/base" "$root"
  cp /etc/resolv.conf /etc/hosts "$root/etc/"
  echo 'Acquire::Retries "5";' >"$root/etc/apt/apt.conf.d/80retries"
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount -t sysfs sysfs "$root/sys" && mounted+=("$root/sys")
  mount --rbind /dev "$root/dev" && mounted+=("$root/dev")
  mount --make-rslave "$root/dev"
  mount --bind "$dir/apt-archives" "$root/var/cache/apt/archives" &&
    mounted+=("$root/var/cache/apt/archives")
}

# add_user SYSTEM NAME: a user with a home, a login shell and a clone of the
# project in ~/flopdup.
add_user() {
  local root=$dir/$1 name=$2
  chroot "$root" useradd --create-home --shell /bin/bash "$name"
  git clone -q "$source" "$root/home/$name/flopdup"
  chroot "$root" chown -R "$name:$name" "/home/$name/flopdup"
}

# as SYSTEM USER COMMAND: COMMAND in USER's login shell in ~/flopdup, with
# nothing of this environment but TERM (root's clone is /root/flopdup).
as() {
  chroot "$dir/$1" env -i TERM=dumb /usr/sbin/runuser -l "$2" -c "cd ~/flopdup && $3"
}

# Every file of a system but those of its caches, logs, homes and temporary
# directories, which apt and a user change as they go.
package_files() {
  chroot "$1" find / -xdev \( -path /proc -o -path /sys -o -path /dev \
    -o -path /tmp -o -path /var/tmp -o -path /var/cache -o -path /var/log \
    -o -path /var/lib/apt/lists -o -path /home -o -path /root \) -prune \
    -o -print | sort
}

# install_package DEB: apt-get installs it on the package system with what
# it depends on.
install_package() {
  [ -n "$1" ] || { echo "no package was built"; return 1; }
  install -m 644 "$1" "$dir/package/tmp/" &&
    chroot "$dir/package" apt-get install -y -q --no-install-recommends \
      "/tmp/${1##*/}" &&
    chroot "$dir/package" dpkg-query -W -f='${Status} ${Version}\n' flopdup |
    grep '^install ok installed '
}

# As dave: the usage text, the manual page, and a copy of a FAT12 image made
# on the host to a blank image file through the prompts, the images swapped
# at the destination prompt as a person swaps diskettes.
use_package() {
  local home=$dir/package/home/dave
  /usr/sbin/mkfs.fat -C -F 12 "$home/master.img" 1440 >/dev/null &&
    head -c 100000 /dev/urandom >"$home/random.bin" &&
    MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null \
      mcopy -i "$home/master.img" "$home/random.bin" ::RANDOM.BIN &&
    rm "$home/random.bin" &&
    chroot "$dir/package" chown dave:dave /home/dave/master.img || return 1
  chroot "$dir/package" env -i TERM=dumb /usr/sbin/runuser -l dave -c \
    'command -v flopdup && flopdup "-?" | grep "Usage: FLOPDUP" &&
    man flopdup | grep -q FLOPDUPCMD && echo "man flopdup: the page" &&
    cd && cp master.img drive.img && : >copy.img && mkfifo answers &&
    { FLOPDUP_DRIVE_A=$HOME/drive.img timeout 120 flopdup -p- a: \
        <answers >out.txt 2>&1 &
      pid=$!
      exec 3>answers
      shown() {
        for i in $(seq 300); do grep -q "$1" out.txt && return; sleep 0.2; done
        echo "no \"$1\" in 60 s"; return 1
      }
      shown "Insert source diskette" && echo >&3 &&
      shown "Insert destination diskette" && mv drive.img source.img &&
      mv copy.img drive.img && echo >&3
      exec 3>&-; wait $pid; status=$?
      tr "\r" "\n" <out.txt | grep -v " track .*, head "
      echo "flopdup: status $status"
      [ "$status" = 0 ]; } && mv drive.img copy.img && cmp master.img copy.img &&
    echo "the copy is the source, byte for byte"'
}

# apt-get purge leaves the system with the files it had before the package.
purge_package() {
  chroot "$dir/package" apt-get purge -y -q flopdup &&
    package_files "$dir/package" >"$dir/package-files-after" &&
    diff "$dir/package-files-before" "$dir/package-files-after" || return 1
  local state
  state=$(chroot "$dir/package" dpkg-query -W -f='${db:Status-Status}' \
    flopdup 2>/dev/null || true)
  echo "dpkg: flopdup ${state:-unknown}"
  [ -z "$state" ] || [ "$state" = not-installed ]
}

log "debootstrap --variant=minbase --include=git bookworm ($mirror)"
start=$(date +%s)
# Three tries: a download that fails halfway is the archive's fault, not the
# set-up's.
for attempt in 1 2 3; do
  rm -rf --one-file-system "$dir/base"
  if debootstrap --variant=minbase --include=git bookworm "$dir/base" \
    "$mirror" >"$dir/debootstrap.log" 2>&1; then
    break
  fi
  tail -n 20 "$dir/debootstrap.log" >&2
  [ "$attempt" -lt 3 ] || exit 1
  log "debootstrap failed; trying again"
  sleep 10
done
results+=("$(printf '%-28s %-7s %16d s' debootstrap done $(($(date +%s) - start)))")

# A user on a system without sudo; then sudo installed, which refuses a
# user who is not in sudoers, and lets one in group sudo install.
make_system users
add_user users carol
check no-sudo-demo refused as users carol './make demo'
check no-sudo-test refused as users carol './make test'
check install-sudo ok chroot "$dir/users" sh -c \
  'apt-get update -q && apt-get install -y -q --no-install-recommends sudo'
add_user users bob
check not-in-sudoers-test refused as users bob './make test'
add_user users alice
chroot "$dir/users" usermod -aG sudo alice
echo 'alice ALL=(ALL) NOPASSWD: ALL' >"$dir/users/etc/sudoers.d/alice"
check sudo-user-demo ok as users alice './make demo'
check sudo-user-test ok as users alice './make test'
check sudo-user-install ok as users alice \
  'sudo cmake --install build && cd && command -v flopdup &&
   flopdup "-?" | grep -q "Usage: FLOPDUP" && man flopdup | grep -q FLOPDUPCMD'

# nocheck: the package's tests are the ones sudo-user-test has just run, on
# the program built fortified as the package's is.
check sudo-user-deb ok as users alice 'DEB_BUILD_OPTIONS=nocheck ./make deb'

make_system root
git clone -q "$source" "$dir/root/root/flopdup"
check root-demo ok as root root './make demo'

# The package on a system that has never built anything: man-db first, as a
# user who reads manual pages has it, then a list of every file, then the
# package and what it depends on.
make_system package
chroot "$dir/package" useradd --create-home --shell /bin/bash dave
deb=$(find "$dir/users/home/alice/flopdup/build-deb" -maxdepth 1 \
  -name 'flopdup_*.deb' -print -quit 2>/dev/null || true)
check package-man-db ok chroot "$dir/package" sh -c \
  'apt-get update -q && apt-get install -y -q --no-install-recommends man-db'
package_files "$dir/package" >"$dir/package-files-before"
check package-install ok install_package "$deb"
check package-use ok use_package
check package-purge ok purge_package

cleanup
if [ "$failures" = 0 ] && [ "${KEEP:-0}" != 1 ]; then
  rm -rf --one-file-system "$dir/base" "$dir/users" "$dir/root" \
    "$dir/package" "$dir/apt-archives"
fi
echo
printf '%s\n' "${results[@]}"
echo "logs: $dir/*.log"
echo "fresh-check: $passes passed, $failures failed"
[ "$failures" = 0 ]
