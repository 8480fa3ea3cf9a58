#!/usr/bin/env bash
# Builds vmusplay and the demo songs, then plays one demo song through the
# default audio output. Installs the Debian packages the build needs first.
# Usage: scripts/run.sh [SONG-NAME]   (a name from songs/, default "march")
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1
build=${VMUS_BUILD_DIR:-build}
echo "Building vmusplay and the demo songs in $build/ ..." >&2
cmake -S . -B "$build" >/dev/null || exit 1
cmake --build "$build" -j"$(nproc)" --target vmusplay vmus_songs >/dev/null || {
  echo "The build failed; run: cmake --build $build  to see why." >&2
  exit 1
}

want=${1:-march}
song="$build/songs/$want.vmus"
if [[ ! -f $song ]]; then
  song=$(ls "$build"/songs/*.vmus 2>/dev/null | head -n 1)
fi
if [[ -z $song ]]; then
  echo "No demo song was built (nothing in $build/songs/)." >&2
  exit 1
fi

echo "Playing $song  (Space pauses, n skips, q or Escape stops)" >&2
"$build/console/vmusplay" "$song"
status=$?
if [[ $status == 1 ]]; then
  cat >&2 <<MSG

vmusplay could not open an audio output (the line above says why): this
machine seems to have no sound card, or no sound server that lets us use it.
You can still listen elsewhere: render the song into a WAV file with
  $build/console/vmusplay $song $(basename "$song" .vmus).wav
(or see what it is with: $build/console/vmusplay --info $song).
MSG
fi
exit $status
