// SPDX-License-Identifier: MIT
// A song built in a test, opened as the library's PLAY handle whose events
// drive a display: what vmusplay plays.
#pragma once

#include <cstdint>
#include <vector>

#include "console/con_display.h"
#include "vmus/vmus.h"

struct ConSong {
    vmus_song* song = nullptr;
    ConSong() = default;
    ConSong(const ConSong&) = delete;
    ConSong& operator=(const ConSong&) = delete;
    ~ConSong() { vmus_close(song); }
    // Opens bytes as con_play_options(d) has it (PLAY, the events driving d)
    // and binds d to the handle. (Set here, so that the display's tests need
    // not link the play loop.)
    // At rate_hz frames per second.
    vmus_result open(const std::vector<uint8_t>& bytes, ConDisplay& d, int32_t rate_hz = VMUS_RATE_HZ) {
        vmus_close(song);
        song = nullptr;
        vmus_options o;
        vmus_options_init(&o);
        o.behaviour = VMUS_BEHAVIOUR_PLAY;
        o.rate_hz = rate_hz;
        con_display_options(d, o);
        const vmus_result r = vmus_open_memory(bytes.data(), bytes.size(), &o, &song);
        if (r == VMUS_OK) con_display_bind(d, song);
        return r;
    }
    // Runs one tick (or the rest of one) as the play loop does.
    size_t tick() {
        static int16_t pcm[2 * VMUS_TICK_FRAMES_MAX_ANY_RATE];
        return vmus_render_tick(song, pcm, VMUS_TICK_FRAMES_MAX_ANY_RATE);
    }
    vmus_voice_state voice(int v) const {
        vmus_voice_state s;
        vmus_voice_state_init(&s);
        vmus_voice(song, v, &s);
        return s;
    }
};
