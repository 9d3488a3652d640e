#!/bin/sh
# The set-up command on a fresh Debian machine: installs the Debian packages
# that are missing (make among them), then runs make with the given targets:
#   ./make demo    ./make test
set -e
# CDPATH would let the cd below, and every cd of the recipes, land in
# another tree of the same name.
unset CDPATH
cd -- "$(dirname -- "$0")"
# Only absolute PATH entries other than this directory are kept: an empty or
# relative entry (a stray ':', as PATH=$EXTRA:$PATH gives with EXTRA empty)
# would find this wrapper again as make, and it would run itself for ever.
if [ -n "${PATH+set}" ]; then
  kept=
  set -f
  IFS=:
  for entry in $PATH; do
    case $entry in
      /*) [ "$entry/make" -ef "$(basename -- "$0")" ] ||
        kept=${kept:+$kept:}$entry ;;
    esac
  done
  unset IFS
  set +f
  PATH=$kept
fi
scripts/deps.sh
exec make "$@"
