#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The four Debian packages as users get them (scripts/package.sh): installed
# on this machine with dpkg, each with its copyright file, section,
# description and dependencies; a C program built through pkg-config and
# through find_package(vmus) from libvmus-dev renders what the installed
# vmusplay renders; gst-play-1.0 plays a demo song with the plug-in from
# gstreamer1.0-vmus, found where GStreamer looks by itself; then removed and
# purged, leaving no file and no record in dpkg (no `rc`).
# Needs root; otherwise prints what to run and skips. Refuses to start when a
# package of the four is installed already, and purges them again at its end,
# also when a check fails.
# Usage: scripts/ci.d/16-packages.sh [BUILD_DIR]   (default build; the packages are built in BUILD_DIR-deb)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
say() { echo "packages: $*"; }
fail() { echo "packages: $*" >&2; exit 1; }
packages=(libvmus1 libvmus-dev vmus gstreamer1.0-vmus)

if [[ $(id -u) != 0 ]]; then
  say "skipped: installing packages needs root. Run: sudo $0${1:+ $1}"
  exit 0
fi
scripts/deps.sh core console gst install packages
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  if [[ -n $status && $status != not-installed ]]; then
    fail "$pkg is on this machine already ($status); purge it first: dpkg --purge ${packages[*]}"
  fi
done

mapfile -t debs < <(scripts/package.sh "$build-deb")
((${#debs[@]} == 4)) || fail "scripts/package.sh made ${#debs[@]} packages, not 4"
songs=$build-deb/songs
song=$PWD/$songs/march.vmus
[[ -f $song ]] || fail "no demo song $song"

tmp=$(mktemp -d)
cleanup() {
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(dpkg-deb -f "${debs[0]}" Version)
gst_plugin=$(pkg-config --variable=pluginsdir gstreamer-1.0)/libgstvmus.so

# What each package says of itself.
declare -A section=([libvmus1]=libs [libvmus-dev]=libdevel [vmus]=sound [gstreamer1.0-vmus]=libs)
declare -A depends=([libvmus1]='libc6 .*libstdc\+\+6' [libvmus-dev]="^libvmus1 \(= $version\)$"
  [vmus]='libc6 .*libportaudio2 .*libstdc\+\+6' [gstreamer1.0-vmus]='libgstreamer-plugins-base1.0-0 .*libgstreamer1.0-0')
declare -A describes=([libvmus1]='libvmus.so.1' [libvmus-dev]='vmus.pc.*find_package'
  [vmus]='vmusplay.*vmustool.*MIDI' [gstreamer1.0-vmus]='vmusdec.*type finder.*audio/x-vmus')
for i in "${!packages[@]}"; do
  pkg=${packages[$i]} deb=${debs[$i]}
  [[ $(dpkg-deb -f "$deb" Package) == "$pkg" ]] || fail "$deb is not the package $pkg"
  [[ $(dpkg-deb -f "$deb" Section) == "${section[$pkg]}" ]] || fail "$pkg: section $(dpkg-deb -f "$deb" Section)"
  grep -Eq "${depends[$pkg]}" <<<"$(dpkg-deb -f "$deb" Depends)" ||
    fail "$pkg: Depends: $(dpkg-deb -f "$deb" Depends)"
  grep -Eq "${describes[$pkg]}" <<<"$(dpkg-deb -f "$deb" Description | tr '\n' ' ')" ||
    fail "$pkg: the description does not say what it holds: $(dpkg-deb -f "$deb" Description)"
  control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
  ! grep -Eq '(conffiles|preinst|postinst|prerm|postrm)$' <<<"$control" ||
    fail "$pkg has conffiles or maintainer scripts: $(tr '\n' ' ' <<<"$control")"
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$tmp/$pkg.files"
done
# Each file is in the package Debian puts it in, and only there.
while read -r pkg file; do
  grep -qx "$file" "$tmp/$pkg.files" || fail "$pkg does not hold $file"
  for other in "${packages[@]}"; do
    [[ $other == "$pkg" ]] || ! grep -qx "$file" "$tmp/$other.files" || fail "$other holds $file too"
  done
done <<EOF
libvmus1 /usr/lib/$multiarch/libvmus.so.1
libvmus-dev /usr/lib/$multiarch/libvmus.so
libvmus-dev /usr/lib/$multiarch/libvmus.a
libvmus-dev /usr/include/vmus/vmus.h
libvmus-dev /usr/lib/$multiarch/pkgconfig/vmus.pc
libvmus-dev /usr/lib/$multiarch/cmake/vmus/vmusConfig.cmake
libvmus-dev /usr/lib/$multiarch/cmake/vmus/vmusConfigVersion.cmake
vmus /usr/bin/vmusplay
vmus /usr/bin/vmustool
vmus /usr/share/man/man1/vmusplay.1.gz
vmus /usr/share/man/man1/vmustool.1.gz
vmus /usr/share/man/man5/vmus.5.gz
gstreamer1.0-vmus $gst_plugin
EOF

dpkg -i "${debs[@]}" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "dpkg -i failed"; }
for pkg in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg") == "ii " ]] || fail "$pkg is not installed"
  copyright=/usr/share/doc/$pkg/copyright
  [[ -f $copyright ]] || fail "$pkg has no $copyright"
  head -n 1 "$copyright" | grep -cx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' >/dev/null ||
    fail "$copyright is not in the machine-readable format"
  grep -q "package $pkg," "$copyright" || fail "$copyright does not name $pkg"
  grep -qx 'License: Expat' "$copyright" && grep -q 'Permission is hereby granted' "$copyright" ||
    fail "$copyright does not hold the MIT (Expat) licence"
done
ldconfig -p | grep -c "libvmus.so.1 .*=> .*/$multiarch/libvmus.so.1$" >/dev/null || fail "ldconfig does not know libvmus.so.1"
for file in /usr/bin/vmusplay /usr/bin/vmustool "/usr/lib/$multiarch/libvmus.so.1" "$gst_plugin"; do
  ! ldd "$file" | grep -c 'not found' >/dev/null || fail "$file: $(ldd "$file" | grep 'not found')"
  # A program on the shared library needs the package of exactly its version.
  if [[ $file == /usr/bin/* ]] && readelf -d "$file" | grep -c 'NEEDED.*libvmus\.so' >/dev/null; then
    grep -Eq "(^|, )libvmus1 \(= $version\)" <<<"$(dpkg-deb -f "${debs[2]}" Depends)" ||
      fail "$file needs libvmus.so.1, but vmus depends on: $(dpkg-deb -f "${debs[2]}" Depends)"
  fi
done
[[ $(/usr/bin/vmusplay --version) == "vmusplay $version" ]] || fail "vmusplay --version: $(/usr/bin/vmusplay --version)"
/usr/bin/vmustool info "$song" >/dev/null || fail "vmustool info failed"
say "installed $(printf '%s ' "${packages[@]}")(version $version)"

# A program built from libvmus-dev renders exactly the installed vmusplay's WAV.
/usr/bin/vmusplay -q "$song" "$tmp/want.wav" >/dev/null
unset PKG_CONFIG_PATH
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror examples/vmus2wav.c $(pkg-config --cflags --libs vmus) -o "$tmp/vmus2wav" ||
  fail "examples/vmus2wav.c does not build through pkg-config"
ldd "$tmp/vmus2wav" | grep -c "libvmus.so.1 => /.*/$multiarch/libvmus.so.1" >/dev/null || fail "vmus2wav does not use the installed libvmus.so.1"
"$tmp/vmus2wav" "$song" "$tmp/pkg-config.wav" >/dev/null || fail "vmus2wav failed"
cmp -s "$tmp/want.wav" "$tmp/pkg-config.wav" || fail "vmus2wav rendered other bytes than vmusplay"
cmake -S tests/install -B "$tmp/consumer" -DVMUS_EXAMPLE_SOURCE="$PWD/examples/vmus2wav.c" >/dev/null &&
  cmake --build "$tmp/consumer" >/dev/null || fail "find_package(vmus $version) from libvmus-dev failed"
for kind in shared static; do
  "$tmp/consumer/vmus2wav_$kind" "$song" "$tmp/$kind.wav" >/dev/null && cmp -s "$tmp/want.wav" "$tmp/$kind.wav" ||
    fail "vmus2wav built with find_package ($kind) did not render vmusplay's bytes"
done
say "vmus2wav through pkg-config and find_package (shared, static) renders vmusplay's bytes"

# GStreamer finds the plug-in by itself (no GST_PLUGIN_PATH) and knows its licence.
unset GST_PLUGIN_PATH GST_PLUGIN_SYSTEM_PATH GST_DEBUG
export GST_REGISTRY=$tmp/registry.bin
out=$(gst-inspect-1.0 vmus 2>&1) || fail "gst-inspect-1.0 vmus: $out"
found=$(sed -n 's/^ *Filename  *//p' <<<"$out")
[[ $found -ef $gst_plugin ]] ||
  fail "gst-inspect-1.0 found another plug-in: $out"
grep -q "License  *MIT/X11$" <<<"$out" || fail "gst-inspect-1.0 does not show the MIT licence: $out"
out=$(gst-play-1.0 --no-interactive --audiosink=fakesink "$song" 2>&1) || fail "gst-play-1.0: $out"
grep -q "Reached end of play list" <<<"$out" || fail "gst-play-1.0 did not reach the song's end: $out"
gst-launch-1.0 -q filesrc location="$song" ! decodebin ! filesink location="$tmp/gst.raw" >/dev/null 2>&1 ||
  fail "gst-launch-1.0 through decodebin failed"
/usr/bin/vmusplay "$song" "$tmp/want.raw" >/dev/null
cmp -s "$tmp/want.raw" "$tmp/gst.raw" || fail "decodebin gave other bytes than vmusplay's raw render"
say "gst-play-1.0 plays $(basename "$song") to its end; decodebin gives vmusplay's bytes; licence MIT/X11"

# Removing leaves no record (no `rc`); purging after it changes nothing; no file is left.
dpkg -r "${packages[@]}" >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; fail "dpkg -r failed"; }
left=$(dpkg -l | grep vmus || true)
[[ -z $left ]] || fail "dpkg -l after dpkg -r: $left"
dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
left=$(dpkg -l | grep vmus || true)
[[ -z $left ]] || fail "dpkg -l after purge: $left"
for pkg in "${packages[@]}"; do
  while read -r file; do
    [[ $file == */ ]] && continue
    [[ ! -e $file && ! -L $file ]] || fail "$file is left after removing $pkg"
  done <"$tmp/$pkg.files"
  [[ ! -e /usr/share/doc/$pkg ]] || fail "/usr/share/doc/$pkg is left"
done
! ldconfig -p | grep -c libvmus >/dev/null || fail "ldconfig still lists libvmus after removal"
say "removed: dpkg -l lists no vmus package, no file is left"
