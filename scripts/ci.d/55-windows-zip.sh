#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip as users get it (scripts/package-windows.sh), unpacked and
# run under Wine:
#  1. exactly the files its README.txt names, the texts with CR LF line ends;
#     each program and DLL for its architecture, importing only DLLs of
#     Windows; libvmus.dll exporting only vmus_*, in_veltor.dll only its descriptor;
#  2. both vmusplay.exe: --version, and a WAV render byte for byte the Linux build's;
#  3. libvmus.dll of both architectures: examples/vmus2wav.c built with
#     MinGW-w64 against the zip's header and import library, run beside the
#     zip's DLL, writes that same WAV.
#
#   scripts/ci.d/55-windows-zip.sh [BUILD_DIR]      (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-win}
[[ "$build" == /* ]] || build="$PWD/$build"
jobs=${VMUS_JOBS:-8}
say() { echo "windows-zip: $*"; }
fail() { echo "windows-zip: FAIL: $*" >&2; exit 1; }
source scripts/windows-imports.sh

scripts/deps.sh core windows windows-console windows-zip
zip=$(scripts/package-windows.sh "$build")
version=$(sed -n 's/^project(vmus .*VERSION \([0-9.]*\))$/\1/p' CMakeLists.txt)
name=vmus-$version-windows
[[ $(basename "$zip") == "$name.zip" ]] || fail "the zip is $zip, not $name.zip"

work=$(mktemp -d /tmp/vmus-winzip.XXXXXX)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work/unzipped"
dir=$work/unzipped/$name
[[ -d $dir ]] || fail "the zip has no folder $name"

# 1. The files, the texts, the binaries' tables.
want="include/vmus/vmus.h LICENSE.txt README.txt win32/libvmus.dll win32/libvmus.dll.a win32/vmus.def
win32/vmusplay.exe win64/libvmus.dll win64/libvmus.dll.a win64/vmus.def win64/vmusplay.exe plugin/in_veltor.dll"
got=$(cd "$work/unzipped" && find . -type f | sed "s|^\./$name/||" | LC_ALL=C sort | tr '\n' ' ')
[[ $got == "$(tr ' \n' '\n\n' <<<"$want" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')" ]] ||
  fail "the zip holds: $got"
for text in README.txt LICENSE.txt; do
  lf=$(wc -l <"$dir/$text")
  crlf=$(grep -c $'\r$' "$dir/$text" || true)
  [[ $lf -gt 0 && $lf == "$crlf" && $(tail -c 2 "$dir/$text" | od -An -c | tr -d ' ') == '\r\n' ]] ||
    fail "$text: $crlf of $lf lines end in CR LF"
done
for f in win32/vmusplay.exe win64/vmusplay.exe win32/libvmus.dll win64/libvmus.dll plugin/in_veltor.dll; do
  grep -qF "${f//\//\\}" "$dir/README.txt" || fail "README.txt does not say where $f goes"
done
cmp -s include/vmus/vmus.h "$dir/include/vmus/vmus.h" || fail "the zip's vmus.h is not include/vmus/vmus.h"
exports() {  # exports OBJDUMP FILE: the names FILE exports, one a line
  "$1" -p "$2" | awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF} t && !/^\t\[/ {t = 0}'
}
declare -A format=([win32]=pei-i386 [win64]=pei-x86-64)
declare -A objdump=([win32]=i686-w64-mingw32-objdump [win64]=x86_64-w64-mingw32-objdump)
declare -A gcc=([win32]=i686-w64-mingw32-gcc-posix [win64]=x86_64-w64-mingw32-gcc-posix)
for w in win32 win64; do
  for f in vmusplay.exe libvmus.dll; do
    "${objdump[$w]}" -p "$dir/$w/$f" | grep -c "file format ${format[$w]}" >/dev/null || fail "$w/$f is not ${format[$w]}"
    windows_imports_check "${objdump[$w]}" "$dir/$w/$f" || fail "$w/$f imports other DLLs than its list"
  done
  others=$(exports "${objdump[$w]}" "$dir/$w/libvmus.dll" | grep -v '^vmus_' || true)
  [[ -z $others ]] || fail "$w/libvmus.dll exports besides vmus_*: $others"
  [[ $(exports "${objdump[$w]}" "$dir/$w/libvmus.dll" | sort) == "$(sed -n 's/^ *\(vmus_[a-z0-9_]*\).*/\1/p' "$dir/$w/vmus.def" | sort)" ]] ||
    fail "$w/vmus.def does not list the DLL's exports"
done
"${objdump[win32]}" -p "$dir/plugin/in_veltor.dll" | grep -c 'file format pei-i386' >/dev/null || fail "in_veltor.dll is not 32-bit"
windows_imports_check "${objdump[win32]}" "$dir/plugin/in_veltor.dll" || fail "in_veltor.dll imports other DLLs than its list"
[[ $(exports "${objdump[win32]}" "$dir/plugin/in_veltor.dll") == winampGetInModule2 ]] ||
  fail "in_veltor.dll does not export exactly winampGetInModule2"
say "the zip holds the $(wc -w <<<"$want") files README.txt describes; CR LF texts; imports and exports as listed"

# The Linux build's WAV of a demo song, for comparison.
native=$build/native
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DVMUS_BUILD_TESTS=OFF -DVMUS_BUILD_BENCHMARKS=OFF \
  -DVMUS_BUILD_PLUGIN=OFF >/dev/null
cmake --build "$native" -j"$jobs" --target vmusplay vmus_songs >"$work/native.log" 2>&1 || { tail -n 40 "$work/native.log"; exit 1; }
song=$native/songs/waltz.vmus
"$native/console/vmusplay" -q "$song" "$work/want.wav" >/dev/null

export WINEPREFIX=${VMUS_WINEPREFIX:-/tmp/wine-zip}
export WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  say "creating the Wine prefix $WINEPREFIX"
  timeout 300 wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
fi

for w in win32 win64; do
  # 2. The players.
  out=$(timeout 60 wine "$dir/$w/vmusplay.exe" --version </dev/null 2>/dev/null) || fail "$w: vmusplay.exe --version failed"
  [[ $out == "vmusplay $version"$'\r' ]] || fail "$w: vmusplay.exe --version says: $out"
  timeout 300 wine "$dir/$w/vmusplay.exe" -q "$song" "$work/$w-play.wav" </dev/null >/dev/null 2>&1 ||
    fail "$w: vmusplay.exe could not render $(basename "$song")"
  cmp -s "$work/want.wav" "$work/$w-play.wav" || fail "$w: vmusplay.exe's WAV differs from the Linux build's"
  say "$w: vmusplay.exe --version says $version; its WAV of $(basename "$song") is the Linux build's"

  # 3. The library, as a program of someone else's uses it: the zip's header,
  # import library and DLL only.
  mkdir -p "$work/$w-app"
  "${gcc[$w]}" -std=c99 -Wall -Wextra -Werror -DVMUS_SHARED -I "$dir/include" examples/vmus2wav.c \
    "$dir/$w/libvmus.dll.a" -static -o "$work/$w-app/vmus2wav.exe" || fail "$w: vmus2wav.exe does not build"
  "${objdump[$w]}" -p "$work/$w-app/vmus2wav.exe" | grep -c 'DLL Name: libvmus.dll' >/dev/null ||
    fail "$w: vmus2wav.exe does not import libvmus.dll"
  cp "$dir/$w/libvmus.dll" "$work/$w-app/"
  timeout 300 wine "$work/$w-app/vmus2wav.exe" "$song" "$work/$w-dll.wav" </dev/null >/dev/null 2>&1 ||
    fail "$w: vmus2wav.exe with the zip's libvmus.dll failed"
  cmp -s "$work/want.wav" "$work/$w-dll.wav" || fail "$w: vmus2wav.exe with libvmus.dll wrote another WAV"
  say "$w: vmus2wav.exe built on the zip's header and import library writes the same WAV through libvmus.dll"
done
wineserver -w 2>/dev/null || true
say "all checks passed"
