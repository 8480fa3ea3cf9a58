#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Release in build-bench (or $VMUS_BENCH_DIR) and runs the benchmarks:
# psg_render per chip against the floor loop, the console playback cycle of a
# busy song, the plug-in's dry run, and the library's render and seek against
# the engine's (vmus_bench_api), the loop finder against the measuring run
# (vmus_bench_loop), and vmusplay's render path: 16-bit and float samples and
# the loudness pass (vmus_bench_render). Extra arguments go to every program,
# e.g. scripts/bench.sh --benchmark_repetitions=9.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VMUS_BENCH_DIR:-build-bench}
jobs=$(nproc)
(( jobs > 8 )) && jobs=8
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVMUS_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$dir" -j"$jobs" --target vmus_bench vmus_bench_plugin vmus_bench_api vmus_bench_loop vmus_bench_render
# The demo songs join the song benchmarks when the song tool is built.
cmake --build "$dir" -j"$jobs" --target vmus_songs >/dev/null 2>&1 || true
args=("$@")
(( ${#args[@]} )) || args=(--benchmark_repetitions=7 --benchmark_report_aggregates_only=true)
"$dir/bench/vmus_bench" "${args[@]}"
"$dir/bench/vmus_bench_plugin" "${args[@]}"
"$dir/bench/vmus_bench_api" "${args[@]}"
"$dir/bench/vmus_bench_loop" "${args[@]}"
if [[ -x "$dir/bench/vmus_bench_render" ]]; then "$dir/bench/vmus_bench_render" "${args[@]}"; fi
