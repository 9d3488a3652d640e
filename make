#!/bin/sh
# The set-up command on a fresh Debian machine: installs the Debian packages
# that are missing (make among them), then runs make with the given targets:
#   ./make demo    ./make test
set -e
cd "$(dirname "$0")"
scripts/deps.sh
exec make "$@"
