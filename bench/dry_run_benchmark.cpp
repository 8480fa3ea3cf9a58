// The plug-in's song load with its dry run: the whole song run through the
// tick driver without rendering, to measure its length. Built against the
// plug-in's engine; the yield between ticks is left out (null), so the time
// is the ticks' own CPU time.
//
//   vmus_bench_plugin --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "bench/bench_report.h"
#include "bench/bench_song.h"
#include "engine/engine.h"

namespace {

constexpr double SONG_SECONDS = 300.0;
int g_length_s = 0;  // whole seconds measured by the last dry run

const BenchSong& busy_song() {
    static const BenchSong song(SONG_SECONDS);
    return song;
}

// One iteration loads the five-minute song: clear, copy, dry run, rewind and
// title. Items are the song's output frames, so the time per item compares
// with playing it.
void BM_DryRun5Minutes(benchmark::State& state) {
    song_dry_run_yield = nullptr;
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    const auto& bytes = busy_song().bytes();
    int length_ms = 0;
    for (auto _ : state) {
        song_load_memory(*e, bytes.data(), bytes.size());
        length_ms = song_length_ms(*e);
        benchmark::DoNotOptimize(length_ms);
    }
    g_length_s = length_ms / 1000;
    state.counters["song_s"] = g_length_s;
    bench_count_items(state, static_cast<int64_t>(length_ms / 1000) * MIX_RATE_HZ);
}
BENCHMARK(BM_DryRun5Minutes)->Unit(benchmark::kMillisecond);

// The plug-in's playback cycle for comparison: a tick, then its frames mixed.
void BM_PluginSongCycle(benchmark::State& state) {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    const auto& bytes = busy_song().bytes();
    song_load_memory(*e, bytes.data(), bytes.size());
    StereoFrame out[MIX_BUFFER_FRAMES];
    double elapsed = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (!seq_tick(*e, 0, &elapsed)) {
            state.PauseTiming();
            song_reset(*e);
            state.ResumeTiming();
            continue;
        }
        frames += mix_render_pieces(*e, out, seq_tick_frames(*e));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(frames);
    state.counters[BENCH_TIME_PER_ITEM] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PluginSongCycle);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary("");
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    const double ns_per_frame = summary.ns("BM_DryRun5Minutes");
    if (ns_per_frame > 0)
        std::printf("\ndry run of a %d s song: %.2f ms CPU (goal: under 20 ms)\n", g_length_s,
                    ns_per_frame * g_length_s * MIX_RATE_HZ / 1e6);
    benchmark::Shutdown();
    return 0;
}
