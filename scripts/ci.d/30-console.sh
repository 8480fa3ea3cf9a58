#!/usr/bin/env bash
# vmusplay in a real terminal: tmux runs the player with PortAudio writing
# into an ALSA `file` device (over `null`), and the script checks the screen
# (strips, title, status line), pause and resume (no frames reach the device
# while paused), the keys q, Escape, n and Ctrl-C, and that the terminal is
# given back in its normal mode each time; the status line on an 80x24
# terminal, the ASCII display outside UTF-8, and an audio library that aborts
# (ALSA with no devices). Needs tmux; no sound card.
set -uo pipefail
cd "$(dirname "$0")/../.."
player=${VMUSPLAY:-build/console/vmusplay}
if [[ ! -x $player ]]; then
  cmake -S . -B build >/dev/null && cmake --build build -j"$(nproc)" --target vmusplay >/dev/null || exit 1
fi
player=$(realpath "$player")
work=$(mktemp -d)
sessions=()
cleanup() {
  for s in "${sessions[@]}"; do tmux kill-session -t "$s" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

: >"$work/nothing.conf"   # no devices at all: PortAudio aborts in its device scan
cat >"$work/asound.conf" <<CONF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$work/device.raw"
  format "raw"
}
CONF

# Songs: voice 0 holds notes and then rests for ever (the song never ends)
# or ends; a title follows the last voice's end command.
python3 - "$work" <<'PY'
import struct, sys
d = sys.argv[1]
def song(path, ends, title):
    voices = 2
    body = bytearray(); offs = []
    start = 1 + 2 * voices
    for v in range(voices):
        offs.append(start + len(body))
        body += bytes([195, 0, 0x20, 197, 0, 0xC0])           # attack, volume
        for op in (40 + 30 * v, 68, 120 + 20 * v):
            body += bytes([op, 200, 0])                     # notes of 200 ticks
        if v == voices - 1:
            body += bytes([255, 0, 0]) if ends else bytes([203, 0, 0, 255, 0, 0])
        else:
            body += bytes([203, 0, 0])
    data = bytes([voices]) + b"".join(struct.pack("<H", o) for o in offs) + body + b"\0"
    for line in title:
        data += line.ljust(40).encode()
    open(path, "wb").write(data)
song(d + "/forever.vmus", False, ["NEVER ENDS", "TERMINAL TEST", "", "LINE FOUR"])
song(d + "/second.vmus", False, ["SECOND SONG", "", "", ""])
song(d + "/short.vmus", True, ["SHORT SONG", "", "", ""])
PY

n=0
# start CMD [COLUMNS ROWS]: runs CMD in a fresh tmux session (100x30 unless
# given) in a UTF-8 locale; afterwards the shell prints the exit status and
# the terminal's mode, then waits.
start() {
  n=$((n + 1))
  session="vmusplay-ci-$$-$n"
  sessions+=("$session")
  rm -f "$work/device.raw"
  tmux new-session -d -s "$session" -x "${2:-100}" -y "${3:-30}" \
    "cd $work && LC_ALL=C.UTF-8 ALSA_CONFIG_PATH=$work/asound.conf $1; echo EXIT=\$?; stty -a | tr ' ;' '\n\n' | grep -x -- '-\\?icanon\\|-\\?echo' | tr '\n' ' '; echo; sleep 60"
}
screen() { tmux capture-pane -t "$session" -p; }
wait_for() {  # wait_for REGEX: until the screen shows it (10 s at most)
  for _ in $(seq 100); do screen | grep -Eq -- "$1" && return 0; sleep 0.1; done
  return 1
}
size() { stat -c %s "$work/device.raw" 2>/dev/null || echo 0; }
clean_exit() {  # clean_exit STATUS WHAT
  if wait_for "^EXIT=$1\$" && screen | grep -q '^icanon echo *$'; then pass "$2"; else fail "$2"; screen | tail -8; fi
}

# 1. The display, pause and resume, q.
start "$player forever.vmus"
if wait_for '^[0-9][0-9]:[0-9][0-9] / --:--'; then pass "status line"; else fail "status line"; fi
screen | sed -n 1p | grep -q '▄▄▄▄▄▄▄▄▄▄' && pass "voice 0 strip" || fail "voice 0 strip"
screen | sed -n 2,3p | grep -q '▀▀▀▀▀▀▀▀▀▀' && pass "voice 1 strips" || fail "voice 1 strips"
screen | sed -n 21p | grep -q '^NEVER ENDS *$' && screen | sed -n 22p | grep -q '^TERMINAL TEST *$' &&
  screen | sed -n 24p | grep -q '^LINE FOUR *$' && pass "title lines" || fail "title lines"
tmux capture-pane -t "$session" -p -e | sed -n 1p | grep -q $'\e\\[93m' && pass "yellow marker" || fail "yellow marker"
tmux send-keys -t "$session" x   # ignored
sleep 0.3
[[ $(size) -gt 0 ]] && pass "frames reach the device" || fail "frames reach the device"
tmux send-keys -t "$session" Space
if wait_for '\[paused\]'; then pass "paused"; else fail "paused"; fi
sleep 0.5
a=$(size); sleep 1; b=$(size)
[[ $a == "$b" ]] && pass "no frames while paused ($a bytes)" || fail "frames while paused ($a -> $b)"
tmux send-keys -t "$session" Space
sleep 1
c=$(size)
[[ $c -gt $b ]] && pass "resumed ($b -> $c bytes)" || fail "not resumed ($b -> $c)"
screen | grep -q '\[paused\]' && fail "paused mark stays" || pass "paused mark gone"
tmux send-keys -t "$session" q
clean_exit 0 "q quits, terminal restored"
screen | grep -n '^EXIT=0$' | grep -q '^2[6-9]:' && pass "prompt below the display" || fail "prompt below the display"

# 2. Escape (a lone one; an arrow key before it is ignored).
start "$player forever.vmus"
wait_for '/ --:--' >/dev/null
tmux send-keys -t "$session" Up
sleep 0.3
screen | grep -q '^EXIT=' && fail "arrow key stopped the player" || pass "arrow key ignored"
tmux send-keys -t "$session" Escape
clean_exit 0 "Escape quits"

# 3. Ctrl-C.
start "$player forever.vmus"
wait_for '/ --:--' >/dev/null
tmux send-keys -t "$session" C-c
clean_exit 130 "Ctrl-C stops with status 130, terminal restored"

# 4. Several songs: n skips to the next; a song that ends goes on to the next.
start "$player short.vmus forever.vmus second.vmus"
if wait_for '^SECOND SONG|^NEVER ENDS'; then :; fi
if wait_for '\(2/3\)'; then pass "short song ended, second one plays"; else fail "second song"; fi
tmux send-keys -t "$session" n
if wait_for '\(3/3\)' && screen | grep -q '^SECOND SONG'; then pass "n skips to the next song"; else fail "n"; fi
tmux send-keys -t "$session" Escape
clean_exit 0 "Escape ends the run"

# 5. An 80x24 terminal: the status line sits on row 20 (counted from 1),
# between the pictures and the title, which keeps rows 21 to 24.
start "$player forever.vmus" 80 24
if wait_for '^[0-9][0-9]:[0-9][0-9] / --:--'; then
  screen | sed -n 20p | grep -Eq '^[0-9][0-9]:[0-9][0-9] / --:-- *$' && pass "80x24: status line on row 20" ||
    { fail "80x24: status line on row 20"; screen | cat -A | sed -n 18,24p; }
else
  fail "80x24: no status line"
fi
screen | sed -n 21p | grep -q '^NEVER ENDS *$' && screen | sed -n 24p | grep -q '^LINE FOUR *$' &&
  pass "80x24: title lines" || fail "80x24: title lines"
tmux send-keys -t "$session" q
clean_exit 0 "80x24: q quits"

# 6. A locale that is not UTF-8: the half blocks become ASCII stand-ins and
# no byte above 0x7E reaches the terminal.
start "LC_ALL=C $player forever.vmus"
if wait_for '/ --:--'; then
  screen | sed -n 1p | grep -q '^__________' && pass "C locale: ASCII strips" || fail "C locale: ASCII strips"
  screen | sed -n 1,24p | LC_ALL=C grep -q '[^ -~]' && fail "C locale: bytes above 0x7E" || pass "C locale: ASCII only"
else
  fail "C locale: nothing drawn"
fi
tmux send-keys -t "$session" Escape
clean_exit 0 "C locale: Escape quits"

# 7. An audio library that aborts: one line of ours, status 1, the terminal
# in its normal mode.
start "ALSA_CONFIG_PATH=$work/nothing.conf $player forever.vmus"
clean_exit 1 "aborting audio library: status 1, terminal restored"
[[ $(screen | grep -c '^vmusplay: the audio library aborted while looking for an output device') == 1 ]] &&
  pass "aborting audio library: one line" || { fail "aborting audio library: one line"; screen | head -5; }

echo "console terminal checks: $failures failed"
[[ $failures == 0 ]]
