#!/usr/bin/env bash
# Builds the Windows deliverables with MinGW-w64 in one go:
#   BUILD_DIR/dist/win32/vmusplay.exe   32-bit (i686)
#   BUILD_DIR/dist/win64/vmusplay.exe   64-bit (x86-64)
#   BUILD_DIR/dist/in_veltor.dll        the plug-in (scripts/windows-plugin.sh)
# and the console test program BUILD_DIR/tests/con_win_test-ARCH.exe.
#
#   scripts/build-windows.sh [BUILD_DIR]      (default: build-win)
#
# vmusplay.exe links PortAudio statically (scripts/portaudio-mingw.sh builds
# it from Debian's source package) and the compiler's run-time with -static:
# it needs no DLL beyond those Windows has, which is checked here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
dist=$build/dist
jobs=${VMUS_JOBS:-8}
log() { echo "build-windows: $*" >&2; }

# The DLLs an executable of ours may import: all are part of Windows.
system_dlls='^(kernel32|msvcrt|ole32|oleaut32|winmm|user32|advapi32|shell32|setupapi|avrt|gdi32|ws2_32)\.dll$'

check_imports() {  # check_imports OBJDUMP FILE
  local bad
  bad=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | grep -Ev "$system_dlls" || true)
  if [[ -n "$bad" ]]; then
    log "$2 needs DLLs that Windows lacks: $bad"
    return 1
  fi
}

scripts/portaudio-mingw.sh "$build"

mkdir -p "$dist/win32" "$dist/win64" "$build/tests"
for arch in i686 x86_64; do
  pa=$build/portaudio-$arch
  out=$build/vmus-$arch
  cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DVMUS_BUILD_TESTS=OFF -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_TOOLS=OFF -DVMUS_BUILD_PLUGIN=OFF \
    -DVMUS_BUILD_CONSOLE=ON -DVMUS_WERROR=ON \
    -DVMUS_PORTAUDIO_LIBRARY="$pa/lib/libportaudio.a" -DVMUS_PORTAUDIO_INCLUDE_DIR="$pa/include" \
    >"$out.configure.log" 2>&1 || { cat "$out.configure.log" >&2; log "configure failed for $arch"; exit 1; }
  cmake --build "$out" -j"$jobs" --target vmusplay vmus_console >"$out.build.log" 2>&1 ||
    { grep -E 'error|Error' "$out.build.log" | head -n 40 >&2; log "build failed for $arch"; exit 1; }

  # The console test program: the display drawn through the Windows console
  # layer and read back from the console.
  cxx=$arch-w64-mingw32-g++-posix
  flags=(-std=c++17 -O2 -Wall -Wextra -Werror -ffp-contract=off -DVMUS_VARIANT_CONSOLE -I"$root" -static)
  [[ $arch == i686 ]] && flags+=(-msse2 -mfpmath=sse)
  "$cxx" "${flags[@]}" -o "$build/tests/con_win_test-$arch.exe" tests/win/con_win_test.cpp \
    console/con_term_win.cpp console/con_key_win.cpp \
    "$out/console/libvmus_console.a" "$out/libvmus_engine_console.a" "$out/libvmus_chip.a"

  if [[ $arch == i686 ]]; then dest=$dist/win32; else dest=$dist/win64; fi
  cp "$out/console/vmusplay.exe" "$dest/vmusplay.exe"
  check_imports "$arch-w64-mingw32-objdump" "$dest/vmusplay.exe"
  check_imports "$arch-w64-mingw32-objdump" "$build/tests/con_win_test-$arch.exe"
  log "$arch: $dest/vmusplay.exe"
done

if [[ -f scripts/windows-plugin.sh ]]; then
  # Built only: its Wine tests are a CI stage of their own.
  VMUS_PLUGIN_NO_WINE=1 bash scripts/windows-plugin.sh "$build/plugin-win32" >"$build/plugin-win32.log" 2>&1 ||
    { cat "$build/plugin-win32.log" >&2; log "scripts/windows-plugin.sh failed"; exit 1; }
  cp "$build/plugin-win32/in_veltor.dll" "$dist/in_veltor.dll"
  check_imports i686-w64-mingw32-objdump "$dist/in_veltor.dll"
  log "plug-in: $dist/in_veltor.dll"
else
  log "scripts/windows-plugin.sh is not there: no in_veltor.dll"
fi
