// SPDX-License-Identifier: MIT
// The library's cost over the engine's: a render through vmus_render against
// the engine's own render loop (the one vmusplay's raw render runs), for the
// busy twelve-voice song and the demo songs; the same render with muted
// voices, and with each frame's twelve channel samples as well; and a seek
// to five minutes into a five-minute song against the dry run over the same
// span.
//
//   vmus_bench_api --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_song.h"
#include "engine/engine.h"
#include "vmus/vmus.h"

namespace {

constexpr double SONG_SECONDS = 300.0;
constexpr size_t CALL_FRAMES = 4096;  // a typical host's buffer

// The name becomes the suffix of the song's benchmark names, and main builds the same strings
// again to look up their times.
struct Song {
    std::string name;
    std::vector<uint8_t> bytes;
};
// Registered benchmarks keep pointers to these elements, so the vector must not grow or shrink
// once main has begun registering.
std::vector<Song> g_songs;

// Voices muted in BM_ApiRenderMasked: every other one, so that half the
// channels are silenced and half play.
constexpr uint32_t MASK = 0x555;

vmus_song* open(const std::vector<uint8_t>& bytes, int channel_samples = 0) {
    vmus_options o;
    vmus_options_init(&o);
    o.channel_samples = channel_samples;
    vmus_song* s = nullptr;
    if (vmus_open_memory(bytes.data(), bytes.size(), &o, &s) != VMUS_OK) return nullptr;
    return s;
}

// The whole song through the API, in host-sized calls: with mask muted, and
// with the channel samples too when channels is set.
void render_whole(benchmark::State& state, const Song* song, uint32_t mask, bool channels) {
    vmus_song* s = open(song->bytes, channels ? 1 : 0);
    if (!s) {
        state.SkipWithError("the song does not open");
        return;
    }
    vmus_set_muted_voices(s, mask);
    std::vector<int16_t> out(2 * CALL_FRAMES);
    std::vector<int16_t> samples(channels ? VMUS_CHANNEL_SAMPLES * CALL_FRAMES : 0);
    int64_t frames = 0;
    for (auto _ : state) {
        vmus_seek_frames(s, 0);
        size_t n;
        frames = 0;
        if (channels) {
            while ((n = vmus_render_channels(s, out.data(), samples.data(), CALL_FRAMES)) > 0)
                frames += static_cast<int64_t>(n);
        } else {
            while ((n = vmus_render(s, out.data(), CALL_FRAMES)) > 0) frames += static_cast<int64_t>(n);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(samples.data());
    }
    bench_count_items(state, frames);
    vmus_close(s);
}

void BM_ApiRender(benchmark::State& state, const Song* song) { render_whole(state, song, 0, false); }
void BM_ApiRenderMasked(benchmark::State& state, const Song* song) { render_whole(state, song, MASK, false); }
void BM_ApiRenderChannels(benchmark::State& state, const Song* song) { render_whole(state, song, 0, true); }

// The same frames from the engine directly: the console render's loop.
void BM_EngineRender(benchmark::State& state, const Song* song) {
    auto e = std::make_unique<Engine>();
    StereoFrame block[MIX_BUFFER_FRAMES];
    int64_t frames = 0;
    for (auto _ : state) {
        // Set-up and load are inside the timed loop, so their cost is spread over the song's
        // frames.
        mix_init(*e);
        song_reset(*e);
        if (song_load_memory(*e, song->bytes.data(), song->bytes.size()) != 0) {
            state.SkipWithError("the song does not load");
            return;
        }
        // due holds the frames owed but not yet rendered, including the fraction of a frame that a
        // tick leaves. With ticks of 88.77 frames, the first renders 88 and keeps 0.77; the second
        // owes 89.54, renders 89 and keeps 0.54, so rounding never builds up.
        double due = 0.0, elapsed = 0.0;
        uint32_t ticks = 0;
        frames = 0;
        while (song_run_within_bounds(*e, ticks, elapsed)) {
            ++ticks;
            const int going = seq_tick(*e, 0, &elapsed);
            // Ticks that leave note_started clear add no frames; BM_DryRun counts by the same
            // rule.
            if (e->note_started) {
                due += variant_tick_frames_exact(e->tempo);
                // Whole blocks go out first. What remains is at most MIX_BUFFER_FRAMES, so the
                // last call below fits the block.
                while (due > MIX_BUFFER_FRAMES) {
                    frames += mix_render(*e, block, MIX_BUFFER_FRAMES);
                    due -= MIX_BUFFER_FRAMES;
                }
                const int n = static_cast<int>(due);
                frames += mix_render(*e, block, n);
                due -= n;
                benchmark::DoNotOptimize(block);
            }
            // Tested after the mixdown, so the frames owed for the final tick are still rendered
            // and counted.
            if (!going) break;
        }
    }
    bench_count_items(state, frames);
}

// A seek from the start to the song's last second, per frame passed over.
void BM_ApiSeek(benchmark::State& state, const Song* song) {
    vmus_song* s = open(song->bytes);
    // A song of at least one second keeps the target below from going negative.
    if (!s || vmus_length_frames(s) < VMUS_RATE_HZ) {
        state.SkipWithError("the song does not open or is too short");
        if (s) vmus_close(s);
        return;
    }
    const int64_t target = vmus_length_frames(s) - VMUS_RATE_HZ;
    for (auto _ : state) {
        // Back to the start first; otherwise every iteration after the first would seek to where
        // the song already stands.
        vmus_seek_frames(s, 0);
        vmus_seek_frames(s, target);
        benchmark::DoNotOptimize(vmus_position_frames(s));
    }
    bench_count_items(state, target);
    vmus_close(s);
}

// The dry run over the same span: ticks only, no chip work.
void BM_DryRun(benchmark::State& state, const Song* song) {
    auto e = std::make_unique<Engine>();
    int64_t frames = 0;
    for (auto _ : state) {
        mix_init(*e);
        song_reset(*e);
        song_load_memory(*e, song->bytes.data(), song->bytes.size());
        double elapsed = 0.0, due = 0.0;
        uint32_t ticks = 0;
        frames = 0;
        while (song_run_within_bounds(*e, ticks, elapsed)) {
            ++ticks;
            const int going = seq_tick(*e, 0, &elapsed);
            // Nothing is rendered, so due simply grows to the length of the whole song in frames.
            if (e->note_started) due += variant_tick_frames_exact(e->tempo);
            if (!going) break;
        }
        // Takes off one second, as BM_ApiSeek does for its target, so that both times are divided
        // by a matching count of frames.
        frames = static_cast<int64_t>(due) - VMUS_RATE_HZ;
    }
    bench_count_items(state, frames);
}

// A file that cannot be opened reads as empty, which main takes as a song to leave out.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    g_songs.push_back({"busy", bench_busy_song(SONG_SECONDS).bytes});
    for (const char* name : {"march", "waltz", "drift"}) {
        std::vector<uint8_t> bytes = read_file(std::string(VMUS_BENCH_SONGS_DIR) + "/" + name + ".vmus");
        if (!bytes.empty()) g_songs.push_back({name, bytes});
    }
    g_songs.reserve(g_songs.size());
    for (const Song& s : g_songs) {
        benchmark::RegisterBenchmark(("BM_ApiRender/" + s.name).c_str(), BM_ApiRender, &s);
        benchmark::RegisterBenchmark(("BM_ApiRenderMasked/" + s.name).c_str(), BM_ApiRenderMasked, &s);
        benchmark::RegisterBenchmark(("BM_ApiRenderChannels/" + s.name).c_str(), BM_ApiRenderChannels, &s);
        benchmark::RegisterBenchmark(("BM_EngineRender/" + s.name).c_str(), BM_EngineRender, &s);
        benchmark::RegisterBenchmark(("BM_ApiSeek/" + s.name).c_str(), BM_ApiSeek, &s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_DryRun/" + s.name).c_str(), BM_DryRun, &s)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BenchSummary summary("");
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    std::printf("\n");
    for (const Song& s : g_songs) {
        const double api = summary.ns("BM_ApiRender/" + s.name), engine = summary.ns("BM_EngineRender/" + s.name);
        const double seek = summary.ns("BM_ApiSeek/" + s.name), dry = summary.ns("BM_DryRun/" + s.name);
        std::vector<uint8_t> bytes = s.bytes;
        vmus_song* h = open(bytes);
        const double seconds = h ? static_cast<double>(vmus_length_frames(h)) / VMUS_RATE_HZ : 0.0;
        vmus_close(h);
        std::printf("%-6s (%5.1f s): render through the API %.2f x the engine's own loop; a seek to the last "
                    "second %.1f ms (%.2f x the dry run over the span)\n",
                    s.name.c_str(), seconds, engine > 0 ? api / engine : 0.0,
                    seek * (seconds - 1.0) * VMUS_RATE_HZ / 1e6, dry > 0 ? seek / dry : 0.0);
        const double masked = summary.ns("BM_ApiRenderMasked/" + s.name);
        const double channels = summary.ns("BM_ApiRenderChannels/" + s.name);
        std::printf("%-6s          : with voices %03X muted %+.1f %%; with the channel samples %+.1f %%\n",
                    s.name.c_str(), MASK, api > 0 ? 100.0 * (masked / api - 1.0) : 0.0,
                    api > 0 ? 100.0 * (channels / api - 1.0) : 0.0);
    }
    return 0;
}
