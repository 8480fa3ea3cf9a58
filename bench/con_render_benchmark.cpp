// SPDX-License-Identifier: MIT
// vmusplay's render path per output frame: the library's frames cut into
// pieces as 16-bit samples, the same as float samples (--float and the lossy
// types), with a gain, and the loudness pass (render and meter) that comes
// before a render to a tagged type. Items are output frames at 44100 Hz.
//
//   vmus_bench_render --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_report.h"
#include "bench/bench_song.h"
#include "console/con_render.h"

namespace {

const SongBuilder& song() {
    static const SongBuilder s = bench_busy_song(60.0);
    return s;
}

vmus_song* open_song() {
    vmus_song* h = nullptr;
    vmus_open_memory(song().bytes.data(), song().bytes.size(), nullptr, &h);
    return h;
}

// Pieces of the whole song; the handle is rewound when it ends.
void pieces(benchmark::State& state, int as_float, double gain_db) {
    vmus_song* h = open_song();
    if (!h) {
        state.SkipWithError("song does not load");
        return;
    }
    ConRenderOptions o = {};
    o.range = ConRange{0, -1, 0};
    o.gain_db = gain_db;
    static ConPieceBuffers b;
    uint64_t clipped = 0;
    int64_t frames = 0, at = 0;
    for (auto _ : state) {
        size_t n = con_render_piece(h, o, -1, at, as_float, b, &clipped);
        if (n == 0) {
            vmus_seek_frames(h, 0);
            at = 0;
            n = con_render_piece(h, o, -1, at, as_float, b, &clipped);
        }
        at += static_cast<int64_t>(n);
        frames += static_cast<int64_t>(n);
        benchmark::DoNotOptimize(b.f[0]);
        benchmark::DoNotOptimize(b.pcm[0]);
    }
    vmus_close(h);
    state.SetItemsProcessed(frames);
    state.counters[BENCH_TIME_PER_ITEM] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Pieces16(benchmark::State& state) { pieces(state, 0, 0.0); }
BENCHMARK(BM_Pieces16);
void BM_PiecesFloat(benchmark::State& state) { pieces(state, 1, 0.0); }
BENCHMARK(BM_PiecesFloat);
void BM_PiecesFloatGain(benchmark::State& state) { pieces(state, 1, -3.0); }
BENCHMARK(BM_PiecesFloatGain);

// The loudness pass over the whole song: render and meter (integrated
// loudness and true peak).
void BM_LoudnessPass(benchmark::State& state) {
    int64_t frames = 0;
    for (auto _ : state) {
        vmus_song* h = open_song();
        ConRenderOptions o = {};
        o.range = ConRange{0, -1, 0};
        ConTags t = {};
        if (!h || con_render_loudness(h, o, 0, t, nullptr) != 0) {
            vmus_close(h);
            state.SkipWithError("no loudness meter");
            return;
        }
        frames += vmus_length_frames(h);
        vmus_close(h);
    }
    state.SetItemsProcessed(frames);
    state.counters[BENCH_TIME_PER_ITEM] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoudnessPass)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary("BM_Pieces16");
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    const double base = summary.ns("BM_Pieces16");
    if (base > 0)
        std::printf("\nfloat samples %.2f x the 16-bit render, with a gain %.2f x; the loudness pass %.2f x\n",
                    summary.ns("BM_PiecesFloat") / base, summary.ns("BM_PiecesFloatGain") / base,
                    summary.ns("BM_LoudnessPass") / base);
    std::printf("goals: float <= 1.05 x 16-bit\n");
}
