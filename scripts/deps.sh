#!/usr/bin/env bash
# Installs the Debian packages that building, testing, the demo and the
# manual page need: as root, or through sudo; a user who has neither is told
# the one command that root must run.
#   scripts/deps.sh                install what is missing, nothing when
#                                  everything is there
#   scripts/deps.sh --always       refresh the package lists and install all
#                                  (CI)
#   scripts/deps.sh --deb          also what `make deb` needs
#   scripts/deps.sh --fresh-check  also what `make fresh-check` needs
set -euo pipefail

packages=(
  g++ make cmake                 # the build
  libncurses-dev                 # libtinfo, which the binary links with
  libgtest-dev libbenchmark-dev  # tests, benchmarks
  dosfstools mtools ncurses-bin  # test images (mkfs.fat, mcopy), tic
  grub-rescue-pc                 # a boot loader's rescue diskette image (tests)
  python3                        # the demo and benchmark sessions
  groff-base man-db less         # the manual page: its test, and `man flopdup`
  clang libclang-rt-14-dev       # the fuzz targets (libFuzzer, sanitizers)
  qemu-system-x86 busybox-static # the drive checks' guest (kernel: apt-get download)
  gddrescue                      # ddrescue and ddrescuelog read the source's map
)
# The Debian package: dpkg-buildpackage (which wants build-essential),
# debhelper's CMake build, lintian.
deb_packages=(build-essential dpkg-dev debhelper lintian)
# A bare Debian made with debootstrap to try the set-up commands in.
fresh_check_packages=(debootstrap)

always=0
for argument in "$@"; do
  case $argument in
    --always) always=1 ;;
    --deb) packages+=("${deb_packages[@]}") ;;
    --fresh-check) packages+=("${fresh_check_packages[@]}") ;;
    *) echo "usage: $0 [--always] [--deb] [--fresh-check]" >&2; exit 2 ;;
  esac
done

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if [ "$always" = 1 ]; then
  missing=("${packages[@]}")
elif [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

# A dropped connection to the archive is tried again rather than failing the
# whole set-up.
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Retries=5)
install=(install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -ne 0 ]; then
  # sudo asks for the password on the terminal, unless it needs none; its
  # refusal is replaced by the message below.
  if ! command -v sudo >/dev/null 2>&1; then
    why="sudo is not installed"
  elif sudo -n true 2>/dev/null || sudo -v 2>/dev/null; then
    why=""
  else
    # A user id without a passwd entry (containers run with any id) has
    # no name to show.
    user=$(id -un 2>/dev/null) || user="user ID $(id -u)"
    why="sudo does not let $user in"
  fi
  if [ -n "$why" ]; then
    cat >&2 <<EOF
The set-up needs these Debian packages: ${missing[*]}
Only root can install them, and $why. Ask root to run:
    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}
EOF
    exit 1
  fi
  apt_get=(sudo "${apt_get[@]}")
fi
"${apt_get[@]}" update
"${apt_get[@]}" "${install[@]}"
