// SPDX-License-Identifier: MIT
// The plug-in's song load with its dry run: the whole song run through the
// tick driver without rendering, to measure its length. Built against the
// plug-in's engine; the yield between ticks is left out (null), so the time
// is the ticks' own CPU time.
//
//   vmus_bench_plugin --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_song.h"
#include "engine/engine.h"

namespace {

constexpr double SONG_SECONDS = 300.0;

const SongBuilder& busy_song() {
    static const SongBuilder song = bench_busy_song(SONG_SECONDS);
    return song;
}

// One iteration loads the song: clear, copy, dry run, rewind and title.
// Items are the song's output frames (its measured length at 44100 Hz), so
// that songs of any length compare: 300 * 44100 items make five minutes.
void dry_run(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    int length_ms = 0;
    for (auto _ : state) {
        song_load_memory(*e, bytes.data(), bytes.size());
        length_ms = song_length_ms(*e);
        benchmark::DoNotOptimize(length_ms);
    }
    state.counters["song_s"] = length_ms / 1000;
    if (length_ms < 1000) {
        state.SkipWithError("song shorter than a second");
        return;
    }
    bench_count_items(state, static_cast<int64_t>(length_ms / 1000) * MIX_RATE_HZ);
}

void BM_DryRun(benchmark::State& state) { dry_run(state, busy_song().bytes); }
BENCHMARK(BM_DryRun)->Unit(benchmark::kMillisecond);

std::vector<std::pair<std::string, std::vector<uint8_t>>> g_demo_songs;

// The plug-in's playback cycle for comparison: a tick, then its frames mixed.
void BM_PluginSongCycle(benchmark::State& state) {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    const auto& bytes = busy_song().bytes;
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
#ifdef VMUS_BENCH_SONGS_DIR
    g_demo_songs = bench_demo_songs(VMUS_BENCH_SONGS_DIR);
    for (const auto& song : g_demo_songs) {
        const std::vector<uint8_t>* bytes = &song.second;
        benchmark::RegisterBenchmark(("BM_DryRun/" + song.first).c_str(),
                                     [bytes](benchmark::State& state) { dry_run(state, *bytes); })
            ->Unit(benchmark::kMillisecond);
    }
#endif
    BenchSummary summary("");
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    std::printf("\ndry run, ms of CPU per five minutes of song (goal: under 20 ms):\n");
    const std::string names[] = {"BM_DryRun"};
    std::vector<std::string> all(std::begin(names), std::end(names));
    for (const auto& song : g_demo_songs) all.push_back("BM_DryRun/" + song.first);
    for (const std::string& name : all) {
        const double ns_per_frame = summary.ns(name);
        if (ns_per_frame > 0) std::printf("%-40s %8.2f ms\n", name.c_str(), ns_per_frame * 300.0 * MIX_RATE_HZ / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
