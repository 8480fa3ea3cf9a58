// SPDX-License-Identifier: MIT
// Small songs for the plug-in tests.
#pragma once

#include <vector>

#include "test_util.h"

// Three voices at the default tempo (88 frames a tick); voice 0 ends the song
// after 60 ticks of notes and rests. Title "TUNE".
inline SongBuilder tune_song() {
    SongBuilder s(3);
    s.voice(0).note(60, 20).note(72, 30).rest(10).done();
    s.voice(1).note(40, 100).done();
    s.voice(2).note(50, 100).done().title("TUNE", "LINE TWO", "", "LAST");
    return s;
}

// One voice held for 1441 ticks at the default tempo: 2.9006 s of song time.
inline SongBuilder long_song() {
    SongBuilder s(1);
    s.voice(0).note(48, 1441).done().title("LONG");
    return s;
}

// Tempo 32767 (ticks of 1420 frames), three ticks of one note, then the end.
inline SongBuilder fast_song() {
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 65535).note(30, 3).done().title("FAST");
    return s;
}

// Tempo 969: ticks of 41 frames (the double product 41.99999999999999). 20 ticks.
inline SongBuilder tempo_969_song() {
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 2 * 969).note(66, 20).done().title("969");
    return s;
}

// 100 ticks at tempo 10 (0 frames each), then 7 ticks at tempo 2048 (88 frames each).
inline SongBuilder silent_ticks_song() {
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 20).note(40, 100).cmd(SONG_OP_TEMPO, 4096).note(52, 7).done().title("ZERO");
    return s;
}

// Noise through PERC: voice 0 switches its channel to noise only and back to
// tone only; voice 1 plays a tone beside it. 60 ticks.
inline SongBuilder perc_song() {
    SongBuilder s(2);
    s.voice(0).raw(SONG_OP_PERC, 0, 0x60).note(60, 30).raw(SONG_OP_PERC, 0, 0x00).note(50, 30).done();
    s.voice(1).note(36, 70).done().title("PERC");
    return s;
}

// A song that never ends: its only voice rests on STOP at tempo 32767.
inline SongBuilder endless_song() {
    SongBuilder s(2);
    s.voice(0).cmd(SONG_OP_TEMPO, 65535).note(70, 5).stop();
    s.voice(1).note(20, 2).stop().done().title("ENDLESS");
    return s;
}

inline namespace VMUS_ENGINE_NAMESPACE {

// The bytes the plug-in should write for the song loaded in e: every tick that
// does not end the song, rendered by the plug-in engine's own mixdown in calls
// of at most MIX_BUFFER_FRAMES, as little-endian 16-bit stereo.
inline std::vector<uint8_t> render_reference(Engine& e) {
    std::vector<uint8_t> out;
    render_to_end(
        e, nullptr, UINT32_MAX, [](Engine&) {},
        [&out](Engine&, const StereoFrame* frames, int n) {
            for (int i = 0; i < n; ++i) {
                for (int16_t v : {frames[i].left, frames[i].right}) {
                    out.push_back(static_cast<uint8_t>(v & 0xFF));
                    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
                }
            }
        });
    return out;
}

inline std::vector<uint8_t> reference_pcm(const SongBuilder& song) {
    auto e = fresh_engine();
    if (load(*e, song) != 0) return {};
    return render_reference(*e);
}

}  // namespace VMUS_ENGINE_NAMESPACE
