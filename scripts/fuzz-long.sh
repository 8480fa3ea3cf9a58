#!/usr/bin/env bash
# Fuzzes both song fuzzers (the console and the plug-in engine) under
# AddressSanitizer and UndefinedBehaviorSanitizer. The longer campaign:
#
#   scripts/fuzz-long.sh [SECONDS_PER_JOB [JOBS]]     (default: 480 seconds, 4 jobs)
#
# JOBS processes run at once, alternating between the two fuzzers, so the
# total is SECONDS_PER_JOB x JOBS of fuzzing (32 minutes by default). The seed
# corpus is written by song_fuzz_seeds, with the demo songs of build/songs if
# they were built. Corpora grow in build-fuzz/corpus/{console,plugin} and are
# kept between runs; a crash, time-out or out-of-memory input lands in
# build-fuzz/findings/. Inputs grow up to 66000 bytes, past the largest
# image, so that refused sizes are reached too. Prints each job's last status line (runs, cov, ft)
# and fails when anything was found.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-480}
jobs=${2:-4}
out=build-fuzz
cores=$(nproc)
(( cores > 4 )) && cores=4

CC=clang CXX=clang++ cmake -S . -B "$out" -DVMUS_FUZZ=ON -DVMUS_SANITIZE=ON -DVMUS_BUILD_TESTS=OFF \
  -DVMUS_BUILD_BENCHMARKS=OFF -DVMUS_BUILD_CONSOLE=OFF -DVMUS_BUILD_PLUGIN=OFF -DVMUS_BUILD_TOOLS=OFF \
  >/dev/null || exit 1
cmake --build "$out" -j"$cores" --target song_fuzzer_console song_fuzzer_plugin song_fuzz_seeds >/dev/null ||
  exit 1

rm -rf "$out/seeds" "$out/findings" "$out/logs"
mkdir -p "$out/seeds" "$out/findings" "$out/logs" "$out/corpus/console" "$out/corpus/plugin"
"$out/fuzz/song_fuzz_seeds" "$out/seeds" || exit 1
for song in build/songs/*.vmus; do
  [[ -e "$song" ]] && cp "$song" "$out/seeds/"
done

pids=()
for ((j = 0; j < jobs; j++)); do
  variant=$( ((j % 2 == 0)) && echo console || echo plugin)
  "$out/fuzz/song_fuzzer_$variant" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=66000 \
    -print_final_stats=1 -artifact_prefix="$out/findings/$variant-" \
    "$out/corpus/$variant" "$out/seeds" >"$out/logs/job-$j-$variant.log" 2>&1 &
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
