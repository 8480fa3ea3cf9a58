#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The GStreamer plug-in as users get it: its tests (label gst) in the native
# build; the plug-in file self-contained (no libvmus.so.1 needed, only
# gst_plugin_vmus_* exported); `cmake --install` puts it in
# lib/gstreamer-1.0 under a prefix, where GST_PLUGIN_PATH finds it; the Debian
# package gstreamer1.0-vmus (prefix /usr) holds it in the directory GStreamer
# itself loads plug-ins from; from that package's files and from the build
# tree, gst-inspect lists it without blacklisting it and with its licence
# known, gst-play-1.0 and playbin play a demo song to its end, and nothing of
# GStreamer's reaches the terminal.
# Usage: scripts/ci.d/70-gst.sh [BUILD_DIR]   (default build, the native build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "gst: $*" >&2; exit 1; }
unset GST_DEBUG GST_PLUGIN_PATH
export GST_REGISTRY=$tmp/registry.bin

cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
plugin=$build/gst/libgstvmus.so
[[ -f $plugin ]] || fail "the plug-in was not built: GStreamer's development files are missing"
ctest --test-dir "$build" -L gst --output-on-failure -j"$(nproc)" >"$tmp/ctest.log" 2>&1 ||
  { cat "$tmp/ctest.log"; fail "the plug-in's tests failed"; }
echo "gst: $(grep -o '[0-9]*% tests passed.*' "$tmp/ctest.log")"

# Self-contained: libvmus linked in, only the plug-in's descriptor exported.
! readelf -d "$plugin" | grep -q 'NEEDED.*libvmus' || fail "the plug-in needs libvmus.so"
others=$(nm -D --defined-only "$plugin" | awk '{print $NF}' | grep -v '^gst_plugin_vmus_' || true)
[[ -z "$others" ]] || fail "the plug-in exports more than its descriptor: $others"

song=$PWD/$build/songs/march.vmus
# plays DIR: with GST_PLUGIN_PATH=DIR, the plug-in in DIR is listed, not
# blacklisted, and plays the song to its end through gst-play-1.0 and playbin.
plays() {
  local dir=$1 out
  rm -f "$GST_REGISTRY"
  out=$(GST_PLUGIN_PATH=$dir gst-inspect-1.0 vmus 2>&1) || fail "gst-inspect-1.0 vmus with $dir: $out"
  grep -q "Filename  *$dir/libgstvmus.so" <<<"$out" || fail "gst-inspect-1.0 found another plug-in: $out"
  # One of the licence names GStreamer knows ("MIT" alone it calls unknown).
  grep -q "License  *MIT/X11$" <<<"$out" || fail "gst-inspect-1.0 does not show the licence MIT/X11: $out"
  ! GST_PLUGIN_PATH=$dir gst-inspect-1.0 -b 2>&1 | grep -q libgstvmus || fail "$dir/libgstvmus.so is blacklisted"
  out=$(GST_PLUGIN_PATH=$dir gst-play-1.0 --no-interactive --audiosink=fakesink "$song" 2>&1) ||
    fail "gst-play-1.0 from $dir: $out"
  grep -q "Reached end of play list" <<<"$out" || fail "gst-play-1.0 from $dir did not reach the end: $out"
  out=$(GST_PLUGIN_PATH=$dir gst-launch-1.0 playbin "uri=file://$song" audio-sink="fakesink sync=false" \
    video-sink=fakesink 2>&1) || fail "playbin from $dir: $out"
  grep -q "Got EOS from element" <<<"$out" || fail "playbin from $dir: no EOS: $out"
  ! grep -Eq "WARNING|CRITICAL|ERROR" <<<"$out" || fail "playbin from $dir: $out"
  echo "gst: from $dir: listed, gst-play-1.0 and playbin play march to its end"
}
plays "$PWD/$build/gst"

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -f $prefix/lib/gstreamer-1.0/libgstvmus.so ]] || fail "cmake --install put no lib/gstreamer-1.0/libgstvmus.so"
plays "$prefix/lib/gstreamer-1.0"

deb=$(scripts/package.sh "$build-deb" | grep "/gstreamer1.0-vmus_")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
gst_dir=$(pkg-config --variable=pluginsdir gstreamer-1.0)
[[ $gst_dir == /usr/lib/$multiarch/gstreamer-1.0 ]] || fail "GStreamer loads plug-ins from $gst_dir"
dpkg-deb -c "$deb" >"$tmp/deb.txt"
grep -q " \.$gst_dir/libgstvmus.so$" "$tmp/deb.txt" || fail "$(basename "$deb") has no $gst_dir/libgstvmus.so"
dpkg-deb -x "$deb" "$tmp/root"
plays "$tmp/root$gst_dir"
echo "gst: $(basename "$deb") holds $gst_dir/libgstvmus.so"
