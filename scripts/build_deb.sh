#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree (the tracked files
# and new files git does not ignore, as they are now), so that no build
# directory, image or kept fresh-check system goes into it or is swept by
# the clean step, then checks the result with lintian: no error and no
# warning. Usage: scripts/build_deb.sh [DIR [JOBS]] (default build-deb);
# the package is DIR/flopdup_<version>_<arch>.deb.
set -euo pipefail

CDPATH= cd -- "$(dirname -- "$0")/.."
dir=$(realpath -m "${1:-build-deb}")
jobs=${2:-$(nproc)}

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
tree=$dir/flopdup-$version

rm -rf "$dir"
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - |
  tar -xf - -C "$tree"

(cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs")

changes=$dir/flopdup_${version}_${arch}.changes
lintian --fail-on error,warning --info --show-overrides "$changes"
echo "package: $dir/flopdup_${version}_${arch}.deb"
