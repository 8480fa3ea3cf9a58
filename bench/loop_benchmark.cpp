// SPDX-License-Identifier: MIT
// The cost of finding a song's loop and silence point: the measuring run (the
// run through a song that counts its output, without rendering) alone and
// with the loop finder riding on it, for the demo songs, a busy five-minute
// song that ends (the finder hashes every tick and finds nothing) and a
// five-minute loop after an intro (found one loop after it starts, while the
// run goes on to the run limit). Also the finder's
// largest memory (its table and snapshots) per song. The finder reads its
// first snapshot from the start record, which the library keeps for its
// rewinds anyway.
//
//   vmus_bench_loop --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_song.h"
#include "engine/engine.h"

namespace {

constexpr double SONG_SECONDS = 300.0;
constexpr int PATTERN_TICKS = 96;  // 16 notes of 4, 5, 7 and 8 ticks
constexpr int PHRASE_PATTERNS = 8;

struct Song {
    std::string name;
    std::vector<uint8_t> bytes;
    int64_t loop_ticks;  // what the song was written with; -1: none, 0: not known
};
std::vector<Song> g_songs;

// Twelve voices, each a phrase of eight calls of its own pattern of random
// notes, the phrase called as often as five minutes need from a top level
// entered through CALL J and closed by RETURN J: one loop of the whole top
// level, every voice's the same length, after a one-note intro.
Song looping_song(double seconds) {
    SongBuilder s(SEQ_VOICES);
    const uint16_t j = s.subroutine();
    s.cmd(SONG_OP_RETURN, j);
    const int phrase_ticks = PATTERN_TICKS * PHRASE_PATTERNS;
    const int phrases = static_cast<int>(seconds / (phrase_ticks * BENCH_TICK_SECONDS)) + 1;
    uint32_t lcg = 4321;
    auto random = [&lcg](int n) {
        lcg = lcg * 1103515245u + 12345u;
        return static_cast<int>((lcg >> 16) % static_cast<uint32_t>(n));
    };
    uint16_t phrase[SEQ_VOICES];
    for (int v = 0; v < SEQ_VOICES; ++v) {
        const uint16_t pattern = s.subroutine();
        static const uint16_t durations[4] = {4, 5, 7, 8};
        for (int k = 0; k < 16; ++k) s.note(static_cast<uint8_t>(48 + random(96)), durations[k & 3]);
        s.cmd(SONG_OP_RETURN, pattern);
        phrase[v] = s.subroutine();
        for (int k = 0; k < PHRASE_PATTERNS; ++k) s.cmd(SONG_OP_CALL, pattern);
        s.cmd(SONG_OP_RETURN, phrase[v]);
    }
    for (int v = 0; v < SEQ_VOICES; ++v) {
        s.voice(v);
        s.cmd(SONG_OP_ATTACK, static_cast<uint16_t>(0x2800 + 0x400 * (v % 4))).cmd(SONG_OP_VOLUME, 0xF000);
        s.cmd(SONG_OP_DECAY, 0x0600).cmd(SONG_OP_SUSTAIN, 0x9000).cmd(SONG_OP_RELEASE, 0x1400).cmd(SONG_OP_GAP, 2);
        s.note(static_cast<uint8_t>(48 + v), 50).cmd(SONG_OP_CALL, j);
        for (int p = 0; p < phrases; ++p) s.cmd(SONG_OP_CALL, phrase[v]);
        s.cmd(SONG_OP_RETURN, j);
    }
    return {"loop_5min", s.bytes, static_cast<int64_t>(phrases) * phrase_ticks};
}

std::unique_ptr<Engine> loaded(const Song& song) {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    if (song_load_memory(*e, song.bytes.data(), song.bytes.size()) != 0) return nullptr;
    return e;
}

// Items are the run's ticks, so that the two benchmarks of a song compare.
void BM_MeasuringRun(benchmark::State& state, const Song* song) {
    auto start = loaded(*song);
    if (!start) return state.SkipWithError("the song does not load");
    auto e = std::make_unique<Engine>();
    SongRun run{};
    for (auto _ : state) {
        *e = *start;
        song_run_bounded(*e, 0, run, nullptr, nullptr);
        benchmark::DoNotOptimize(run.ticks);
    }
    state.counters["ticks"] = run.ticks;
    bench_count_items(state, run.ticks);
}

void BM_MeasuringRunFindingLoop(benchmark::State& state, const Song* song) {
    auto start = loaded(*song);
    if (!start) return state.SkipWithError("the song does not load");
    auto e = std::make_unique<Engine>();
    SongRun run{};
    LoopFinder f{};
    for (auto _ : state) {
        *e = *start;
        loop_find_run(*e, run, f, 0, start.get());  // the start read in place, as the library's measure does
        benchmark::DoNotOptimize(f.loop_ticks);
    }
    if (song->loop_ticks != 0 && f.loop_ticks != song->loop_ticks)
        return state.SkipWithError("not the loop the song was written with");
    // The finder's largest memory, from one more run watched tick by tick.
    *e = *start;
    loop_find_start(f, *e, start.get());
    size_t peak = 0;
    uint32_t ticks = 0;
    for (int going = 1; !f.finished && song_run_within_bounds(*e, ticks, 0.0);) {
        going = seq_tick(*e, 0, nullptr);
        ++ticks;
        size_t bytes = f.capacity * sizeof(uint64_t) + (f.filter ? f.capacity / 16 * sizeof(uint64_t) : 0);
        for (const Engine* copy : f.snapshots) bytes += copy ? sizeof(Engine) : 0;
        bytes += f.scratch ? sizeof(Engine) : 0;
        if (bytes > peak) peak = bytes;
        loop_find_tick(f, *e, going);
    }
    loop_find_free(f);
    state.counters["ticks"] = run.ticks;
    state.counters["loop_start"] = static_cast<double>(f.loop_start);
    state.counters["loop_ticks"] = static_cast<double>(f.loop_ticks);
    state.counters["silent_tick"] = static_cast<double>(f.silent_tick);
    state.counters["peak_KiB"] = static_cast<double>(peak) / 1024.0;
    bench_count_items(state, run.ticks);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_songs.push_back({"busy_5min", bench_busy_song(SONG_SECONDS).bytes, -1});
    g_songs.push_back(looping_song(SONG_SECONDS));
#ifdef VMUS_BENCH_SONGS_DIR
    for (auto& demo : bench_demo_songs(VMUS_BENCH_SONGS_DIR)) g_songs.push_back({demo.first, demo.second, 0});
#endif
    for (const Song& song : g_songs) {
        const Song* p = &song;
        benchmark::RegisterBenchmark(("BM_MeasuringRun/" + song.name).c_str(),
                                     [p](benchmark::State& state) { BM_MeasuringRun(state, p); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_MeasuringRunFindingLoop/" + song.name).c_str(),
                                     [p](benchmark::State& state) { BM_MeasuringRunFindingLoop(state, p); })
            ->Unit(benchmark::kMillisecond);
    }
    BenchSummary summary("");
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    std::printf("\nfinding the loop, cost against the measuring run (goal: at most 1.5 x):\n");
    for (const Song& song : g_songs) {
        const double plain = summary.ns("BM_MeasuringRun/" + song.name);
        const double finding = summary.ns("BM_MeasuringRunFindingLoop/" + song.name);
        if (plain > 0 && finding > 0) std::printf("%-24s %8.2f x\n", song.name.c_str(), finding / plain);
    }
    benchmark::Shutdown();
    return 0;
}
