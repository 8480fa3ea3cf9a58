#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first steps as a new user takes them, in a fresh clone of the
# committed tree: the Quick start's command (scripts/run.sh, on a machine with
# no sound card, so it ends with its advice), the advice's commands run from
# another directory, then the Install section's command exactly as written
# (with HOME in a temporary directory) and the installed programs and library
# in use, the example built with the rpath the README gives. Also: a demo name
# that does not exist is refused.
# Usage: scripts/ci.d/14-quick-start.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "quick-start: $*" >&2; exit 1; }

git clone -q "$PWD" "$tmp/vmus"
mkdir -p "$tmp/home" "$tmp/elsewhere"
section() { sed -n "/^## $1/,/^## /p" README.md; }
# awk reads the whole section: a reader that stops at the first match would
# end the pipe early, and pipefail would take that for a failure.
run_cmd=$(section 'Quick start' | awk '/^    / && !f { sub(/^    /, ""); print; f = 1 }')
install_cmd=$(section 'Install' | awk '/^    cmake --install/ && !f { sub(/^    /, ""); sub(/ *#.*/, ""); print; f = 1 }')
[[ $run_cmd == scripts/run.sh ]] || fail "the Quick start's first command is '$run_cmd', not scripts/run.sh"
[[ -n $install_cmd ]] || fail "no cmake --install command in the README's Install section"

# A demo that is not there: refused with the list of demos, before any build.
if err=$(cd "$tmp/vmus" && scripts/run.sh nosuch 2>&1 >/dev/null); then fail "run.sh nosuch succeeded"; else status=$?; fi
[[ $status == 2 && $err == "run.sh: there is no demo song 'nosuch'; the demos are: drift march waltz" ]] ||
  fail "run.sh nosuch: status $status, said: $err"

# The default device is a sound card that is not there.
echo 'pcm.!default { type hw card 29 }' >"$tmp/nocard.conf"
if (cd "$tmp/vmus" && HOME=$tmp/home ALSA_CONFIG_PATH=$tmp/nocard.conf bash -c "$run_cmd" </dev/null \
  >"$tmp/run.out" 2>"$tmp/run.err"); then
  fail "run.sh played with no sound card"
else
  status=$?
fi
[[ $status == 1 ]] || { cat "$tmp/run.err" >&2; fail "run.sh: status $status, not 1"; }
grep -q 'vmusplay: no audio output device' "$tmp/run.err" || fail "run.sh did not pass on the player's reason"
render=$(grep -m1 '^  /.* -q .*\.wav$' "$tmp/run.err" | sed 's/^  //') ||
  { cat "$tmp/run.err" >&2; fail "run.sh's advice has no render command with -q and absolute paths"; }
info=$(sed -n 's/^(or see what it is with: \(.*\))\.$/\1/p' "$tmp/run.err")
[[ $info == /*' --info '/* ]] || fail "run.sh's advice has no --info command with absolute paths"
(cd "$tmp/elsewhere" && bash -c "$render" >"$tmp/render.out" 2>&1) || fail "the advised render failed: $(cat "$tmp/render.out")"
[[ ! -s $tmp/render.out ]] || fail "the advised render printed: $(head -3 "$tmp/render.out")"
[[ $(head -c 4 "$tmp/elsewhere/march.wav") == RIFF && $(stat -c %s "$tmp/elsewhere/march.wav") -gt 44 ]] ||
  fail "the advised render wrote no WAV in the directory it ran in"
(cd "$tmp/elsewhere" && bash -c "$info" | grep -q '^Voices:') || fail "the advised --info failed"
echo "quick-start: run.sh built and, with no sound card, advised commands that work from another directory"

(cd "$tmp/vmus" && HOME=$tmp/home bash -c "$install_cmd" >"$tmp/install.out" 2>&1) ||
  { cat "$tmp/install.out" >&2; fail "'$install_cmd' failed after the quick start"; }
prefix=$tmp/home/.local
for f in bin/vmusplay bin/vmustool include/vmus/vmus.h lib/libvmus.so lib/libvmus.a lib/pkgconfig/vmus.pc \
  share/man/man1/vmusplay.1; do
  [[ -e $prefix/$f ]] || fail "'$install_cmd' did not install $f"
done
"$prefix/bin/vmusplay" -q "$tmp/vmus/build/songs/march.vmus" "$tmp/installed.wav" >/dev/null
cmp -s "$tmp/installed.wav" "$tmp/elsewhere/march.wav" || fail "the installed vmusplay renders other bytes"
"$prefix/bin/vmustool" info "$tmp/vmus/build/songs/march.vmus" >/dev/null || fail "the installed vmustool failed"

# The example against the library in this non-standard prefix, as the README
# says: with an rpath it runs as it is and takes the prefix's library, without
# one LD_LIBRARY_PATH leads it there.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
gcc examples/vmus2wav.c $(pkg-config --cflags --libs vmus) -Wl,-rpath,"$(pkg-config --variable=libdir vmus)" \
  -o "$tmp/vmus2wav"
out=$(env -u LD_LIBRARY_PATH "$tmp/vmus2wav" "$tmp/vmus/build/songs/march.vmus" "$tmp/example.wav") ||
  fail "the example built with an rpath does not run"
cmp -s "$tmp/example.wav" "$tmp/installed.wav" || fail "the example renders other bytes than vmusplay"
[[ $out =~ ^[^\ ].*[^\ ]:\ [0-9]+\ frames, ]] || fail "the example's title is not trimmed: '$out'"
env -u LD_LIBRARY_PATH ldd "$tmp/vmus2wav" | grep -q "libvmus\.so\.[0-9]* => $prefix/lib/" ||
  fail "the example built with an rpath does not take the prefix's library"
# shellcheck disable=SC2046
gcc examples/vmus2wav.c $(pkg-config --cflags --libs vmus) -o "$tmp/vmus2wav_plain"
LD_LIBRARY_PATH=$prefix/lib ldd "$tmp/vmus2wav_plain" | grep -q "libvmus\.so\.[0-9]* => $prefix/lib/" ||
  fail "the example without an rpath does not take the prefix's library with LD_LIBRARY_PATH"
LD_LIBRARY_PATH=$prefix/lib "$tmp/vmus2wav_plain" "$tmp/vmus/build/songs/march.vmus" "$tmp/x.wav" >/dev/null ||
  fail "the example with LD_LIBRARY_PATH does not run"
echo "quick-start: '$install_cmd' installed into a fresh HOME; the installed programs and library work ($out)"
