#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the four Debian packages of vmus with prefix /usr (cmake/packaging.cmake):
#   libvmus1           the shared library libvmus.so.1
#   libvmus-dev        header, libvmus.so, libvmus.a, vmus.pc, CMake package
#   vmus               vmusplay, vmustool, manual pages, documents
#   gstreamer1.0-vmus  the GStreamer plug-in, in GStreamer's plug-in directory
# Usage: scripts/package.sh [BUILD_DIR]   (default build-deb); prints the four
# .deb files' paths, one a line, in the order above.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVMUS_BUILD_TESTS=OFF -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_PLUGIN=OFF -DVMUS_BUILD_GST=ON >/dev/null
cmake --build "$dir" -j"${VMUS_JOBS:-$(nproc)}" >/dev/null
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
dir=$(cd "$dir" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
for pkg in libvmus1 libvmus-dev vmus gstreamer1.0-vmus; do
  deb=$dir/${pkg}_${version}_$arch.deb
  [[ -f $deb ]] || { echo "package.sh: cpack made no $(basename "$deb")" >&2; ls "$dir"/*.deb >&2; exit 1; }
  echo "$deb"
done
