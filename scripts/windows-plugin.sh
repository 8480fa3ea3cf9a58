#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds in_veltor.dll for 32-bit Windows with MinGW-w64 (i686), checks
# its import and export tables, and plays songs through it under Wine with a
# host of ours (tests/win/plugin_host.cpp), comparing the PCM the DLL writes
# with the native plug-in engine's render of the same songs.
#
#   scripts/windows-plugin.sh [OUTDIR]
#
# OUTDIR (default build-plugin-win32) holds the cross build and receives
# OUTDIR/in_veltor.dll. VMUS_PLUGIN_NO_WINE=1 builds and checks the tables only.
# Up to two demo songs (from VMUS_PLUGIN_SONGS, default the demo songs built
# natively here) are played too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-build-plugin-win32}
[[ "$out" == /* ]] || out="$root/$out"
jobs=$(nproc)
((jobs > 8)) && jobs=8

say() { echo "windows-plugin: $*"; }
die() { echo "windows-plugin: $*" >&2; exit 1; }

scripts/deps.sh || die "missing packages"

say "cross-building in_veltor.dll (i686) in $out"
# pkg-config looks only in the target's tree: this machine's libraries are not Windows'.
PKG_CONFIG_LIBDIR=/usr/i686-w64-mingw32/lib/pkgconfig cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DVMUS_BUILD_TESTS=ON -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_TOOLS=OFF -DVMUS_BUILD_CONSOLE=OFF \
  -DVMUS_BUILD_PLUGIN=ON -DVMUS_WERROR=ON >/dev/null
cmake --build "$out" -j"$jobs" --target in_veltor plugin_host >/dev/null || die "cross build failed"
dll="$out/plugin/in_veltor.dll"
host="$out/tests/win/plugin_host.exe"
cp "$dll" "$out/in_veltor.dll"

objdump=i686-w64-mingw32-objdump
dump=$($objdump -p "$dll")
grep -q 'file format pei-i386' <<<"$dump" || die "in_veltor.dll is not a 32-bit x86 DLL"
source scripts/windows-imports.sh
windows_imports_check $objdump "$dll" || die "in_veltor.dll imports other DLLs than its list"
imports=$(awk '/DLL Name:/ {print $3}' <<<"$dump" | tr '\n' ' ')
# Exactly one export, the plain C name.
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF} t && !/^\t\[/ {t = 0}' <<<"$dump")
[[ "$exports" == "winampGetInModule2" ]] || die "exports are '$exports', expected winampGetInModule2 only"
say "imports: $imports; export: $exports"
# Tick lengths and song time are IEEE double arithmetic (a frame more or less
# per tick depends on it): the chips', engine's and plug-in's code must use SSE2,
# never the x87 unit.
objects=$(find "$out/CMakeFiles/vmus_chip.dir" "$out/CMakeFiles/vmus_engine_plugin.dir" \
  "$out/plugin/CMakeFiles/vmus_plugin.dir" -name '*.obj')
[[ -n "$objects" ]] || die "no objects found to check for x87 code"
for obj in $objects; do
  if $objdump -d "$obj" | grep -qE $'\t(fld|fst|fild|fist|fadd|fsub|fmul|fdiv)[a-z]*( |$)'; then
    die "$obj uses x87 floating point"
  fi
done

[[ "${VMUS_PLUGIN_NO_WINE:-0}" == 1 ]] && exit 0

say "rendering the reference PCM natively"
native="$out/native"
cmake -S . -B "$native" -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_CONSOLE=OFF -DVMUS_BUILD_PLUGIN=OFF \
  -DVMUS_BUILD_TOOLS=ON >/dev/null
cmake --build "$native" -j"$jobs" --target vmus_plugin_reference >/dev/null || die "native reference build failed"
# The demo songs, when the song tool builds them.
cmake --build "$native" -j"$jobs" --target vmus_songs >/dev/null 2>&1 || say "no demo songs built"
work="$out/wine-test"
rm -rf "$work"
mkdir -p "$work"
"$native/tests/vmus_plugin_reference" "$work" || die "cannot write the test songs"
args=()
for song in "$work"/*.vmus; do
  raw="$(basename "$song" .vmus).raw"
  [[ -f "$work/$raw" ]] || raw=-  # a song that never ends: probed only
  args+=("$(basename "$song")" "$raw")
done
songs_dir=${VMUS_PLUGIN_SONGS:-$native/songs}
demo=0
for song in "$songs_dir"/*.vmus; do
  [[ -f "$song" ]] || continue
  ((demo < 2)) || break
  name="demo-$(basename "$song" .vmus)"
  cp "$song" "$work/$name.vmus"
  if "$native/tests/vmus_plugin_reference" "$work/$name.vmus" "$work/$name.raw"; then
    args+=("$name.vmus" "$name.raw")
    demo=$((demo + 1))
  fi
done
cp "$dll" "$host" "$work/"

export WINEPREFIX=${VMUS_WINEPREFIX:-/tmp/wine-plugin}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  say "creating the Wine prefix $WINEPREFIX"
  timeout 300 wineboot -i >/dev/null 2>&1 || die "wineboot failed"
fi
say "playing $((${#args[@]} / 2)) songs through the DLL under Wine"
# A crash under Wine does not always give a failing exit status: the host's
# last line must say that every check passed.
set +e
(cd "$work" && timeout 600 wine plugin_host.exe in_veltor.dll "${args[@]}" 2>"$work/wine-stderr.log") |
  tr -d '\r' >"$work/host-output.txt"
rc=${PIPESTATUS[0]}
set -e
timeout 30 wineserver -k >/dev/null 2>&1 || true
cat "$work/host-output.txt"
if ((rc != 0)) || [[ "$(tail -n 1 "$work/host-output.txt")" != "plugin_host: all checks passed" ]]; then
  tail -n 20 "$work/wine-stderr.log" >&2 || true
  die "Wine host test failed (status $rc)"
fi
say "Wine host test passed"
