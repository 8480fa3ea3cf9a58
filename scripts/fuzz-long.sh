#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the song fuzzers (the console and the plug-in engine), the chip
# renderer's differential fuzzer, the public C API's and the MIDI reader's fuzzers under AddressSanitizer and
# UndefinedBehaviorSanitizer. The longer campaign:
#
#   scripts/fuzz-long.sh [SECONDS_PER_JOB [JOBS [BUILD_DIR]]]   (default: 480 seconds, 4 jobs, build-fuzz)
#
# JOBS processes run at once, taking the targets in turn (song_fuzzer_plugin,
# song_fuzzer_console, psg_fuzzer, vmus_api_fuzzer, midi_fuzzer, song_fuzzer_plugin, ...: the plug-in's
# load, with its dry run, is the slowest), so the total is SECONDS_PER_JOB x
# JOBS of fuzzing (32 minutes by default). The songs' seed corpus is written
# by song_fuzz_seeds, with the demo songs, which the fuzz build assembles too.
# Corpora grow in BUILD_DIR/corpus/TARGET and are kept between runs; a crash,
# time-out or out-of-memory input lands in BUILD_DIR/findings/. Song inputs
# grow up to 66000 bytes, past the largest image, so that refused sizes are
# reached too. Prints each job's last status line (runs, cov, ft) and fails
# when anything was found.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-480}
jobs=${2:-4}
out=${3:-build-fuzz}
cores=$(nproc)
(( cores > 4 )) && cores=4

targets=(song_fuzzer_plugin song_fuzzer_console psg_fuzzer vmus_api_fuzzer midi_fuzzer)
mkdir -p "$out"
# The build's output is shown only when it fails.
if ! { CC=clang CXX=clang++ cmake -S . -B "$out" -DVMUS_FUZZ=ON -DVMUS_SANITIZE=ON -DVMUS_BUILD_TESTS=OFF \
         -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_CONSOLE=OFF -DVMUS_BUILD_PLUGIN=OFF &&
       cmake --build "$out" -j"$cores" --target "${targets[@]}" song_fuzz_seeds vmus_songs; } >"$out/build.log" 2>&1; then
  cat "$out/build.log"
  exit 1
fi

rm -rf "$out/seeds" "$out/findings" "$out/logs"
mkdir -p "$out/seeds" "$out/findings" "$out/logs"
for t in "${targets[@]}"; do mkdir -p "$out/corpus/$t"; done
"$out/fuzz/song_fuzz_seeds" "$out/seeds" || exit 1
cp "$out"/songs/*.vmus "$out/seeds/"
# The API fuzzer's inputs start with four bytes of its own (the behaviour and
# the seed of its calls): its seeds are the songs' behind two such prefixes.
rm -rf "$out/seeds-api" && mkdir -p "$out/seeds-api"
for seed in "$out"/seeds/*; do
  name=$(basename "$seed")
  { printf '\x04\x11\x22\x33'; cat "$seed"; } >"$out/seeds-api/render-$name"
  { printf '\x02\x55\x66\x77'; cat "$seed"; } >"$out/seeds-api/plugin-$name"
done
# MIDI seeds: a small file of two tracks (tempo, a note by running status,
# pitch bend, drums), and the demo songs as vmustool exports them.
rm -rf "$out/seeds-midi" && mkdir -p "$out/seeds-midi"
printf 'MThd\0\0\0\6\0\1\0\2\0\x60MTrk\0\0\0\x0b\0\xff\x51\3\7\xa1\x20\0\xff\x2f\0MTrk\0\0\0\x17\0\x90\x3c\x64\x10\x3c\0\0\xe0\0\x50\0\x99\x24\x64\x08\x89\x24\0\0\xff\x2f\0' \
  >"$out/seeds-midi/small.mid"
for song in "$out"/songs/*.vmus; do
  "$out/tools/vmustool" midi "$song" -o "$out/seeds-midi/$(basename "$song" .vmus).mid" 2>/dev/null
done

pids=()
for ((j = 0; j < jobs; j++)); do
  t=${targets[j % ${#targets[@]}]}
  if [[ $t == psg_fuzzer ]]; then
    extra=(-max_len=2048 "$out/corpus/$t")
  elif [[ $t == midi_fuzzer ]]; then
    extra=(-max_len=65536 "$out/corpus/$t" "$out/seeds-midi")
  elif [[ $t == vmus_api_fuzzer ]]; then
    extra=(-max_len=66004 "$out/corpus/$t" "$out/seeds-api")
  else
    extra=(-max_len=66000 "$out/corpus/$t" "$out/seeds")
  fi
  "$out/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$t-" "${extra[@]}" >"$out/logs/job-$j-$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for log in "$out"/logs/job-*.log; do
  echo "$(basename "$log" .log): $(grep -E '^#[0-9]+' "$log" | tail -1)"
done
if compgen -G "$out/findings/*" >/dev/null; then
  echo "findings (logs in $out/logs):"
  ls -l "$out/findings/"
  failed=1
fi
exit $failed
