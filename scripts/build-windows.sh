#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows deliverables with MinGW-w64 in one go:
#   BUILD_DIR/dist/win32/vmusplay.exe   32-bit (i686)
#   BUILD_DIR/dist/win64/vmusplay.exe   64-bit (x86-64)
#   BUILD_DIR/dist/in_veltor.dll        the plug-in (scripts/windows-plugin.sh)
# and the console test program BUILD_DIR/tests/con_win_test-ARCH.exe
# (tests/win/con_win_test.cpp, built by CMake with GoogleTest for the target).
#
#   scripts/build-windows.sh [BUILD_DIR]      (default: build-win)
#
# vmusplay.exe links PortAudio statically (scripts/portaudio-mingw.sh builds
# it from Debian's source package) and the compiler's run-time with -static:
# each deliverable imports exactly the DLLs of Windows that
# scripts/windows-imports.sh lists, checked here for vmusplay.exe and by
# scripts/windows-plugin.sh for in_veltor.dll.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
dist=$build/dist
jobs=${VMUS_JOBS:-8}
log() { echo "build-windows: $*" >&2; }
source scripts/windows-imports.sh

scripts/portaudio-mingw.sh "$build"

mkdir -p "$dist/win32" "$dist/win64" "$build/tests"
for arch in i686 x86_64; do
  pa=$build/portaudio-$arch
  out=$build/vmus-$arch
  # pkg-config looks only in the target's tree: this machine's libraries are not Windows'.
  PKG_CONFIG_LIBDIR=/usr/$arch-w64-mingw32/lib/pkgconfig cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVMUS_BUILD_TESTS=ON -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_TOOLS=OFF -DVMUS_BUILD_PLUGIN=OFF \
    -DVMUS_BUILD_CONSOLE=ON -DVMUS_WERROR=ON \
    -DVMUS_PORTAUDIO_LIBRARY="$pa/lib/libportaudio.a" -DVMUS_PORTAUDIO_INCLUDE_DIR="$pa/include" \
    >"$out.configure.log" 2>&1 || { cat "$out.configure.log" >&2; log "configure failed for $arch"; exit 1; }
  cmake --build "$out" -j"$jobs" --target vmusplay con_win_test >"$out.build.log" 2>&1 ||
    { grep -E 'error|Error' "$out.build.log" | head -n 40 >&2; log "build failed for $arch"; exit 1; }

  if [[ $arch == i686 ]]; then dest=$dist/win32; else dest=$dist/win64; fi
  cp "$out/console/vmusplay.exe" "$dest/vmusplay.exe"
  cp "$out/tests/win/con_win_test.exe" "$build/tests/con_win_test-$arch.exe"
  windows_imports_check "$arch-w64-mingw32-objdump" "$dest/vmusplay.exe" || exit 1
  log "$arch: $dest/vmusplay.exe"
done

# Built and checked only: its Wine test is a CI stage of its own.
VMUS_PLUGIN_NO_WINE=1 bash scripts/windows-plugin.sh "$build/plugin-win32" >"$build/plugin-win32.log" 2>&1 ||
  { cat "$build/plugin-win32.log" >&2; log "scripts/windows-plugin.sh failed"; exit 1; }
cp "$build/plugin-win32/in_veltor.dll" "$dist/in_veltor.dll"
log "plug-in: $dist/in_veltor.dll"
