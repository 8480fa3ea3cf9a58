// The play loop. The blocking write paces it: the engine runs ahead of the
// sound heard by what the output holds queued. The display follows the sound
// heard: the updates the engine's hooks give while a tick runs wait in a
// queue, stamped with the output frame at which that tick's sound starts, and
// are drawn once the time heard reaches it (on every pass of the loop, while
// paused, and after the song's last tick while the queued sound plays out).
//
// Positions are output frames of the song as played: every tick's whole
// frames from the song's first tick. `out_pos` is the frame the next write
// starts with; the frames of the tick being played that are not written yet
// wait in `tick` from `tick_off`. The time heard (the status line's, and the
// point a seek counts from) is out_pos less the frames the output still holds.
//
// A seek drops the queued sound and runs the engine to the target as an
// unbroken play would: a seek backward starts again from the engine as it
// stood before the first tick (a copy taken then), the ticks before the
// target's are run with mix_skip in the pieces a play renders them in, so
// that the chips reach the same state, and the tick that holds the target is
// rendered whole, its frames from the target on waiting to be written. The
// display's pending updates are dropped, it follows the notes without
// drawing meanwhile and is drawn again from the voices afterwards (a seek
// into the tick at hand draws the pending updates instead). A seek costs
// about a dry run over the span it runs: under a millisecond for 30 s of a
// demo song.
#include "console/con_play.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "console/con_key.h"
#include "console/con_term.h"

namespace {

constexpr int SEEK_SHORT_S = 5;   // Left and Right
constexpr int SEEK_LONG_S = 30;   // Page Up and Page Down
// While the queued sound plays out after the song's last tick: the keyboard
// wait between two looks at the time heard, and the looks in a row that may
// find it not moving before the output counts as played out (a stream that
// has not started, or a sink whose count stands still).
constexpr int DRAIN_WAIT_MS = 20;
constexpr int DRAIN_STILL_LOOKS = 5;
// The longest tick: tempo 32767 lasts 1420.2 frames at 44100 Hz, 6183.3 at 192000.
constexpr int TICK_FRAMES_MAX = seq_tick_max_frames(MIX_RATE_MAX_HZ);
static_assert(32767 / TEMPO_UNITS_PER_FRAME < TICK_FRAMES_MAX, "room for the longest tick");

struct Play {
    Play(Engine& engine, ConDisplay& display, ConAudio& audio, const ConPlayInfo& play_info)
        : e(engine), d(display), a(audio), info(play_info) {}
    Engine& e;
    ConDisplay& d;
    ConAudio& a;
    const ConPlayInfo& info;
    StereoFrame tick[TICK_FRAMES_MAX] = {};  // the current tick's frames
    int tick_len = 0;                   // frames of the current tick in tick
    int tick_off = 0;                   // of those, written already (or sought past)
    int64_t out_pos = 0;                // output frame of tick[tick_off]
    int64_t since_flush = 0;            // frames written since the output was opened or flushed
    int going = 1;                      // 0 once the song's last tick has run
    int64_t next_status = 0;            // out_pos at which the status line is next drawn
    double elapsed_s = 0.0;             // song time as seq_tick counts it (unused: playing has no run limit)
};

// The engine as it stood before the first tick: what a seek backward starts from.
Engine g_start;
// The display's updates not heard yet.
ConDisplayQueue g_pending;

// The record holds pointers into itself (its chips' channel buffers): bind
// them again after the copy.
void copy_engine(Engine& to, const Engine& from) {
    std::memcpy(static_cast<void*>(&to), &from, sizeof to);
    for (int k = 0; k < MIX_CHIPS; ++k)
        for (int c = 0; c < PSG_CHANNELS; ++c) to.chip_buffers[k][c] = to.buffers.samples[k][c];
}

// The output frame heard now: of the frames written since the output opened
// or was last flushed, those still queued are not heard yet.
int64_t heard_frame(const Play& p) {
    const uint64_t written = static_cast<uint64_t>(p.since_flush);
    const int64_t queued = static_cast<int64_t>(written - con_audio_heard_frames(p.a, written));
    const int64_t f = p.out_pos - queued;
    return f > 0 ? f : 0;
}

void show_status(Play& p, int paused) {
    char text[CON_SCREEN_COLUMNS + 1];
    con_play_status_text(text, sizeof text, static_cast<int>(heard_frame(p) / p.e.rate_hz), p.info, paused);
    con_display_status(p.d, text);
}

// Frames of the output that a range lets through from out_pos: all of n
// without an end.
int frames_before_end(const Play& p, int n) {
    if (p.info.range == nullptr || p.info.range->end < 0) return n;
    const int64_t left = p.info.range->end - p.out_pos;
    return left <= 0 ? 0 : (left < n ? static_cast<int>(left) : n);
}

// Runs the next tick and renders it whole; false once the song has ended.
bool next_tick(Play& p) {
    if (!p.going) return false;
    con_display_stamp(p.d, p.out_pos);
    p.going = seq_tick(p.e, 0, &p.elapsed_s);
    p.e.playing = p.going;
    // Whole frames of this tick at the tempo its commands left, in pieces of
    // at most MIX_BUFFER_FRAMES, each centred on its own; a tick of no frames
    // still runs the mixdown once.
    p.tick_len = mix_render_pieces(p.e, p.tick, seq_tick_frames(p.e));
    p.tick_off = 0;
    return true;
}

// Writes what is left of the current tick, in pieces the sink takes; one
// write even for a tick of no frames. A range's fade is applied to a copy,
// so that frames a seek plays again are faded once. False when the range's
// end has been reached.
bool write_tick(Play& p) {
    static StereoFrame piece[MIX_BUFFER_FRAMES];
    do {
        const int left = p.tick_len - p.tick_off;
        const int whole = left < MIX_BUFFER_FRAMES ? left : MIX_BUFFER_FRAMES;
        const int n = frames_before_end(p, whole);
        const StereoFrame* out = p.tick + p.tick_off;
        if (p.info.range && p.info.range->fade > 0 && n > 0) {
            std::memcpy(piece, out, static_cast<size_t>(n) * sizeof(StereoFrame));
            con_range_fade(piece, n, p.out_pos, *p.info.range);
            out = piece;
        }
        if (n > 0 || whole == 0) con_audio_write(p.a, out, n);
        p.tick_off += n;
        p.out_pos += n;
        p.since_flush += n;
        if (n < whole) return false;
    } while (p.tick_off < p.tick_len);
    return frames_before_end(p, 1) > 0;
}

// Moves to target (an output frame; before 0 is 0). False when the song ends
// before it. A song whose ticks stop giving frames stops the seek after
// SONG_RUN_LIMIT_TICKS of them in a row and plays on from there.
bool seek(Play& p, int64_t target) {
    if (target < 0) target = 0;
    const int64_t tick_start = p.out_pos - p.tick_off;
    if (target >= tick_start && target < tick_start + p.tick_len) {
        // Every pending update is of this tick or an earlier one: the display
        // shows the place at once.
        con_display_apply(p.d, INT64_MAX);
        p.tick_off = static_cast<int>(target - tick_start);  // inside the tick at hand
        p.out_pos = target;
        return true;
    }
    int64_t pos = tick_start + p.tick_len;  // output frame of the next tick's first frame
    con_display_drop(p.d);  // before a seek backward takes the voices back
    if (target < tick_start) {
        copy_engine(p.e, g_start);
        p.going = 1;
        p.elapsed_s = 0.0;
        pos = 0;
    }
    const int attached = p.d.attached;
    p.d.attached = 0;  // the display follows the notes without drawing
    uint32_t silent = 0;
    bool reached = false;
    while (p.going && silent < SONG_RUN_LIMIT_TICKS) {
        p.going = seq_tick(p.e, 0, &p.elapsed_s);
        p.e.playing = p.going;
        const int frames = seq_tick_frames(p.e);
        silent = frames > 0 ? 0 : silent + 1;
        if (pos + frames > target) {
            p.tick_len = mix_render_pieces(p.e, p.tick, frames);
            p.tick_off = static_cast<int>(target - pos);
            reached = true;
            break;
        }
        int done = 0;
        do {
            const int n = frames - done < MIX_BUFFER_FRAMES ? frames - done : MIX_BUFFER_FRAMES;
            mix_skip(p.e, n);
            done += n;
        } while (done < frames);
        pos += frames;
    }
    if (!reached) {
        p.tick_len = p.tick_off = 0;
        target = pos;
    }
    p.out_pos = target;
    p.d.attached = attached;
    con_display_redraw(p.d);
    return reached || p.going;
}

// The frame a seek key asks for, counted from the time heard; -1 for other keys.
int64_t seek_target(const Play& p, int key) {
    const int64_t heard = heard_frame(p);
    switch (key) {
    case CON_KEY_LEFT: return heard - SEEK_SHORT_S * p.e.rate_hz;
    case CON_KEY_RIGHT: return heard + SEEK_SHORT_S * p.e.rate_hz;
    case CON_KEY_PAGE_UP: return heard - SEEK_LONG_S * p.e.rate_hz;
    case CON_KEY_PAGE_DOWN: return heard + SEEK_LONG_S * p.e.rate_hz;
    case CON_KEY_HOME: return 0;
    default: return -1;
    }
}

// What a key does while playing; CON_PLAY_ENDED for keys that do nothing.
ConPlayEnd key_action(int key) {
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

// A seek key: the queued sound dropped, the new place shown at once. False
// when it went past the song's end (or the range's).
bool seek_key(Play& p, int key, int paused) {
    const int64_t target = seek_target(p, key);
    con_audio_flush(p.a);
    p.since_flush = 0;
    const bool playing = seek(p, target) && frames_before_end(p, 1) > 0;
    show_status(p, paused);
    p.next_status = p.out_pos + CON_STATUS_FRAMES;
    con_display_flush(p.d);
    return playing;
}

// After the song's last tick: the output is told that nothing more comes
// (so that its emptying is no dry run), and the display follows the sound
// until every frame written is heard, the status line with it; q, Escape, n
// and signals stop waiting (the sound still plays out as the output closes),
// other keys do nothing. Returns what ended the song.
ConPlayEnd play_out(Play& p) {
    con_audio_finish(p.a);
    int64_t last = -1;
    int still = 0;
    int shown_s = -1;
    for (;;) {
        const int64_t heard = heard_frame(p);
        con_display_apply(p.d, heard);
        if (heard >= p.out_pos) return CON_PLAY_ENDED;
        if (heard > last) {
            last = heard;
            still = 0;
        } else if (++still >= DRAIN_STILL_LOOKS) {
            return CON_PLAY_ENDED;
        }
        if (heard / p.e.rate_hz != shown_s) {
            shown_s = static_cast<int>(heard / p.e.rate_hz);
            show_status(p, 0);
        }
        con_display_flush(p.d);
        const int key = con_key_wait(DRAIN_WAIT_MS);
        const ConPlayEnd act = key_action(key);
        if (act != CON_PLAY_ENDED) {
            if (act == CON_PLAY_INTERRUPT && p.info.signal)
                *p.info.signal = key > CON_KEY_SIGNAL ? key - CON_KEY_SIGNAL : SIGINT;
            return act;
        }
    }
}

}  // namespace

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

int con_play_range(const Engine& e, const ConRangeRequest& q, ConRange& r, char* error, size_t cap) {
    static Engine run;
    copy_engine(run, e);
    run.seq_note_hook = nullptr;  // the display stays with e
    run.seq_level_hook = nullptr;
    int64_t frames = 0;
    uint32_t ticks = 0;
    double elapsed_s = 0.0;
    int going = 1;
    while (going && song_run_within_bounds(run, ticks, elapsed_s)) {
        ++ticks;
        going = seq_tick(run, 0, &elapsed_s);
        frames += seq_tick_frames(run);
    }
    return con_range_make(q, going ? -1 : frames, r, error, cap, run.rate_hz);
}

bool con_play_is_seek_key(int key) {
    return key == CON_KEY_LEFT || key == CON_KEY_RIGHT || key == CON_KEY_PAGE_UP || key == CON_KEY_PAGE_DOWN ||
           key == CON_KEY_HOME;
}

ConPlayEnd con_play(Engine& e, ConDisplay& d, ConAudio& a, const ConPlayInfo& info) {
    if (con_audio_open(a) != 0) return CON_PLAY_NO_AUDIO;
    Play p(e, d, a, info);
    con_key_open();
    con_display_init(d);  // decodes the title into e first
    con_display_defer(d, &g_pending);
    copy_engine(g_start, e);
    ConPlayEnd end = CON_PLAY_ENDED;
    e.playing = 1;
    bool playing = true;
    if (info.range && info.range->start > 0) playing = seek(p, info.range->start);
    while (playing) {
        // The frames of a tick a seek landed in first, else the next tick's.
        if (p.tick_off >= p.tick_len && !next_tick(p)) break;
        playing = write_tick(p);
        con_display_apply(d, heard_frame(p));
        if (p.out_pos >= p.next_status) {
            show_status(p, 0);
            p.next_status = p.out_pos + CON_STATUS_FRAMES;
        }
        con_display_flush(d);

        int key = con_key_poll();
        bool past_end = false;
        if (key == ' ') {
            con_audio_pause(a);
            show_status(p, 1);
            con_display_flush(d);
            do {
                key = con_key_wait(250);
                if (con_play_is_seek_key(key)) {
                    past_end = !seek_key(p, key, 1);  // stays paused at the new place
                    key = CON_KEY_NONE;
                }
                con_display_apply(d, heard_frame(p));  // nothing more is heard while paused
                con_display_flush(d);  // a redraw the console asked for meanwhile
            } while (!past_end && key != ' ' && key_action(key) == CON_PLAY_ENDED);
            if (key == ' ') {
                con_audio_resume(a);
                show_status(p, 0);
                key = CON_KEY_NONE;
            }
        } else if (con_play_is_seek_key(key)) {
            past_end = !seek_key(p, key, 0);
            key = CON_KEY_NONE;
        }
        if (past_end) break;
        const ConPlayEnd act = key_action(key);
        if (act != CON_PLAY_ENDED) {
            end = act;
            if (act == CON_PLAY_INTERRUPT && info.signal)
                *info.signal = key > CON_KEY_SIGNAL ? key - CON_KEY_SIGNAL : SIGINT;
            break;
        }
    }
    if (end == CON_PLAY_ENDED) end = play_out(p);
    e.playing = 0;
    // The keyboard first: the audio library's shut-down runs with the terminal as it was.
    con_key_close();
    con_audio_close(a);
    // Every frame written has been heard: the display shows the end of it.
    con_display_apply(d, INT64_MAX);
    con_display_defer(d, nullptr);
    show_status(p, 0);
    con_display_close(d);
    con_audio_report(a);  // a dry run, said once the display is done
    return end;
}
