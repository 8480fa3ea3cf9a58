#!/usr/bin/env bash
# Builds the Debian package of vmus (programs, library, header, pkg-config file,
# CMake package, manual pages, and the GStreamer plug-in when it is built) with
# prefix /usr, so that the library lands in Debian's multiarch directory.
# Usage: scripts/package.sh [BUILD_DIR]   (default build-deb); prints the .deb's path.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVMUS_BUILD_TESTS=OFF -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_PLUGIN=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
ls "$PWD/$dir"/vmus_*.deb
