// SPDX-License-Identifier: MIT
// The library's player: one song, one engine build, one behaviour, rendered on
// demand tick by tick with the frames of the current tick kept aside so that
// a caller's split into calls never changes a frame.
//
// The engine is built twice (the console's and the plug-in's arithmetic and
// reset); lib/player.cpp is compiled once against each build and each makes
// its own Player. This header is the same for both: nothing here names an
// Engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vmus/vmus.h"

namespace vmus_lib {

constexpr int TITLE_UTF8_BYTES = VMUS_TITLE_COLUMNS * 3 + 1;  // 40 glyphs of up to 3 bytes, and a zero

// What open measures once, with the measuring run of the handle's own
// behaviour: the facts of one handle (the tools' SongFacts, of a file, are
// another thing).
struct HandleFacts {
    int voice_count;                                            // 1..12
    char title_bytes[VMUS_TITLE_LINES][VMUS_TITLE_COLUMNS + 1];  // as the player decodes them
    char title_utf8[VMUS_TITLE_LINES][TITLE_UTF8_BYTES];         // their code page 437 glyphs
    int64_t length_frames;                                      // this behaviour's output, -1 when it does not end
    int64_t limit_frames;                                       // this behaviour's frames up to the run limit
    int64_t plugin_length_ms;                                   // whole seconds * 1000, -1 when it does not end
    int64_t measured_ms;                                        // the same up to the run limit for one that does not
    unsigned tempo_min, tempo_max;                              // tempos in effect during the measuring run
    // The loop and the silence point the measuring run found, -1 for none:
    int64_t loop_start_ticks, loop_ticks;    // t and L
    int64_t loop_start_frames, loop_frames;  // frames of ticks 0..t-1, and of ticks t..t+L-1
    int64_t silence_ticks, silence_frames;   // s, and the frames of ticks 0..s-1
};

class Player {
public:
    virtual ~Player() = default;
    // Loads the song from memory (data, size) or from a file (path, when data
    // is null) and measures it. VMUS_OK or why not.
    virtual vmus_result open(const uint8_t* data, size_t size, const char* path, const vmus_options& options) = 0;
    // Up to frames frames into out (interleaved; null: not wanted) and, when
    // not null, their VMUS_CHANNEL_SAMPLES channel samples each into
    // channels (only on a handle that keeps them); fewer only at the end.
    virtual size_t render(int16_t* out, int16_t* channels, size_t frames) = 0;
    // The muted voices (bit v: voice v), bits of the song's voices only.
    virtual void set_muted(uint16_t mask) = 0;
    virtual uint16_t muted() const = 0;
    virtual bool keeps_channels() const = 0;
    // To frame (clamped to 0 and to the end), sample-exact, without events.
    // False, nothing moved, for a forward span the run limit does not bound.
    virtual bool seek(int64_t frame) = 0;
    virtual int64_t position() const = 0;
    virtual uint32_t ticks() const = 0;  // ticks run since the start
    virtual vmus_end ended() const = 0;
    virtual int voice(int index, vmus_voice_state* state) const = 0;  // 0, or 1 for an index out of range
    // Up to frames frames of the current tick, running the next one first
    // when the current one is used up (frames > 0); fewer, or 0, at its end.
    virtual size_t render_tick(int16_t* out, size_t frames) = 0;
    // As seek, with the events of the ticks it runs.
    virtual bool seek_with_events(int64_t frame) = 0;
    // The current tick's first output frame and its frames.
    virtual void tick_span(int64_t* first_frame, int64_t* frames) const = 0;

    HandleFacts facts{};
    int32_t rate_hz = VMUS_RATE_HZ;  // output frames per second, set by open
};

// The result code of an engine's refusal text (e.error); VMUS_ERR_CANNOT_OPEN
// for a text not known.
vmus_result result_of(const char* reason);

}  // namespace vmus_lib

// Each engine build's player; null when out of memory. The engine's own
// headers open these namespaces inline, so they are inline here as well;
// callers name them.
inline namespace vmus_console_engine {
vmus_lib::Player* player_new();
}
inline namespace vmus_plugin_engine {
vmus_lib::Player* player_new();
}
