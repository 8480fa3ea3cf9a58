#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vmusplay.exe under Wine, 32-bit and 64-bit, against the Linux build:
#  1. the console test program: the display and keyboard through the Windows
#     console, read back from the console; the display vmusplay.exe leaves on
#     a console after playing the check song; Ctrl-C and Escape typed on that
#     console stopping vmusplay.exe;
#  2. usage text, "Error loading file" and their exit statuses;
#  3. raw renders of the demo songs and a check song, byte for byte the Linux
#     build's, and the trace lines the same apart from CR LF line ends;
#  4. audio: MME output through Wine's ALSA driver into an ALSA file device
#     carries the same frames as the Linux build's PortAudio output.
# Builds everything first with scripts/build-windows.sh (PortAudio is cached
# in the build directory).
#
#   scripts/ci.d/50-windows-console.sh [BUILD_DIR]      (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${1:-build-win}
[[ "$build" == /* ]] || build="$root/$build"
jobs=${VMUS_JOBS:-8}
failed=0
say() { echo "windows-console: $*"; }
fail() { echo "windows-console: FAIL: $*"; failed=1; }

scripts/deps.sh
scripts/build-windows.sh "$build"

say "native build for comparison in $build/native"
cmake -S . -B "$build/native" -DCMAKE_BUILD_TYPE=Release -DVMUS_BUILD_TESTS=OFF -DVMUS_BUILD_BENCHMARKS=OFF \
  -DVMUS_BUILD_PLUGIN=OFF >/dev/null
cmake --build "$build/native" -j"$jobs" >"$build/native.build.log" 2>&1 ||
  { tail -n 40 "$build/native.build.log"; exit 1; }
native=$build/native/console/vmusplay

export WINEPREFIX=${VMUS_WINEPREFIX:-/tmp/wine-console}
export WINEDEBUG=-all
# A crash ends the program with an error status: Wine's debugger would wait
# for a click on its crash dialog under the null display driver.
export WINEDLLOVERRIDES=winedbg.exe=d
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  say "creating the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
fi
# Wine's null display driver: the console works without a display. Sound
# through Wine's ALSA driver. The prefix's desktop process keeps the driver it
# started with, so the prefix is shut down once after a change.
drivers=$(wine reg query 'HKCU\Software\Wine\Drivers' 2>/dev/null | tr -d '\r' || true)
if ! grep -Eq 'Graphics +REG_SZ +null$' <<<"$drivers" || ! grep -Eq 'Audio +REG_SZ +alsa$' <<<"$drivers"; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
  wineboot -s >/dev/null 2>&1 || true
  wineserver -w
fi

work=$(mktemp -d /tmp/vmus-wincon.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 tests/win/con_check_song.py "$work/check.vmus" "$work/endless.vmus"
songs=("$work/check.vmus")
for s in "$build"/native/songs/*.vmus; do [[ -e $s ]] && songs+=("$s"); done

# The sound device of every player run here: an ALSA file device, which keeps
# every frame written to it in a file, in front of ALSA's null device.
cat >"$work/asound.conf" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$work/played.raw"
  format "raw"
}
EOF
winpath() { echo "Z:${1//\//\\}"; }  # the path of a file here as Wine's drive Z: shows it

# The longest demo song, for the Escape check.
long_song=$(ls -S "$build"/native/songs/*.vmus 2>/dev/null | head -n 1 || true)

declare -A exe=([win32]=$build/dist/win32/vmusplay.exe [win64]=$build/dist/win64/vmusplay.exe)
declare -A test_exe=([win32]=$build/tests/con_win_test-i686.exe [win64]=$build/tests/con_win_test-x86_64.exe)

for w in win32 win64; do
  # 1. console display and keyboard, then the player's display on a console,
  # Ctrl-C while it plays the longest song (status 130),
  # then the longest song with Escape typed first: what reached the sound
  # device must be the song's start only (under a second of it).
  escape_args=()
  [[ -n $long_song ]] && escape_args=("$(winpath "$long_song")" "$(winpath "$work/endless.vmus")")
  rm -f "$work/played.raw"
  if ALSA_CONFIG_PATH=$work/asound.conf timeout 300 wine "${test_exe[$w]}" "$(winpath "${exe[$w]}")" \
      "$(winpath "$work/check.vmus")" "${escape_args[@]}" </dev/null >"$work/con-$w.txt" 2>&1; then
    say "$w: console test passed ($(grep -c '^\[       OK \]' "$work/con-$w.txt") tests)"
  else
    cat "$work/con-$w.txt"
    fail "$w: console test"
  fi
  if [[ -n $long_song ]]; then
    if heard=$(python3 - "$work/played.raw" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
frames = [data[i:i + 4] for i in range(0, len(data) - len(data) % 4, 4)]
nonzero = [i for i, f in enumerate(frames) if f != b'\0\0\0\0']
span = nonzero[-1] - nonzero[0] + 1 if nonzero else 0
print(span)
sys.exit(0 if 0 < span < 44100 else 1)
EOF
    ); then
      say "$w: Escape stopped $(basename "$long_song") after $heard frames"
    else
      fail "$w: after Escape the sound device got ${heard:-no} frames of $(basename "$long_song")"
    fi
  fi

  # 2. usage and load errors
  status=0
  timeout 60 wine "${exe[$w]}" </dev/null >"$work/usage.txt" 2>/dev/null || status=$?
  if [[ $status != 1 ]] || ! grep -q 'vmusplay.exe filename.vmus \[filename.raw\]'$'\r''$' "$work/usage.txt"; then
    fail "$w: no song: status $status, output: $(head -c 200 "$work/usage.txt")"
  fi
  status=0
  timeout 60 wine "${exe[$w]}" "$work/missing.vmus" </dev/null >"$work/missing.txt" 2>/dev/null || status=$?
  if [[ $status != 1 ]] || [[ "$(od -An -c "$work/missing.txt" | tr -s ' ')" != "$(printf 'Error loading file\r\n' | od -An -c | tr -s ' ')" ]]; then
    fail "$w: missing song: status $status, output: $(head -c 200 "$work/missing.txt")"
  else
    say "$w: usage text and \"Error loading file\" with status 1"
  fi

  # 3. raw renders
  for s in "${songs[@]}"; do
    name=$(basename "$s" .vmus)
    "$native" "$s" "$work/$name-linux.raw" >"$work/$name-linux.trace" 2>/dev/null ||
      { fail "$name: the Linux build cannot render it"; continue; }
    status=0
    timeout 300 wine "${exe[$w]}" "$s" "$work/$name-$w.raw" </dev/null >"$work/$name-$w.trace" 2>/dev/null ||
      status=$?
    if [[ $status != 0 ]]; then
      fail "$w: $name: status $status"
    elif ! cmp -s "$work/$name-linux.raw" "$work/$name-$w.raw"; then
      fail "$w: $name: raw render differs from the Linux build's ($(cmp "$work/$name-linux.raw" "$work/$name-$w.raw" 2>&1 | head -n 1))"
    elif ! tr -d '\r' <"$work/$name-$w.trace" | cmp -s - "$work/$name-linux.trace"; then
      fail "$w: $name: trace lines differ from the Linux build's"
    else
      say "$w: $name: raw render identical ($(stat -c %s "$work/$name-$w.raw") bytes)"
    fi
  done
done

# 4. audio: the check song played through the ALSA file device above.
play_to_file() {  # play_to_file OUT COMMAND...: plays the check song, keeps what the device got
  local out=$1
  shift
  rm -f "$work/played.raw"
  ALSA_CONFIG_PATH=$work/asound.conf timeout 120 "$@" "$work/check.vmus" </dev/null >/dev/null 2>&1 || return 1
  [[ -f $work/played.raw ]] && mv "$work/played.raw" "$out"
}
# Compares the frames between the first and the last non-zero frame: the
# drivers add silence of their own before and after the song.
same_frames() {
  python3 - "$1" "$2" <<'EOF'
import sys
def music(path):
    data = open(path, 'rb').read()
    frames = [data[i:i + 4] for i in range(0, len(data) - len(data) % 4, 4)]
    nonzero = [i for i, f in enumerate(frames) if f != b'\0\0\0\0']
    return b''.join(frames[nonzero[0]:nonzero[-1] + 1]) if nonzero else b''
a, b = music(sys.argv[1]), music(sys.argv[2])
print(len(a) // 4)
sys.exit(0 if a and a == b else 1)
EOF
}
if play_to_file "$work/audio-linux.raw" "$native"; then
  for w in win32 win64; do
    if ! play_to_file "$work/audio-$w.raw" wine "${exe[$w]}"; then
      fail "$w: playing to the ALSA file device failed"
    elif frames=$(same_frames "$work/audio-linux.raw" "$work/audio-$w.raw"); then
      say "$w: audio: the $frames frames of the song reached ALSA through MME unchanged"
    else
      fail "$w: audio: the frames that reached ALSA differ from the Linux build's"
    fi
  done
else
  fail "the Linux build cannot play to the ALSA file device"
fi

wineserver -w 2>/dev/null || true
[[ $failed == 0 ]] && say "all checks passed"
exit $failed
