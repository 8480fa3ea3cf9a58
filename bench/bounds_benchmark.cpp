// SPDX-License-Identifier: MIT
// Worst-case work of the bounds that keep a hostile song finite:
// - one tick with every voice at SEQ_FETCH_LIMIT (the most commands a tick
//   can fetch), of the most expensive command, NOTE 191;
// - the plug-in's load (the dry run) on songs built to reach each
//   SONG_RUN_LIMIT_* bound, with and without the yield between ticks;
// - the title walk over the whole image;
// - with the plug-in built, IsOurFile on the worst file (tests/hostile_cases.h),
//   with the plug-in's own yield.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/hostile_cases.h"
#if VMUS_BENCH_IN_VELTOR
#include "plugin/plugin.h"
#endif

namespace {

// A song of `voices` voices at tempo `tempo` in which every voice loops for
// ever, fetching `fetches` commands per tick (2..SEQ_FETCH_LIMIT):
// fetches - 2 NOTEs of duration 0, a NOTE of duration 1, then a CALL back to
// the first NOTE, which the next tick fetches first. fetches 1: every voice
// rests on STOP.
SongBuilder looping_song(int voices, int fetches, uint16_t tempo) {
    SongBuilder s(voices);
    const uint16_t head = s.here();
    s.cmd(SONG_OP_TEMPO, static_cast<uint16_t>(tempo * 2)).note(SONG_OP_NOTE_LAST, 1).stop();
    const uint16_t loop = s.subroutine();  // return slots of the CALLs below
    const uint16_t body = s.here();
    if (fetches <= 1) {
        s.stop();
    } else {
        for (int i = 0; i < fetches - 2; ++i) s.note(SONG_OP_NOTE_LAST, 0);
        s.note(SONG_OP_NOTE_LAST, 1);
        s.cmd(SONG_OP_CALL, loop);
    }
    // Voice 0 sets the tempo and plays one tick's NOTE in its first tick,
    // then joins the loop through a CALL in place of the STOP; the rest start
    // in the loop.
    s.voice_at(0, head);
    if (fetches > 1) {
        s.bytes[head + 6] = SONG_OP_CALL;
        s.bytes[head + 7] = static_cast<uint8_t>(loop & 0xFF);
        s.bytes[head + 8] = static_cast<uint8_t>(loop >> 8);
    }
    for (int v = 1; v < voices; ++v) s.voice_at(v, body);
    return s;
}

void bench_yield() { sched_yield(); }

// The dry run's yield between two ticks, alone (the plug-in's POSIX yield).
void BM_Yield(benchmark::State& state) {
    for (auto _ : state) bench_yield();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Yield);

void BM_TickAtFetchLimit(benchmark::State& state) {
    auto e = fresh_engine();
    const SongBuilder song = looping_song(SEQ_VOICES, SEQ_FETCH_LIMIT, DEFAULT_TEMPO);
    e->dry_run_yield = nullptr;
    load(*e, song);  // runs to the fetch bound; rewound after
    double elapsed = 0.0;
    seq_tick(*e, 0, &elapsed);  // voice 0 sets the tempo
    seq_tick(*e, 0, &elapsed);
    const uint64_t before = e->fetched;
    int64_t ticks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(seq_tick(*e, 0, &elapsed));
        ++ticks;
    }
    state.SetItemsProcessed(ticks);
    state.counters["fetches_per_tick"] = static_cast<double>(e->fetched - before) / static_cast<double>(ticks);
    state.counters["stalled"] = e->voices[1].stalled;
}
BENCHMARK(BM_TickAtFetchLimit);

// Arguments: voices, fetches per voice per tick, tempo, yield between ticks (0 or 1).
void BM_DryRun(benchmark::State& state) {
    auto e = fresh_engine();
    const SongBuilder song = looping_song(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                          static_cast<uint16_t>(state.range(2)));
    e->dry_run_yield = state.range(3) ? bench_yield : nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(load(*e, song));
    e->dry_run_yield = nullptr;
    // What stopped it: run the rewound song again and count.
    double seconds = 0.0;
    uint32_t ticks = 0;
    e->fetched = 0;
    song_run_to_end(*e, &seconds, &ticks);
    state.counters["ticks"] = ticks;
    state.counters["fetches"] = static_cast<double>(e->fetched);
    state.counters["song_s"] = seconds;
    state.counters["bounded"] = e->length_bounded;
}
BENCHMARK(BM_DryRun)
    ->ArgNames({"voices", "fetches", "tempo", "yield"})
    ->Args({12, 1, DEFAULT_TEMPO, 0})   // resting on STOP: the tick bound at the default tempo
    ->Args({12, 1, DEFAULT_TEMPO, 1})
    ->Args({12, 1, 32767, 1})           // the longest ticks: the song-time bound
    ->Args({12, 1, 0, 1})               // tempo 0: no song time at all
    ->Args({12, SEQ_FETCH_LIMIT, 0, 0})  // the fetch bound, in few ticks
    ->Args({12, SEQ_FETCH_LIMIT, 0, 1})
    // 16 fetches per tick reach the tick and the fetch bound together, so
    // both the per-tick and the per-fetch cost are paid in full: the worst.
    ->Args({8, 2, 0, 0})
    ->Args({8, 2, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TitleWalk(benchmark::State& state) {
    auto e = fresh_engine();
    // One voice from offset 3 with no end command on any three-byte step:
    // the walk crosses the whole image.
    SongBuilder song(1);
    song.voice_at(0, 3).pad_to(SONG_IMAGE_SIZE);
    for (size_t i = 3; i < song.bytes.size(); ++i) song.bytes[i] = (i % 3 == 0) ? 0 : SONG_OP_DONE;
    e->dry_run_yield = nullptr;
    load(*e, song);
    for (auto _ : state) {
        song_decode_title(*e);
        benchmark::DoNotOptimize(e->title);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TitleWalk);

#if VMUS_BENCH_IN_VELTOR
void BM_IsOurFileWorst(benchmark::State& state) {
    const std::vector<uint8_t> bytes = worst_dry_run();
    const std::string path = "/tmp/vmus_bench_worst_" + std::to_string(getpid()) + ".vmus";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        state.SkipWithError("cannot write the song file");
        if (f) std::fclose(f);
        return;
    }
    std::fclose(f);
    InModule* m = winampGetInModule2();
    m->Init();
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int ours = 0;
    for (auto _ : state) ours = m->IsOurFile(name.data());
    state.counters["ours"] = ours;
    state.counters["length_ms"] = m->GetLength();
    std::remove(path.c_str());
}
BENCHMARK(BM_IsOurFileWorst)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
