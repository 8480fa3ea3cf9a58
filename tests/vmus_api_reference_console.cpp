// SPDX-License-Identifier: MIT
// The console build's references: the file render and the play loop.
#include "engine/engine.h"
#include "tests/test_util.h"
#include "tests/vmus_api_reference.h"

namespace {

// Works out, on a bare engine, the 16-bit stereo frames that the library's file render and play
// loop are tested against. Both references take a fresh engine, set the rate, load the song, then
// alternate seq_tick, which moves the song on by one tick, with mix_render, which fills a block
// that append interleaves as left, right. They differ in how a tick becomes frames: one carries
// the fraction over, the other takes whole counts. A refused rate or song gives an empty vector.
void append(std::vector<int16_t>& out, const StereoFrame* f, int n) {
    for (int i = 0; i < n; ++i) {
        out.push_back(f[i].left);
        out.push_back(f[i].right);
    }
}

}  // namespace

std::vector<int16_t> reference_render(const std::vector<uint8_t>& song, size_t max_frames, int32_t rate_hz) {
    std::vector<int16_t> out;
    auto e = fresh_engine();
    if (mix_init_rate(*e, rate_hz) != 0) return out;
    if (song_load_memory(*e, song.data(), song.size()) != 0) return out;
    StereoFrame block[MIX_BUFFER_FRAMES];
    double due = 0.0, elapsed = 0.0;
    uint32_t ticks = 0;
    while (ticks < SONG_RUN_LIMIT_TICKS && elapsed < SONG_RUN_LIMIT_SECONDS && e->fetched < SONG_RUN_LIMIT_FETCHES &&
           out.size() < 2 * max_frames) {
        ++ticks;
        const int going = seq_tick(*e, 0, &elapsed);
        // Ticks before the first note add nothing to due, so leading rests give no frames.
        if (e->note_started) {
            due += seq_tick_frames_exact(*e);
            if (due != 0.0) {
                while (due > MIX_BUFFER_FRAMES) {
                    append(out, block, mix_render(*e, block, MIX_BUFFER_FRAMES));
                    due -= MIX_BUFFER_FRAMES;
                }
                // Only whole frames are mixed and the fraction stays in due: ticks of 88.4 frames
                // give 88, 88, then 89.
                const int n = static_cast<int>(due);
                append(out, block, mix_render(*e, block, n));
                due -= n;
            }
        }
        if (!going) break;
    }
    if (out.size() > 2 * max_frames) out.resize(2 * max_frames);
    return out;
}

std::vector<int16_t> reference_play(const std::vector<uint8_t>& song, size_t max_frames, int32_t rate_hz) {
    std::vector<int16_t> out;
    auto e = fresh_engine();
    if (mix_init_rate(*e, rate_hz) != 0) return out;
    if (song_load_memory(*e, song.data(), song.size()) != 0) return out;
    StereoFrame block[MIX_BUFFER_FRAMES];
    double elapsed = 0.0;
    int going = 1;
    uint32_t silent = 0;  // ticks in a row without frames: the library ends such a run at the run limit
    while (going && out.size() < 2 * max_frames) {
        going = seq_tick(*e, 0, &elapsed);
        const int frames = seq_tick_frames(*e);
        silent = frames > 0 ? 0 : silent + 1;
        // The limit applies only while the song goes on.
        if (going && silent >= SONG_RUN_LIMIT_TICKS) break;
        int done = 0;
        // The body runs at least once, so a tick without frames still makes one mix_render call
        // with n = 0.
        do {
            const int n = frames - done < MIX_BUFFER_FRAMES ? frames - done : MIX_BUFFER_FRAMES;
            append(out, block, mix_render(*e, block, n));
            done += n;
        } while (done < frames);
    }
    if (out.size() > 2 * max_frames) out.resize(2 * max_frames);
    return out;
}
