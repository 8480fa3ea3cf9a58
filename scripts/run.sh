#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds vmusplay, the demo songs and the rest of what `cmake --install` takes
# (vmustool, libvmus), then plays one demo song through the default audio
# output. Installs the Debian packages that needs first (scripts/deps.sh core
# console), not those of the other tests.
# Usage: scripts/run.sh [DEMO]   (a song of songs/: drift, march or waltz; default march)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
demos=$(for f in songs/*.vmt; do f=${f#songs/}; printf '%s ' "${f%.vmt}"; done)
want=${1:-march}
case $want in
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
if (( $# > 1 )); then
  echo "run.sh: one demo song at most; the demos are: ${demos% }" >&2
  exit 2
fi
if [[ ! -f songs/$want.vmt ]]; then
  echo "run.sh: there is no demo song '$want'; the demos are: ${demos% }" >&2
  exit 2
fi

scripts/deps.sh core console || exit 1
build=${VMUS_BUILD_DIR:-build}
echo "Building vmusplay, vmustool, libvmus and the demo songs in $build/ ..." >&2
cmake -S . -B "$build" >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" --target vmusplay vmus_songs vmus_installable >/dev/null || {
  echo "The build failed; run: cmake --build $build  to see why." >&2
  exit 1
}
song=$build/songs/$want.vmus
if [[ ! -f $song ]]; then
  echo "The demo song $song was not built." >&2
  exit 1
fi

echo "Playing $song  (Space pauses, n skips, q or Escape stops)" >&2
"$build/console/vmusplay" "$song"
status=$?
if [[ $status == 1 ]]; then
  # Absolute paths, so that the commands work from any directory.
  player=$(printf %q "$(cd "$build/console" && pwd)/vmusplay")
  abs_song=$(printf %q "$(cd "$(dirname "$song")" && pwd)/$(basename "$song")")
  cat >&2 <<MSG

vmusplay could not open an audio output (the line above says why): this
machine seems to have no sound card, or no sound server that lets us use it.
You can still listen elsewhere: render the song into a WAV file with
  $player -q $abs_song $want.wav
(or see what it is with: $player --info $abs_song).
MSG
fi
exit $status
