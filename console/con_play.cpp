// The play loop. The blocking write paces it: the engine, and with it the
// display, runs ahead of the sound heard by the output's latency. The time on
// the status line is the time heard: frames written, less that latency.
#include "console/con_play.h"

#include <csignal>
#include <cstdio>

#include "console/con_term.h"

void con_play_status_text(char* out, int cap, int elapsed_s, const ConPlayInfo& info, int paused) {
    char length[16];
    if (info.length_s >= 0)
        std::snprintf(length, sizeof length, "%02d:%02d", info.length_s / 60, info.length_s % 60);
    else
        std::snprintf(length, sizeof length, "--:--");
    char count[32] = "";
    if (info.count > 1) std::snprintf(count, sizeof count, "  (%d/%d)", info.index, info.count);
    std::snprintf(out, static_cast<size_t>(cap), "%02d:%02d / %s%s%s", elapsed_s / 60, elapsed_s % 60, length, count,
                  paused ? "  [paused]" : "");
}

static int heard_seconds(const ConAudio& a, uint64_t frames_written) {
    double s = static_cast<double>(frames_written) / MIX_RATE_HZ;
    if (a.running) s -= a.latency_s;
    return s > 0.0 ? static_cast<int>(s) : 0;
}

static void show_status(ConDisplay& d, const ConAudio& a, uint64_t frames, const ConPlayInfo& info, int paused) {
    char text[CON_SCREEN_COLUMNS + 1];
    con_play_status_text(text, sizeof text, heard_seconds(a, frames), info, paused);
    con_display_status(d, text);
}

// What a key does while playing; CON_PLAY_ENDED for keys that do nothing.
static ConPlayEnd key_action(int key) {
    switch (key) {
    case CON_KEY_ESCAPE:
    case 'q':
    case 'Q': return CON_PLAY_QUIT;
    case 'n':
    case 'N': return CON_PLAY_NEXT;
    case CON_KEY_INTERRUPT: return CON_PLAY_INTERRUPT;
    default: return key > CON_KEY_SIGNAL ? CON_PLAY_INTERRUPT : CON_PLAY_ENDED;
    }
}

ConPlayEnd con_play(Engine& e, ConDisplay& d, ConAudio& a, const ConPlayInfo& info) {
    static StereoFrame block[MIX_BUFFER_FRAMES];  // the output block
    if (con_audio_open(a) != 0) return CON_PLAY_NO_AUDIO;
    con_key_open();
    con_display_init(d);
    ConPlayEnd end = CON_PLAY_ENDED;
    uint64_t frames_written = 0;
    uint64_t next_status = 0;
    double elapsed = 0.0;
    e.playing = 1;
    while (e.playing) {
        e.playing = seq_tick(e, 0, &elapsed);
        // Whole frames of this tick at the tempo its commands left; a tick
        // longer than the block goes out in pieces, each centred on its own.
        const int frames = seq_tick_frames(e);
        int done = 0;
        do {
            const int n = frames - done < MIX_BUFFER_FRAMES ? frames - done : MIX_BUFFER_FRAMES;
            done += mix_render(e, block, n);
            con_audio_write(a, block, n);
        } while (done < frames);
        frames_written += static_cast<uint64_t>(frames);
        if (frames_written >= next_status) {
            show_status(d, a, frames_written, info, 0);
            next_status = frames_written + CON_STATUS_FRAMES;
        }
        con_display_flush(d);

        int key = con_key_poll();
        if (key == ' ') {
            con_audio_pause(a);
            show_status(d, a, frames_written, info, 1);
            con_display_flush(d);
            do {
                key = con_key_wait(250);
                con_display_flush(d);  // a redraw the console asked for meanwhile
            } while (key != ' ' && key_action(key) == CON_PLAY_ENDED);
            if (key == ' ') {
                con_audio_resume(a);
                show_status(d, a, frames_written, info, 0);
                key = CON_KEY_NONE;
            }
        }
        const ConPlayEnd act = key_action(key);
        if (act != CON_PLAY_ENDED) {
            end = act;
            e.playing = 0;
            if (act == CON_PLAY_INTERRUPT && info.signal)
                *info.signal = key > CON_KEY_SIGNAL ? key - CON_KEY_SIGNAL : SIGINT;
        }
    }
    // The keyboard first: the audio library's shut-down runs with the terminal as it was.
    con_key_close();
    con_audio_close(a);
    show_status(d, a, frames_written, info, 0);
    con_display_close(d);
    return end;
}
