// SPDX-License-Identifier: MIT
// The plug-in build's references and the test songs.
#include "tests/hostile_cases.h"
#include "tests/plugin_songs.h"
#include "tests/vmus_api_reference.h"

// Supplies the songs that the library's tests share and the plug-in's expected PCM and length. The
// song table joins playable songs, whose error is null, with the hostile cases, which bring their
// own refusal text or null. The PCM reference uses seq_tick's result as its loop condition, so the
// tick that ends the song adds no frames, while the length is read from the engine straight after
// loading, without rendering.
std::vector<ApiTestSong> api_test_songs() {
    std::vector<ApiTestSong> songs = {
        {"tune", tune_song().bytes, nullptr},           {"long", long_song().bytes, nullptr},
        {"fast", fast_song().bytes, nullptr},           {"t969", tempo_969_song().bytes, nullptr},
        {"silent_ticks", silent_ticks_song().bytes, nullptr}, {"perc", perc_song().bytes, nullptr},
        {"endless", endless_song().bytes, nullptr},
    };
    for (const HostileCase& c : hostile_cases()) songs.push_back({std::string("hostile_") + c.name, c.bytes, c.error});
    return songs;
}

std::vector<int16_t> reference_plugin(const std::vector<uint8_t>& song, size_t max_frames) {
    std::vector<int16_t> out;
    auto e = fresh_engine();
    if (song_load_memory(*e, song.data(), song.size()) != 0) return out;
    StereoFrame block[MIX_BUFFER_FRAMES];
    double elapsed = 0.0;
    uint32_t silent = 0;  // ticks in a row without frames: the library ends such a run at the run limit
    // The size is tested first, so no further tick is run once enough frames are there.
    while (out.size() < 2 * max_frames && seq_tick(*e, 0, &elapsed)) {
        const int frames = seq_tick_frames(*e);
        silent = frames > 0 ? 0 : silent + 1;
        if (silent >= SONG_RUN_LIMIT_TICKS) break;
        int done = 0;
        do {
            const int n = frames - done < MIX_BUFFER_FRAMES ? frames - done : MIX_BUFFER_FRAMES;
            done += mix_render(*e, block, n);
            for (int i = 0; i < n; ++i) {
                out.push_back(block[i].left);
                out.push_back(block[i].right);
            }
        } while (done < frames);
    }
    if (out.size() > 2 * max_frames) out.resize(2 * max_frames);
    return out;
}

int reference_plugin_length_ms(const std::vector<uint8_t>& song) {
    auto e = fresh_engine();
    // -2 keeps a song that would not load apart from -1, the answer for a bounded length.
    if (song_load_memory(*e, song.data(), song.size()) != 0) return -2;
    return e->length_bounded ? -1 : e->song_length;
}
