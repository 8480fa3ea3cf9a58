// SPDX-License-Identifier: MIT
// Loads arbitrary bytes as a song and plays it: the load, the title walk, a
// bounded number of ticks with the mixdown (trace lines on for the first
// ticks in the console build). In the plug-in build the load includes the dry
// run to the song's end or to a SONG_RUN_LIMIT_* bound, then the rewound song
// is played the same way. Built once per engine variant.
//
// A broken invariant aborts, so libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"

namespace {

// Ticks played after each load, and the frames mixed down over them: enough to
// reach CALL depths, tempo changes and envelope states, few enough that one
// input costs a few milliseconds under the sanitizers. The render code does
// not depend on the song beyond its register writes, so a few thousand frames
// cover it; later ticks run without rendering.
constexpr int FUZZ_TICKS = 1024;
constexpr int FUZZ_RENDER_FRAMES = 4096;
constexpr int FUZZ_TRACE_TICKS = 32;
// The longest tick, tempo 32767: 1420 frames.
constexpr int FUZZ_TICK_FRAMES_MAX = 1420;

Engine g_engine;
StereoFrame g_frames[FUZZ_TICK_FRAMES_MAX];
FILE* g_trace;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken invariant: %s\n", what);
        std::abort();
    }
}

void check_title(const Engine& e) {
    for (const auto& line : e.title.lines) {
        check(std::strlen(line) == static_cast<size_t>(TITLE_COLUMNS), "title line of 40 characters");
        for (int c = 0; c < TITLE_COLUMNS; ++c) {
            const auto ch = static_cast<unsigned char>(line[c]);
            check(ch >= 27 && ch <= 127, "title character in 27..127");
        }
    }
}

void play(Engine& e) {
    double elapsed = 0.0;
    int rendered = 0;
    for (int t = 0; t < FUZZ_TICKS; ++t) {
        const int going = seq_tick(e, t < FUZZ_TRACE_TICKS, &elapsed);
        const int frames = seq_tick_frames(e);
        check(frames >= 0 && frames <= FUZZ_TICK_FRAMES_MAX, "tick frames in 0..1420");
        if (frames > 0 && rendered < FUZZ_RENDER_FRAMES) {
            check(mix_render_pieces(e, g_frames, frames) == frames, "every frame rendered");
            rendered += frames;
        }
        if (!going) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mix_init(g_engine);
    song_reset(g_engine);
    g_trace = std::fopen("/dev/null", "w");
    g_engine.trace_file = g_trace;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Engine& e = g_engine;
    if (song_load_memory(e, data, size) != 0) {
        check(e.error != nullptr, "a refused load says why");
        check(e.voice_count == 0, "a refused load leaves no voices");
        return 0;
    }
    check(e.voice_count >= 1 && e.voice_count <= SEQ_VOICES, "a loaded song has 1..12 voices");
    check(e.voice_count == data[0], "the voice count is the file's first byte");
    // The voices stand at the start offsets of the file's voice table, also
    // after the plug-in's dry run wrote return slots over it.
    for (int v = 0; v < e.voice_count; ++v)
        check(e.voice_pc[v] == (data[1 + 2 * v] | data[2 + 2 * v] << 8), "voice at its start offset");
    check(e.tempo == DEFAULT_TEMPO && e.playing == 0, "the song stands at its start");
    if constexpr (VARIANT_PLUGIN) {
        const int ms = song_length_ms(e);
        check(ms >= 0 && ms % 1000 == 0, "length in whole seconds");
        check(ms <= static_cast<int>(SONG_RUN_LIMIT_SECONDS) * 1000, "length within the run bound");
    } else {
        song_decode_title(e);
    }
    check_title(e);
    play(e);
    return 0;
}
