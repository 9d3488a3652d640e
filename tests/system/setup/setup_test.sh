#!/usr/bin/env bash
# One case of the set-up scripts under a hostile environment, on the source
# tree SOURCE (read only: ./make --version builds nothing).
# Usage: setup_test.sh CASE SOURCE
set -euo pipefail

case=$1
source=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/flopdup-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# ./make --version with PATH as given: a wrapper that finds itself as make
# runs for ever, so the run has a time limit.
make_version_with_path() {
  local status=0
  (cd "$source" && timeout 20 env -i PATH="$1" ./make --version) \
    >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "PATH=$1: status $status: $(head -c 500 "$work/err")"
  grep -q '^GNU Make' "$work/out" || fail "PATH=$1: not make's version: $(head -c 500 "$work/out")"
}

# A clone of the wrapper whose scripts/deps.sh only says which tree it is in.
fake_tree() {
  mkdir -p "$1/clone/scripts"
  cp "$source/make" "$1/clone/make"
  printf '#!/bin/sh\necho "deps of %s" >&2\n' "$1" >"$1/clone/scripts/deps.sh"
  chmod +x "$1/clone/scripts/deps.sh"
}

case $case in
  path_empty_entry) make_version_with_path ":/usr/bin:/bin" ;;
  path_dot_entry) make_version_with_path ".:/usr/bin:/bin" ;;
  path_own_directory) make_version_with_path "$source:/usr/bin:/bin" ;;
  cdpath)
    # The user's tree and another of the same name that CDPATH points at.
    fake_tree "$work/mine"
    fake_tree "$work/other"
    (cd "$work/mine" && CDPATH="$work/other" sh -c 'clone/make --version') \
      >"$work/out" 2>"$work/err" || fail "status $?: $(cat "$work/err")"
    grep -qx "deps of $work/mine" "$work/err" ||
      fail "ran another tree's scripts: $(cat "$work/err")"
    ;;
  nameless_user)
    # A user id that has no name, with packages missing and no sudo that
    # lets it in: it is still told what root must run. Root takes such an
    # id for real where the tree is open to it; otherwise an id command
    # answers as for one.
    mkdir "$work/bin"
    printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
    printf '#!/bin/sh\nexit 1\n' >"$work/bin/sudo"
    chmod 755 "$work" "$work/bin" "$work/bin/"*
    run=(env -i PATH="$work/bin:/usr/bin:/bin")
    nameless=(setpriv --reuid=54321 --regid=54321 --clear-groups)
    if [ "$(id -u)" -eq 0 ] &&
      "${nameless[@]}" test -r "$source/scripts/deps.sh" 2>/dev/null; then
      run=("${nameless[@]}" "${run[@]}")
    else
      cat >"$work/bin/id" <<'STUB'
#!/bin/sh
case $* in
  -u) echo 54321 ;;
  *) echo "id: cannot find name for user ID 54321" >&2; exit 1 ;;
esac
STUB
    fi
    chmod 755 "$work" "$work/bin" "$work/bin/"*
    status=0
    (cd "$source" && "${run[@]}" bash scripts/deps.sh) \
      >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 1 ] || fail "status $status: $(cat "$work/err")"
    grep -q 'Ask root to run:' "$work/err" || fail "no advice: $(cat "$work/err")"
    grep -q 'sudo does not let user ID 54321 in' "$work/err" ||
      fail "the user is not named: $(cat "$work/err")"
    ;;
  *) fail "no case $case" ;;
esac
