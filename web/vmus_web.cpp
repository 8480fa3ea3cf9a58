// SPDX-License-Identifier: MIT
// The few entry points the JavaScript wrapper (web/vmus.js) needs beside the
// C API: a handle that keeps its events in a fixed array in linear memory for
// the page to read after each render, and 64-bit frame counts passed as
// doubles (exact up to 2^53 frames), so no call crosses with a BigInt.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "vmus/vmus.h"

namespace {

// One event as the page reads it: eight 32-bit fields and the frame, 40 bytes.
struct WebEvent {
    int32_t type;
    int32_t voice;
    int32_t note;
    int32_t pitch;
    int32_t volume;
    uint32_t tempo;
    uint32_t tick;
    int32_t duration_ticks;
    double frame;
};
static_assert(sizeof(WebEvent) == 40, "the layout web/vmus.js reads");

// A tick of twelve voices gives at most 25 events (a note and a level each,
// and a tempo), and a render of the page's 4096-frame blocks runs at most a
// few hundred ticks unless the song's tempo gives ticks no frames; events
// past the capacity are counted, not kept.
constexpr uint32_t WEB_EVENT_CAPACITY = 16384;

struct WebSong {
    vmus_song* song;
    uint32_t count;    // events kept since the last vmus_web_events_clear
    uint32_t dropped;  // events lost to a full array since then
    WebEvent events[WEB_EVENT_CAPACITY];
};

void on_event(void* ctx, const vmus_event* ev) {
    WebSong& w = *static_cast<WebSong*>(ctx);
    if (w.count >= WEB_EVENT_CAPACITY) {
        ++w.dropped;
        return;
    }
    WebEvent& o = w.events[w.count++];
    o.type = ev->type;
    o.voice = ev->voice;
    o.note = ev->note;
    o.pitch = ev->pitch;
    o.volume = ev->volume;
    o.tempo = ev->tempo;
    o.tick = ev->tick;
    o.duration_ticks = ev->duration_ticks;
    o.frame = static_cast<double>(ev->frame);
}

}  // namespace

extern "C" {

// Opens size bytes at data with the given vmus_behaviour at rate_hz frames
// per second; when events is non-zero, keeps the voices' events; when
// channels is non-zero, the handle gives the twelve channel samples
// (vmus_render_channels); loops and fade_frames are vmus_options' (0 and 0:
// the output as with no loop). *out is the handle or null.
vmus_result vmus_web_open(const void* data, size_t size, int behaviour, int events, int channels, int rate_hz,
                          int loops, double fade_frames, WebSong** out) {
    if (!out) return VMUS_ERR_BAD_ARGUMENT;
    *out = nullptr;
    WebSong* w = static_cast<WebSong*>(std::calloc(1, sizeof(WebSong)));
    if (!w) return VMUS_ERR_OUT_OF_MEMORY;
    vmus_options options;
    vmus_options_init(&options);
    options.behaviour = static_cast<vmus_behaviour>(behaviour);
    options.channel_samples = channels != 0;
    options.rate_hz = rate_hz;
    options.loops = loops;
    // Out of range (or not a number): a fade the library refuses.
    options.fade_frames = fade_frames >= 0 && fade_frames <= VMUS_FADE_FRAMES_MAX ? static_cast<int64_t>(fade_frames) : -1;
    if (events) {
        options.on_event = on_event;
        options.event_ctx = w;
    }
    const vmus_result r = vmus_open_memory(data, size, &options, &w->song);
    if (r != VMUS_OK) {
        std::free(w);
        return r;
    }
    *out = w;
    return VMUS_OK;
}

void vmus_web_close(WebSong* w) {
    if (!w) return;
    vmus_close(w->song);
    std::free(w);
}

vmus_song* vmus_web_song(WebSong* w) { return w ? w->song : nullptr; }
WebEvent* vmus_web_events(WebSong* w) { return w ? w->events : nullptr; }
uint32_t vmus_web_event_count(const WebSong* w) { return w ? w->count : 0; }
uint32_t vmus_web_events_dropped(const WebSong* w) { return w ? w->dropped : 0; }
void vmus_web_events_clear(WebSong* w) {
    if (w) w->count = w->dropped = 0;
}

double vmus_web_length_frames(const WebSong* w) { return w ? static_cast<double>(vmus_length_frames(w->song)) : -1; }
// The loop and the silence point in the handle's frames, -1 for none.
double vmus_web_loop_start_frames(const WebSong* w) {
    return w ? static_cast<double>(vmus_loop_start_frames(w->song)) : -1;
}
double vmus_web_loop_length_frames(const WebSong* w) {
    return w ? static_cast<double>(vmus_loop_length_frames(w->song)) : -1;
}
double vmus_web_silence_frames(const WebSong* w) { return w ? static_cast<double>(vmus_silence_frames(w->song)) : -1; }
double vmus_web_position_frames(const WebSong* w) {
    return w ? static_cast<double>(vmus_position_frames(w->song)) : 0;
}
// A frame that is not a number, or beyond what an int64_t holds, is refused
// (converting it would be undefined); fractions are cut towards zero.
vmus_result vmus_web_seek_frames(WebSong* w, double frame) {
    if (!w || !(frame > -9.0e18 && frame < 9.0e18)) return VMUS_ERR_BAD_ARGUMENT;
    return vmus_seek_frames(w->song, static_cast<int64_t>(frame));
}

// Renders up to frames frames as floats (sample / 32768), left then right;
// the same frames as vmus_render.
size_t vmus_web_render_f32(WebSong* w, float* out, size_t frames) {
    return w ? vmus_render_float(w->song, out, frames) : 0;
}

}  // extern "C"
