// SPDX-License-Identifier: MIT
// Render speed: psg_render per chip and sample for the typical register
// settings, the whole playback cycle of a busy twelve-voice song (ticks and
// mix_render), and a floor loop measured in the same run so that ratios to
// it hold on a loaded machine.
//
//   vmus_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_song.h"
#include "chip/psg.h"
#include "engine/engine.h"

namespace {

// Samples per psg_render call: the console mixdown's largest block.
constexpr int BLOCK = MIX_BUFFER_FRAMES;

int16_t g_samples[PSG_CHANNELS][BLOCK];

// The floor: what any renderer that computes every sample must at least do,
// one multiply, shift and int16 store per channel and sample, in scalar
// code. The area changes from sample to sample so that nothing is hoisted.
#if defined(__clang__)
#define BENCH_SCALAR
#elif defined(__GNUC__)
#define BENCH_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))
#else
#define BENCH_SCALAR
#endif
BENCH_SCALAR void floor_block(int16_t* const out[PSG_CHANNELS], const int32_t amp[PSG_CHANNELS], int32_t& area,
                              int count) {
    int32_t a = area;
#if defined(__clang__)
#pragma clang loop vectorize(disable) interleave(disable)
#endif
    for (int i = 0; i < count; ++i) {
        a = (a + 9973) & 0x7FFF;
        out[0][i] = static_cast<int16_t>((a * amp[0]) >> 15);
        out[1][i] = static_cast<int16_t>((a * amp[1]) >> 15);
        out[2][i] = static_cast<int16_t>((a * amp[2]) >> 15);
    }
    area = a;
}

void BM_Floor(benchmark::State& state) {
    int16_t* out[PSG_CHANNELS] = {g_samples[0], g_samples[1], g_samples[2]};
    const int32_t amp[PSG_CHANNELS] = {32767, 11626, 2067};
    int32_t area = 1;
    for (auto _ : state) {
        floor_block(out, amp, area, BLOCK);
        benchmark::ClobberMemory();
    }
    bench_count_items(state, BLOCK);
}
BENCHMARK(BM_Floor);

// Register settings of one chip: (register, value) pairs after a reset.
struct ChipCase {
    const char* name;
    std::vector<std::pair<int, int>> writes;
};

// Tones at periods 284, 179 and 95 (448 Hz, 711 Hz, 1339 Hz) at levels 15, 12, 10.
const std::vector<std::pair<int, int>> TONES = {{0, 284 & 0xFF}, {1, 284 >> 8}, {2, 179}, {3, 0},
                                                {4, 95}, {5, 0}, {8, 15}, {9, 12}, {10, 10}};

std::vector<std::pair<int, int>> with(std::vector<std::pair<int, int>> base, std::vector<std::pair<int, int>> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const ChipCase CHIP_CASES[] = {
    // Three tones, noise off everywhere: the song engine's usual state.
    {"tone_only", with(TONES, {{7, 0x38}})},
    // Channel A plays noise only (a drum hit), B and C tones.
    {"noise_period_1", with(TONES, {{7, 0x31}, {6, 1}})},
    {"noise_period_8", with(TONES, {{7, 0x31}, {6, 8}})},
    // Channel A follows a repeating envelope, 30 period units (5.2 samples) per step.
    {"envelope", with(TONES, {{7, 0x38}, {8, 0x10}, {11, 30}, {12, 0}, {13, 10}})},
    // Tones on, every level 0: a chip whose voices are all silent.
    {"silent", {{7, 0x38}, {0, 284 & 0xFF}, {1, 284 >> 8}, {2, 179}, {4, 95}}},
};

void BM_PsgRender(benchmark::State& state, const ChipCase* k) {
    PsgChip chip;
    psg_init(chip, MIX_CLOCK_HZ, MIX_RATE_HZ);
    psg_reset(chip);
    for (const auto& w : k->writes) psg_write(chip, static_cast<unsigned>(w.first), w.second);
    int16_t* out[PSG_CHANNELS] = {g_samples[0], g_samples[1], g_samples[2]};
    for (auto _ : state) {
        psg_render(chip, out, BLOCK);
        benchmark::ClobberMemory();
    }
    bench_count_items(state, BLOCK);
}

// The console player's cycle: one tick, then mix_render of the tick's frames,
// at rate_hz. Items are output frames; the song starts again when it ends.
void play_cycle(benchmark::State& state, const std::vector<uint8_t>& song, int32_t rate_hz = MIX_RATE_HZ) {
    auto e = std::make_unique<Engine>();
    mix_init_rate(*e, rate_hz);
    if (song_load_memory(*e, song.data(), song.size()) != 0) {
        state.SkipWithError("song does not load");
        return;
    }
    StereoFrame out[MIX_BUFFER_FRAMES];
    double elapsed = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (!seq_tick(*e, 0, &elapsed)) {
            state.PauseTiming();
            song_load_memory(*e, song.data(), song.size());
            state.ResumeTiming();
            continue;
        }
        const int n = seq_tick_frames(*e);
        frames += mix_render_pieces(*e, out, n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(frames);
    state.counters[BENCH_TIME_PER_ITEM] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(frames) / rate_hz, benchmark::Counter::kIsRate);
}

const SongBuilder& busy_song() {
    static const SongBuilder song = bench_busy_song(300.0);
    return song;
}

void BM_SongCycle(benchmark::State& state) { play_cycle(state, busy_song().bytes); }
BENCHMARK(BM_SongCycle);

// The same cycle at other output rates: the argument is the rate in Hz.
// Items are frames at that rate (the summary's real-time column counts 44100
// a second; the cost per second of audio is printed at the end).
constexpr int32_t BENCH_RATES_HZ[] = {44100, 48000, 96000, 192000};
void BM_SongCycleRate(benchmark::State& state) {
    play_cycle(state, busy_song().bytes, static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_SongCycleRate)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000);

// The same song with only the mixdown timed, the tick before each call
// outside the measured time: mix_render (the four chips rendered and
// folded), or the four chips' psg_render alone, into the same buffers.
void song_mixdown(benchmark::State& state, bool fold) {
    const auto& song = busy_song().bytes;
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    song_load_memory(*e, song.data(), song.size());
    StereoFrame out[MIX_BUFFER_FRAMES];
    double elapsed = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (!seq_tick(*e, 0, &elapsed)) {
            song_load_memory(*e, song.data(), song.size());
            seq_tick(*e, 0, &elapsed);
        }
        const int n = seq_tick_frames(*e);
        const auto start = std::chrono::steady_clock::now();
        if (fold) {
            frames += mix_render_pieces(*e, out, n);
        } else {
            for (int done = 0; done < n; done += MIX_BUFFER_FRAMES) {
                const int piece = n - done < MIX_BUFFER_FRAMES ? n - done : MIX_BUFFER_FRAMES;
                for (int k = 0; k < MIX_CHIPS; ++k) psg_render(e->chips[k], e->chip_buffers[k], piece);
            }
            frames += n;
        }
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(frames);
    state.counters[BENCH_TIME_PER_ITEM] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(frames) / MIX_RATE_HZ, benchmark::Counter::kIsRate);
}

void BM_SongMixdown(benchmark::State& state) { song_mixdown(state, true); }
BENCHMARK(BM_SongMixdown)->UseManualTime();
void BM_SongChips(benchmark::State& state) { song_mixdown(state, false); }
BENCHMARK(BM_SongChips)->UseManualTime();

// The fold alone over a full block of the busy song's channel samples:
// mix_fold as built here, and the one-frame-a-step loop.
void fold(benchmark::State& state, void (*fold_fn)(const ChannelBuffers&, StereoFrame*, int)) {
    const auto& song = busy_song().bytes;
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    song_load_memory(*e, song.data(), song.size());
    double elapsed = 0.0;
    for (int t = 0; t < 50; ++t) seq_tick(*e, 0, &elapsed);
    StereoFrame out[MIX_BUFFER_FRAMES];
    mix_render(*e, out, MIX_BUFFER_FRAMES);
    for (auto _ : state) {
        fold_fn(e->buffers, out, MIX_BUFFER_FRAMES);
        benchmark::ClobberMemory();
    }
    bench_count_items(state, MIX_BUFFER_FRAMES);
}

void BM_Fold(benchmark::State& state) { fold(state, mix_fold); }
BENCHMARK(BM_Fold);
void BM_FoldPlain(benchmark::State& state) { fold(state, mix_fold_plain); }
BENCHMARK(BM_FoldPlain);

// A whole song from its load to its end: the ticks alone (the work of the
// plug-in's dry run), the ticks with mix_skip of each tick's frames in the
// mixdown's pieces (a seek over the song), or with mix_render of them
// (rendering and discarding). Items are output frames.
enum class Span { Ticks, Skip, Render };

void song_span(benchmark::State& state, const std::vector<uint8_t>& song, Span how) {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    StereoFrame out[MIX_BUFFER_FRAMES];
    int64_t frames = 0;
    for (auto _ : state) {
        if (song_load_memory(*e, song.data(), song.size()) != 0) {
            state.SkipWithError("song does not load");
            return;
        }
        double elapsed = 0.0;
        while (seq_tick(*e, 0, &elapsed)) {
            const int n = seq_tick_frames(*e);
            frames += n;
            if (how == Span::Render) {
                mix_render_pieces(*e, out, n);
            } else if (how == Span::Skip) {
                int done = 0;
                do {
                    const int piece = n - done < MIX_BUFFER_FRAMES ? n - done : MIX_BUFFER_FRAMES;
                    mix_skip(*e, piece);
                    done += piece;
                } while (done < n);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(frames);
    state.counters[BENCH_TIME_PER_ITEM] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SongTicks(benchmark::State& state) { song_span(state, busy_song().bytes, Span::Ticks); }
BENCHMARK(BM_SongTicks)->Unit(benchmark::kMillisecond);
void BM_SongSkip(benchmark::State& state) { song_span(state, busy_song().bytes, Span::Skip); }
BENCHMARK(BM_SongSkip)->Unit(benchmark::kMillisecond);
void BM_SongRenderDiscard(benchmark::State& state) { song_span(state, busy_song().bytes, Span::Render); }
BENCHMARK(BM_SongRenderDiscard)->Unit(benchmark::kMillisecond);

// The demo songs, when the build has made them.
std::vector<std::pair<std::string, std::vector<uint8_t>>> g_demo_songs;

void register_demo_songs() {
#ifdef VMUS_BENCH_SONGS_DIR
    g_demo_songs = bench_demo_songs(VMUS_BENCH_SONGS_DIR);
    for (const auto& song : g_demo_songs) {
        const std::vector<uint8_t>* bytes = &song.second;
        benchmark::RegisterBenchmark(("BM_SongCycle/" + song.first).c_str(),
                                     [bytes](benchmark::State& state) { play_cycle(state, *bytes); });
        benchmark::RegisterBenchmark(("BM_SongTicks/" + song.first).c_str(),
                                     [bytes](benchmark::State& state) { song_span(state, *bytes, Span::Ticks); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_SongSkip/" + song.first).c_str(),
                                     [bytes](benchmark::State& state) { song_span(state, *bytes, Span::Skip); })
            ->Unit(benchmark::kMillisecond);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    for (const ChipCase& k : CHIP_CASES)
        benchmark::RegisterBenchmark((std::string("BM_PsgRender/") + k.name).c_str(), BM_PsgRender, &k);
    register_demo_songs();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary("BM_Floor");
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    const auto ratio = [&summary](const char* a, const std::string& b) {
        const double x = summary.ns(a), y = summary.ns(b);
        return x > 0 && y > 0 ? x / y : 0.0;
    };
    std::printf("\nbusy song: fold %.3f ns per frame (plain loop %.3f), mixdown %.2f x its chips' render\n",
                summary.ns("BM_Fold"), summary.ns("BM_FoldPlain"), ratio("BM_SongMixdown", "BM_SongChips"));
    std::printf("five minutes of the busy song: ticks %.1f ms, seek (ticks and mix_skip) %.1f ms = %.2f x, "
                "render and discard %.1f ms = %.2f x\n",
                summary.ns("BM_SongTicks") * 300.0 * MIX_RATE_HZ / 1e6,
                summary.ns("BM_SongSkip") * 300.0 * MIX_RATE_HZ / 1e6, ratio("BM_SongSkip", "BM_SongTicks"),
                summary.ns("BM_SongRenderDiscard") * 300.0 * MIX_RATE_HZ / 1e6,
                ratio("BM_SongRenderDiscard", "BM_SongTicks"));
    // Render cost of one second of audio: ns per frame times frames per second.
    const double base_ms = summary.ns("BM_SongCycleRate/44100") * 44100 / 1e6;
    for (int32_t rate : BENCH_RATES_HZ) {
        const double ms = summary.ns("BM_SongCycleRate/" + std::to_string(rate)) * rate / 1e6;
        std::printf("one second of the busy song at %6d Hz: %.3f ms to render = %.2f x the cost at 44100 Hz\n", rate,
                    ms, base_ms > 0 ? ms / base_ms : 0.0);
    }
    for (const auto& song : g_demo_songs) {
        const std::string ticks = "BM_SongTicks/" + song.first, skip = "BM_SongSkip/" + song.first;
        std::printf("five minutes of %s: ticks %.1f ms, seek %.1f ms = %.2f x\n", song.first.c_str(),
                    summary.ns(ticks) * 300.0 * MIX_RATE_HZ / 1e6, summary.ns(skip) * 300.0 * MIX_RATE_HZ / 1e6,
                    ratio(skip.c_str(), ticks));
    }
    std::printf("\ngoals: tone_only <= 2x floor, noise_period_8 <= 4x floor, song cycle >= 5000x real time,\n"
                "fold <= 1.5 ns per frame, mixdown <= 1.5 x chips, seek <= 2 x ticks\n");
    benchmark::Shutdown();
    return 0;
}
