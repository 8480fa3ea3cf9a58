// SPDX-License-Identifier: MIT
// What the engine tests share: the song builder and a fresh engine per case.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/song_builder.h"

// In the engine build's namespace: a binary may hold both builds' helpers.
inline namespace VMUS_ENGINE_NAMESPACE {

// A value-initialised engine after start-up, on the heap (it is about 80 KB).
inline std::unique_ptr<Engine> fresh_engine() {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    song_reset(*e);
    return e;
}

inline int load(Engine& e, const SongBuilder& song) { return song_load_memory(e, song.bytes.data(), song.bytes.size()); }

// Plays the song loaded in e as the plug-in does: tick after tick, each tick
// that does not end the song rendered as its whole frames in pieces of at
// most MIX_BUFFER_FRAMES. on_tick(e) runs after every tick's commands (the
// ending one too), on_piece(e, frames, n) for every piece, while the chips'
// channel buffers still hold it. Stops after max_ticks ticks; *seconds (if not
// null) adds the song time. 1 when the song reached its end.
template <typename OnTick, typename OnPiece>
int render_to_end(Engine& e, double* seconds, uint32_t max_ticks, OnTick on_tick, OnPiece on_piece) {
    StereoFrame frames[MIX_BUFFER_FRAMES];
    for (uint32_t ticks = 0; ticks < max_ticks; ++ticks) {
        const int going = seq_tick(e, 0, seconds);
        on_tick(e);
        if (!going) return 1;
        for (int left = seq_tick_frames(e); left > 0;) {
            const int n = left < MIX_BUFFER_FRAMES ? left : MIX_BUFFER_FRAMES;
            mix_render(e, frames, n);
            on_piece(e, static_cast<const StereoFrame*>(frames), n);
            left -= n;
        }
    }
    return 0;
}

}  // namespace VMUS_ENGINE_NAMESPACE
