#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages.
#   scripts/deps.sh           install only when something is missing
#   scripts/deps.sh --always  refresh the package lists and install (CI)
set -euo pipefail

packages=(
  build-essential cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  dosfstools mtools ncurses-bin libncurses-dev
  util-linux procps python3 groff-base
)

# mkfs.fat and fsck.fat live in /usr/sbin, which a user's PATH may lack.
PATH="$PATH:/usr/sbin:/sbin"

missing() {
  local tool
  for tool in cmake make g++ mkfs.fat fsck.fat mcopy mdir tic python3 groff; do
    command -v "$tool" >/dev/null 2>&1 || return 0
  done
  local header
  for header in /usr/include/gtest/gtest.h /usr/include/gmock/gmock.h \
                /usr/include/benchmark/benchmark.h /usr/include/term.h; do
    [ -e "$header" ] || return 0
  done
  return 1
}

if [ "${1:-}" != "--always" ] && ! missing; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "deps.sh: missing packages; run as root: $0 --always" >&2
    exit 1
  }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
