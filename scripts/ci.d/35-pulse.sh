#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vmusplay in real time through a PulseAudio sound server the test starts
# itself (its own runtime directory and socket, a null sink, ALSA pointed at
# it): the recorded stream holds the played frames byte for byte; a pause is
# heard within tens of milliseconds and the song goes on from where it
# stopped; Home is heard at once; stalls (SIGSTOP) a little shorter than the default buffer leave no
# gap and nothing on standard error, while --buffer 50 does give a gap and the
# player's one line about it, naming the stop; suspends (SIGTSTP, as Ctrl-Z
# sends, then SIGCONT) with --buffer 50 are no busy machine: nothing is said. Timings are printed. About half a minute.
# Usage: scripts/ci.d/35-pulse.sh [PLAYER]   (default: build/console/vmusplay)
set -euo pipefail
cd "$(dirname "$0")/../.."
player=${1:-${VMUSPLAY:-build/console/vmusplay}}
if [[ ! -x $player ]]; then
  cmake -S . -B build >/dev/null && cmake --build build -j"$(nproc)" --target vmusplay >/dev/null
fi
for tool in pulseaudio parec pactl tmux; do
  command -v "$tool" >/dev/null ||
    { echo "pulse: $tool is missing (scripts/deps.sh installs scripts/packages/pulse.txt)"; exit 1; }
done
exec timeout 300 python3 tests/pulse/pulse_play_test.py "$player"
