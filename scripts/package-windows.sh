#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows zip for users, BUILD_DIR/vmus-VERSION-windows.zip, and
# prints its path. It holds one folder, vmus-VERSION-windows, with:
#   README.txt, LICENSE.txt         where each file goes; the licence (CR LF line ends)
#   win32/vmusplay.exe              the console player, 32-bit (i686)
#   win64/vmusplay.exe              the console player, 64-bit (x86-64)
#   plugin/in_veltor.dll            the media-player plug-in (32-bit)
#   win32/libvmus.dll, win64/...    libvmus, with its MinGW import library
#                                   libvmus.dll.a and vmus.def (for MSVC's lib.exe)
#   include/vmus/vmus.h             the library's header
# The players and the plug-in come from scripts/build-windows.sh (in BUILD_DIR);
# the library is built for each architecture in BUILD_DIR/libvmus-ARCH. Every
# .exe and .dll imports only DLLs that are part of Windows (scripts/windows-imports.sh).
#
#   scripts/package-windows.sh [BUILD_DIR]      (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${VMUS_JOBS:-8}
log() { echo "package-windows: $*" >&2; }
source scripts/windows-imports.sh

scripts/build-windows.sh "$build" >&2

version=$(sed -n 's/^project(vmus .*VERSION \([0-9.]*\))$/\1/p' CMakeLists.txt)
[[ -n $version ]] || { log "no version in CMakeLists.txt"; exit 1; }
name=vmus-$version-windows
stage=$build/zip/$name
rm -rf "$build/zip"
mkdir -p "$stage/win32" "$stage/win64" "$stage/plugin" "$stage/include/vmus"

for arch in i686 x86_64; do
  if [[ $arch == i686 ]]; then dest=$stage/win32; else dest=$stage/win64; fi
  out=$build/libvmus-$arch
  # The toolchain file's -static (the compiler's run-time linked in) stays;
  # the linker also writes the DLL's exports as a .def file.
  PKG_CONFIG_LIBDIR=/usr/$arch-w64-mingw32/lib/pkgconfig cmake -S . -B "$out" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release -DVMUS_WERROR=ON \
    -DVMUS_BUILD_TESTS=OFF -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_TOOLS=OFF -DVMUS_BUILD_CONSOLE=OFF \
    -DVMUS_BUILD_PLUGIN=OFF -DVMUS_BUILD_GST=OFF \
    -DCMAKE_SHARED_LINKER_FLAGS="-static -Wl,--output-def,$out/vmus.def" \
    >"$out.configure.log" 2>&1 || { cat "$out.configure.log" >&2; log "configure failed for $arch"; exit 1; }
  cmake --build "$out" -j"$jobs" --target vmus_shared >"$out.build.log" 2>&1 ||
    { grep -E 'error|Error' "$out.build.log" | head -n 40 >&2; log "libvmus build failed for $arch"; exit 1; }
  cp "$out/lib/libvmus.dll" "$out/lib/libvmus.dll.a" "$out/vmus.def" "$dest/"
  "$arch-w64-mingw32-strip" --strip-unneeded "$dest/libvmus.dll"
  windows_imports_check "$arch-w64-mingw32-objdump" "$dest/libvmus.dll" || exit 1
  exports=$("$arch-w64-mingw32-objdump" -p "$dest/libvmus.dll" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF} t && !/^\t\[/ {t = 0}')
  others=$(grep -v '^vmus_' <<<"$exports" || true)
  [[ -z $others ]] || { log "$arch: libvmus.dll exports besides vmus_*: $others"; exit 1; }
done
cp "$build/dist/win32/vmusplay.exe" "$stage/win32/"
cp "$build/dist/win64/vmusplay.exe" "$stage/win64/"
cp "$build/dist/in_veltor.dll" "$stage/plugin/"
cp include/vmus/vmus.h "$stage/include/vmus/"

crlf() { sed 's/\r$//; s/$/\r/' "$@"; }
crlf LICENSE >"$stage/LICENSE.txt"
crlf >"$stage/README.txt" <<EOF
vmus $version for Windows: a chip-music player for VMUS songs
================================================================

win32\\vmusplay.exe   The console player for 32-bit Windows (also runs on 64-bit).
win64\\vmusplay.exe   The console player for 64-bit Windows.
                     Copy either one to any folder and run it from a command prompt:
                       vmusplay.exe song.vmus              plays the song
                       vmusplay.exe song.vmus song.wav     renders it to a WAV file
                       vmusplay.exe --help                 all options and keys
                     It needs no other file.

plugin\\in_veltor.dll The input plug-in for the classic 32-bit media player: copy it into
                     the player's Plugins folder, beside its other in_*.dll files, and
                     restart the player. It needs no other file and has no settings.

include\\vmus\\vmus.h  The C header of libvmus, the song engine as a library.
win32\\libvmus.dll    libvmus for 32-bit programs, win64\\libvmus.dll for 64-bit ones.
                     Ship the DLL beside your program's .exe.
libvmus.dll.a        The import library for MinGW-w64 (gcc or clang), in each folder:
                       gcc -DVMUS_SHARED -I include prog.c win64\\libvmus.dll.a
                     Define VMUS_SHARED when compiling against the DLL.
vmus.def             The DLL's exports, to make an import library for Microsoft's
                     linker:  lib /def:vmus.def /machine:x64 /out:vmus.lib
                     (/machine:x86 in win32).

The libraries need only DLLs that are part of Windows. LICENSE.txt: the MIT licence.
EOF

zip=$build/$name.zip
rm -f "$zip"
(cd "$build/zip" && zip -q -X -r "$zip" "$name")
log "$(unzip -l "$zip" | tail -n 1 | awk '{print $2}') files in $zip"
echo "$zip"
