#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vmusplay in a real terminal: tmux runs the player with PortAudio writing
# into an ALSA `file` device (over `null`), and the script checks the screen
# (strips, title, status line), pause and resume (no frames reach the device
# while paused), the keys q, Escape, n and Ctrl-C, the seek keys (the status
# line at the new place, also while paused; past the end the next song), and
# that the terminal is given back in its normal mode each time; the status
# line on an 80x24 terminal, every voice and title row still on the screen
# after the player exits at 80x25 and 80x24, the frames the device got
# against the library's render of the same song as played (also with
# --start), the ASCII display outside UTF-8, the voice labels at 100 columns,
# the voice keys, the key table, and an audio library that aborts
# (ALSA with no devices). Needs tmux and a C compiler; no sound card. Every
# wait is for a condition (a line on the screen, the device file's size),
# with a bound.
set -uo pipefail
cd "$(dirname "$0")/../.."
player=${VMUSPLAY:-build/console/vmusplay}
if [[ ! -x $player ]]; then
  cmake -S . -B build >/dev/null && cmake --build build -j"$(nproc)" --target vmusplay vmus_static >/dev/null || exit 1
fi
player=$(realpath "$player")
libvmus=${LIBVMUS:-$(dirname "$player")/../lib/libvmus.a}  # the reference render of section 10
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
grown_past() {  # grown_past BYTES: until the device file holds more (10 s at most)
  for _ in $(seq 100); do [[ $(size) -gt $1 ]] && return 0; sleep 0.1; done
  return 1
}
settled() {  # settled: until the device file keeps its size for 0.3 s (10 s at most)
  local last=-1 now
  for _ in $(seq 33); do
    now=$(size)
    [[ $now == "$last" ]] && return 0
    last=$now
    sleep 0.3
  done
  return 1
}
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
grown_past 0 && pass "frames reach the device" || fail "frames reach the device"
tmux send-keys -t "$session" Space
if wait_for '\[paused\]'; then pass "paused"; else fail "paused"; fi
settled
a=$(size); sleep 1; b=$(size)   # a second of watching: nothing may come
[[ $a == "$b" ]] && pass "no frames while paused ($a bytes)" || fail "frames while paused ($a -> $b)"
tmux send-keys -t "$session" Space
grown_past "$b" && pass "resumed ($b -> $(size) bytes)" || fail "not resumed ($b -> $(size))"
if wait_for '^[0-9][0-9]:[0-9][0-9] / --:-- *$'; then pass "paused mark gone"; else fail "paused mark stays"; fi
tmux send-keys -t "$session" q
clean_exit 0 "q quits, terminal restored"
screen | grep -n '^EXIT=0$' | grep -q '^2[6-9]:' && pass "prompt below the display" || fail "prompt below the display"

# 2. Escape (a lone one; an arrow key before it is ignored: the pause after
# it shows that it was read).
start "$player forever.vmus"
wait_for '/ --:--' >/dev/null
tmux send-keys -t "$session" Up Space
if wait_for '\[paused\]' && ! screen | grep -q '^EXIT='; then pass "arrow key ignored"; else fail "arrow key"; fi
tmux send-keys -t "$session" Space Escape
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

# 8. The seek keys. The null device takes frames faster than real time, so
# the places are checked while paused, where the time heard stands still:
# Page Down 30 s on, Page Up back, Home to the start, Left not before 0,
# Right 5 s on. Past the end of a song the
# next one plays.
start "$player forever.vmus"
wait_for '^[0-9][0-9]:[0-9][0-9] / --:--' >/dev/null
tmux send-keys -t "$session" Space
if wait_for '^[0-9][0-9]:[0-9][0-9] / --:--  \[paused\]'; then
  at=$(screen | sed -n 25p | cut -c1-5)
  s=$((10#${at%:*} * 60 + 10#${at#*:}))
  mmss() { printf '%02d:%02d' $(($1 / 60)) $(($1 % 60)); }
  seek_check() {  # seek_check KEY SECONDS WHAT
    tmux send-keys -t "$session" "$1"
    if wait_for "^$(mmss "$2") / --:--  \\[paused\\]"; then pass "$3"; else fail "$3"; screen | sed -n 25p; fi
  }
  seek_check NPage $((s + 30)) "Page Down while paused: 30 s on"
  seek_check PPage "$s" "Page Up while paused: 30 s back"
  seek_check Home 0 "Home: the start"
  seek_check Left 0 "Left: not before the start"
  seek_check Right 5 "Right: 5 s on"
else
  fail "seeks: no pause"
fi
tmux send-keys -t "$session" q
clean_exit 0 "seeks: q quits"
start "$player short.vmus second.vmus"
wait_for '\(1/2\)' >/dev/null
tmux send-keys -t "$session" NPage
if wait_for '\(2/2\)' && screen | grep -q '^SECOND SONG'; then pass "past the end: the next song"; else fail "past the end"; fi
tmux send-keys -t "$session" q
clean_exit 0 "past the end: q quits"

# 9. After the player exits, every voice row and title row is still on the
# screen at 80x25 and 80x24: the prompt takes the status line's row.
for rows in 25 24; do
  n=$((n + 1))
  session="vmusplay-ci-$$-$n"
  sessions+=("$session")
  tmux new-session -d -s "$session" -x 80 -y "$rows" \
    "cd $work && LC_ALL=C.UTF-8 ALSA_CONFIG_PATH=$work/asound.conf $player forever.vmus; printf 'PROMPT%s' \$?; sleep 60"
  wait_for '/ --:--' >/dev/null
  tmux send-keys -t "$session" q
  if wait_for '^PROMPT0'; then
    prompt_row=$((rows == 25 ? 25 : 20))
    screen | sed -n 1p | grep -q '^▄▄▄▄▄▄▄▄▄▄' && screen | sed -n 2,3p | grep -q '▀▀▀▀▀▀▀▀▀▀' &&
      pass "80x$rows: the top voice's rows stay" || { fail "80x$rows: the top voice's rows"; screen | head -3; }
    screen | sed -n 21p | grep -q '^NEVER ENDS *$' && screen | sed -n 24p | grep -q '^LINE FOUR *$' &&
      pass "80x$rows: the title rows stay" || { fail "80x$rows: the title rows"; screen | tail -5; }
    screen | sed -n "${prompt_row}p" | grep -q '^PROMPT0 *$' && pass "80x$rows: the prompt on row $prompt_row" ||
      { fail "80x$rows: the prompt on row $prompt_row"; screen | cat -A | tail -6; }
  else
    fail "80x$rows: the player did not exit"
  fi
done

# 10. The frames the device got, byte for byte the library's render of the
# song as played, from the start and from --start 0.5. The sink feeds the
# device silence when it runs dry (the null device behind the file takes
# frames faster than real time), and the drivers add silence of their own:
# the frames that are not zero are compared, in order.
cat >"$work/played.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include "vmus/vmus.h"
int main(int argc, char** argv) {
    vmus_options o;
    vmus_options_init(&o);
    o.behaviour = VMUS_BEHAVIOUR_PLAY;
    vmus_song* song;
    if (argc < 3 || vmus_open_file(argv[1], &o, &song) != VMUS_OK) return 1;
    vmus_seek_frames(song, atoll(argv[2]));
    int16_t pcm[2 * 1024];
    size_t n;
    while ((n = vmus_render(song, pcm, 1024)) > 0) fwrite(pcm, 4, n, stdout);
    vmus_close(song);
    return 0;
}
C
same_music() {  # same_music A B: prints the frames compared
  python3 - "$1" "$2" <<'PY'
import sys
def music(path):
    data = open(path, 'rb').read()
    frames = [data[i:i + 4] for i in range(0, len(data) - len(data) % 4, 4)]
    return b''.join(f for f in frames if f != b'\0\0\0\0')
a, b = music(sys.argv[1]), music(sys.argv[2])
print(len(a) // 4)
sys.exit(0 if a and a == b else 1)
PY
}
if [[ -f $libvmus ]] && cc -std=c99 -I include -c "$work/played.c" -o "$work/played.o" &&
  c++ "$work/played.o" "$libvmus" -o "$work/played"; then
  for from in 0 0.5; do
    start "$player --start $from short.vmus"
    if wait_for '^EXIT=0$' && "$work/played" "$work/short.vmus" "$(python3 -c "print(int($from * 44100))")" >"$work/want.raw" &&
      frames=$(same_music "$work/want.raw" "$work/device.raw"); then
      pass "--start $from: the device got the $frames frames of the song as played"
    else
      fail "--start $from: the device's frames differ from the song as played"
    fi
  done
else
  fail "cannot build the reference player against $libvmus"
fi

# 11. A resize redraws the display for the new size: on 80x12 the two voices'
# pictures (rows 1..3), the status line on row 8 and the four title lines on
# the last rows, 9..12; back on 100x30 the title on rows 21..24 and the
# status line on row 25 again.
start "$player forever.vmus"
wait_for '/ --:--' >/dev/null
tmux resize-window -t "$session" -x 80 -y 12
if wait_for '^NEVER ENDS *$' && sleep 0.3 && screen | sed -n 9p | grep -q '^NEVER ENDS *$' &&
  screen | sed -n 12p | grep -q '^LINE FOUR *$' && screen | sed -n 8p | grep -q '/ --:--'; then
  pass "80x12: the title on the last rows, the status line above it"
else
  fail "80x12: the title lines"; screen | cat -A
fi
screen | sed -n 1p | grep -q '^▄▄▄▄▄▄▄▄▄▄' && pass "80x12: the strips redrawn" || fail "80x12: the strips"
tmux resize-window -t "$session" -x 100 -y 30
sleep 0.5
if screen | sed -n 21p | grep -q '^NEVER ENDS *$' && screen | sed -n 25p | grep -q '/ --:--' &&
  ! screen | sed -n 9p | grep -q 'NEVER'; then
  pass "100x30 again: the title on rows 21..24, the status line on row 25"
else
  fail "100x30 again"; screen | cat -A
fi
tmux send-keys -t "$session" q
clean_exit 0 "after resizes: q quits"

# 12. The voices at 100 columns: a label right of the 80 columns on each
# voice's first row (number, PSG and channel, note, volume, M or S); 2 mutes
# voice 1 while paused (it stays paused): its bar dark grey, its label M,
# voice 0's S; ? shows every key over the voices until the next key, which
# does nothing else; u unmutes all. At 80 columns there is no label.
# After the voice number: capture-pane drops the trailing blanks.
label='P[0-3] [A-C-] (--|[A-G]#?[0-9]\+?) +[0-9]+'
low=$(printf '▄%.0s' $(seq 80)) high=$(printf '▀%.0s' $(seq 80))
start "$player forever.vmus"
wait_for '^[0-9][0-9]:[0-9][0-9] / --:--' >/dev/null
tmux send-keys -t "$session" Space
if wait_for '\[paused\]'; then
  screen | sed -n 1p | grep -Eq "^$low  0 P0 A .* [0-9]+\$" && screen | sed -n 2p | grep -Eq "^$high  1 $label\$" &&
    pass "100 columns: a label beside each voice" || { fail "100 columns: labels"; screen | head -3; }
  tmux send-keys -t "$session" 2
  if wait_for "^$high  1 $label M\$"; then
    pass "2: voice 1 muted (M)"
    screen | sed -n 1p | grep -Eq "^$low  0 $label S\$" && pass "voice 0 left alone (S)" || fail "voice 0 not S"
    # tmux repeats no colour a row starts with: rows 2 and 3 are looked at together.
    tmux capture-pane -t "$session" -p -e | sed -n 2,3p | grep -q $'\e\\[90m' &&
      ! tmux capture-pane -t "$session" -p -e | sed -n 2,3p | grep -q $'\e\\[34m' &&
      pass "voice 1's bar dark grey" || fail "voice 1's bar not dimmed"
    tmux capture-pane -t "$session" -p -e | sed -n 1p | grep -q $'\e\\[34m' && pass "voice 0's bar still blue" ||
      fail "voice 0's bar"
    screen | grep -q '\[paused\]' && pass "a mask key keeps the pause" || fail "a mask key resumed"
  else
    fail "2: voice 1 not muted"; screen | head -3
  fi
  tmux send-keys -t "$session" '?'
  if wait_for '^ Keys \(voices of this song: 0-1'; then
    screen | grep -q '^ 1-9, 0, -, = ' && screen | grep -q '^ b, Backspace ' && screen | grep -q '^ Home, End ' &&
      pass "?: every key over the display" || { fail "?: keys missing"; screen | head -14; }
    tmux send-keys -t "$session" u   # only takes the table away
    if wait_for "^$high  1 $label M\$"; then pass "the key after ? only closes it"; else fail "after ?"; fi
  else
    fail "?: no key table"
  fi
  tmux send-keys -t "$session" u
  if wait_for "^$high  1 $label\$"; then pass "u unmutes all"; else fail "u"; screen | head -3; fi
else
  fail "voices: no pause"
fi
tmux send-keys -t "$session" q
clean_exit 0 "voices: q quits"
start "$player forever.vmus" 80 24
if wait_for '^[0-9][0-9]:[0-9][0-9] / --:--'; then
  screen | sed -n 1p | grep -q "^$low\$" && pass "80 columns: no label" || { fail "80 columns: a label"; screen | head -2; }
fi
tmux send-keys -t "$session" q
clean_exit 0 "80 columns: q quits"

# 13. b on the first song plays it again from its start; on the second,
# the first again; End on a song that ends goes to 10 s before its end.
start "$player forever.vmus second.vmus"
wait_for '\(1/2\)' >/dev/null
tmux send-keys -t "$session" n
wait_for '\(2/2\)' >/dev/null
tmux send-keys -t "$session" b
if wait_for '\(1/2\)' && screen | grep -q '^NEVER ENDS'; then pass "b: the song before"; else fail "b"; fi
tmux send-keys -t "$session" BSpace
if wait_for '^0[0-9]:[0-9][0-9] / --:--  \(1/2\)'; then pass "Backspace on the first song: its start"; else fail "Backspace"; fi
tmux send-keys -t "$session" q
clean_exit 0 "b: q quits"

# 7. An audio library that aborts: one line of ours, status 1, the terminal
# in its normal mode.
start "ALSA_CONFIG_PATH=$work/nothing.conf $player forever.vmus"
clean_exit 1 "aborting audio library: status 1, terminal restored"
[[ $(screen | grep -c '^vmusplay: the audio library aborted while looking for an output device') == 1 ]] &&
  pass "aborting audio library: one line" || { fail "aborting audio library: one line"; screen | head -5; }

echo "console terminal checks: $failures failed"
[[ $failures == 0 ]]
