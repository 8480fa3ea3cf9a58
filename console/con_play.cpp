// SPDX-License-Identifier: MIT
// The play loop. The blocking write paces it: the library's PLAY handle
// runs ahead of the sound heard by what the output holds queued. The display
// follows the sound heard: the updates the handle's events give while a tick
// runs wait in a queue, stamped with the output frame at which that tick's
// sound starts, and are drawn once the time heard reaches it (on every pass of
// the loop, while paused, and after the song's last tick while the queued
// sound plays out).
//
// Positions are output frames of the song as played: every tick's whole
// frames from the song's first tick. `out_pos` is the frame the next write
// starts with; the frames of the tick being played that are not written yet
// wait in `tick` from `tick_off`. The time heard (the status line's, and the
// point a seek counts from) is out_pos less the frames the output still holds.
//
// One pass of the loop is one tick: vmus_render_tick hands out the rest of
// the current tick, running the next one only when that is used up, so that
// a key is taken after every tick, one of no frames too.
//
// A seek drops the queued sound and seeks the handle, which runs the song to
// the target as an unbroken play would (a seek backward from its start). The
// display's pending updates are dropped; meanwhile it follows the notes
// through the seek's events without drawing, and is drawn again from its
// windows and the voices afterwards (a seek into the tick at hand draws the
// pending updates instead). A seek costs about a measuring run over the span it
// runs: under a millisecond for 30 s of a demo song.
//
// A key that changes the muted voices sets the handle's mask and seeks to
// the time heard: the library makes the tick a seek lands in again with the
// mask in effect, so that the frames from there are those of a play muted so
// from its start, and the change is heard as soon as a seek is.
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
// The most frames a write gives the sink: a tick is written in pieces of this
// many, each as the console player has always cut them.
constexpr int PIECE_FRAMES = 576;
static_assert(PIECE_FRAMES <= CON_PIECE_FRAMES, "a piece the sink takes");

struct Play {
    Play(vmus_song* handle, ConDisplay& display, ConAudio& audio, const ConPlayInfo& play_info)
        : song(handle), d(display), a(audio), info(play_info), rate(vmus_rate_hz(handle)) {}
    vmus_song* song;
    ConDisplay& d;
    ConAudio& a;
    const ConPlayInfo& info;
    const int64_t rate;                 // the song's frames per second
    ConFrame tick[VMUS_TICK_FRAMES_MAX_ANY_RATE] = {};  // what is left of the current tick
    int tick_len = 0;                   // frames of it in tick
    int tick_off = 0;                   // of those, written already
    int64_t out_pos = 0;                // output frame of tick[tick_off]
    int64_t since_flush = 0;            // frames written since the output was opened or flushed
    int64_t next_status = 0;            // out_pos at which the status line is next drawn
    int last_voice = 0;                 // the voice key pressed last (s solos it)
};

// The display's updates not heard yet.
ConDisplayQueue g_pending;

// The output frame heard now: of the frames written since the output opened
// or was last flushed, those still queued are not heard yet.
int64_t heard_frame(const Play& p) {
    const uint64_t written = static_cast<uint64_t>(p.since_flush);
    const int64_t queued = static_cast<int64_t>(written - con_audio_heard_frames(p.a, written));
    const int64_t f = p.out_pos - queued;
    return f > 0 ? f : 0;
}

// The status line's time of a frame: seconds rounded to the nearest, as its
// length is, so that the end of a song shows the length.
int shown_seconds(int64_t frame, int64_t rate) { return static_cast<int>((frame + rate / 2) / rate); }

// Which loop the frame is in, as ConPlayInfo::loop_now counts. Playing on
// for ever, a loop shorter than a second is not counted: it is a sound held
// for good (a note resting on STOP repeats every tick), not a passage of
// music, and its count would run at the tick rate.
int loop_of(const ConPlayInfo& info, int64_t frame, int64_t rate) {
    if (info.loop_frames <= 0 || frame < info.loop_start) return 0;
    if (info.loops <= 0 && info.loop_frames < rate) return 0;
    const int64_t k = (frame - info.loop_start) / info.loop_frames + 1;
    if (info.loops > 0 && k > info.loops) return -1;
    return k > 1000000000 ? 1000000000 : static_cast<int>(k);
}

void show_status(Play& p, int paused) {
    char text[CON_SCREEN_COLUMNS + 1];
    ConPlayInfo shown = p.info;
    const int64_t heard = heard_frame(p);
    shown.loop_now = loop_of(p.info, heard, p.rate);
    con_play_status_text(text, sizeof text, shown_seconds(heard, p.rate), shown, paused);
    con_display_status(p.d, text);
}

// Frames of the output that a range lets through from out_pos: all of n
// without an end.
int frames_before_end(const Play& p, int n) {
    if (p.info.range == nullptr || p.info.range->end < 0) return n;
    const int64_t left = p.info.range->end - p.out_pos;
    return left <= 0 ? 0 : (left < n ? static_cast<int>(left) : n);
}

// The rest of the handle's current tick into tick (the whole of the next
// tick when the current one is used up).
void fill(Play& p) {
    p.tick_len = static_cast<int>(vmus_render_tick(p.song, &p.tick[0].left, VMUS_TICK_FRAMES_MAX_ANY_RATE));
    p.tick_off = 0;
}

// Runs the next tick and renders it whole; false once the song has ended.
// Whether a tick ran is told by the tick count: the output may have ended
// with the last frame while ticks of no frames remain before the song's end,
// and each of them is still a pass of the loop.
bool next_tick(Play& p) {
    const uint32_t ticks = vmus_position_ticks(p.song);
    fill(p);
    return vmus_position_ticks(p.song) != ticks;
}

// Writes what is left of the current tick, in pieces the sink takes; one
// write even for a tick of no frames. A range's fade is applied to a copy,
// so that frames a seek plays again are faded once. False when the range's
// end has been reached.
bool write_tick(Play& p) {
    static ConFrame piece[PIECE_FRAMES];
    do {
        const int left = p.tick_len - p.tick_off;
        const int whole = left < PIECE_FRAMES ? left : PIECE_FRAMES;
        const int n = frames_before_end(p, whole);
        const ConFrame* out = p.tick + p.tick_off;
        if (p.info.range && p.info.range->fade > 0 && n > 0) {
            std::memcpy(piece, out, static_cast<size_t>(n) * sizeof(ConFrame));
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
// before it. A song whose ticks stop giving frames stops the seek at the
// library's bound of silent ticks in a row, and plays on from there.
bool seek(Play& p, int64_t target) {
    if (target < 0) target = 0;
    int64_t tick_start = 0, tick_frames = 0;
    vmus_tick_span(p.song, &tick_start, &tick_frames);
    if (target >= tick_start && target < tick_start + tick_frames) {
        // Every pending update is of this tick or an earlier one: the display
        // shows the place at once.
        con_display_apply(p.d, INT64_MAX);
        vmus_seek_frames(p.song, target);  // inside the tick at hand
        fill(p);
        p.out_pos = target;
        return true;
    }
    con_display_drop(p.d);  // before a seek backward takes the windows back
    if (target < tick_start) con_display_rewind(p.d);  // the handle runs the song again from its start
    const int attached = p.d.attached;
    p.d.attached = 0;  // the display follows the notes without drawing
    vmus_seek_frames_with_events(p.song, target);
    p.d.attached = attached;
    p.out_pos = vmus_position_frames(p.song);
    p.tick_len = p.tick_off = 0;
    vmus_tick_span(p.song, &tick_start, &tick_frames);
    const bool reached = p.out_pos < tick_start + tick_frames;
    if (reached) fill(p);  // the rest of the tick that holds the target; no tick runs
    con_display_redraw(p.d);
    return reached || vmus_ended(p.song) != VMUS_END_SONG;
}

// seek_target for a key that asks for no seek.
constexpr int64_t NO_SEEK = INT64_MIN;

// The frame a seek key asks for, counted from the time heard; NO_SEEK for
// other keys, and for End where it has nowhere to go.
int64_t seek_target(const Play& p, int key) {
    const int64_t heard = heard_frame(p);
    switch (key) {
    case CON_KEY_LEFT: return heard - SEEK_SHORT_S * p.rate;
    case CON_KEY_RIGHT: return heard + SEEK_SHORT_S * p.rate;
    case CON_KEY_PAGE_UP: return heard - SEEK_LONG_S * p.rate;
    case CON_KEY_PAGE_DOWN: return heard + SEEK_LONG_S * p.rate;
    case CON_KEY_HOME: return 0;
    case CON_KEY_END: {
        const int64_t end = p.info.range && p.info.range->end >= 0 ? p.info.range->end : vmus_length_frames(p.song);
        if (end < 0) return NO_SEEK;  // a song that does not end
        int64_t target = end - CON_PLAY_END_LEAD_S * p.rate;
        if (target < 0) target = 0;
        return target > heard ? target : NO_SEEK;  // End never goes back
    }
    default: return NO_SEEK;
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
    case 'b':
    case 'B':
    case CON_KEY_BACKSPACE: return CON_PLAY_PREVIOUS;
    case CON_KEY_INTERRUPT: return CON_PLAY_INTERRUPT;
    default: return key > CON_KEY_SIGNAL ? CON_PLAY_INTERRUPT : CON_PLAY_ENDED;
    }
}

// A seek to target: the queued sound dropped, the new place shown at once.
// False when it went past the song's end (or the range's).
bool seek_now(Play& p, int64_t target, int paused) {
    con_audio_flush(p.a);
    p.since_flush = 0;
    const bool playing = seek(p, target) && frames_before_end(p, 1) > 0;
    show_status(p, paused);
    p.next_status = p.out_pos + CON_STATUS_FRAMES;
    con_display_flush(p.d);
    return playing;
}

// The mask a voice key, s or u asks for, from the one in effect; the mask
// itself for other keys and for voices the song lacks.
uint32_t key_mask(Play& p, int key) {
    const uint32_t mask = vmus_muted_voices(p.song);
    const int voices = vmus_voice_count(p.song);
    const uint32_t all = voices >= 32 ? ~0u : (1u << voices) - 1;
    const int v = con_play_voice_key(key);
    if (v >= 0) {
        if (v >= voices) return mask;
        p.last_voice = v;
        return mask ^ (1u << v);
    }
    if (key == 's' || key == 'S') {
        const uint32_t solo = all & ~(1u << p.last_voice);
        return mask == solo ? 0 : solo;
    }
    if (key == 'u' || key == 'U') return 0;
    return mask;
}

// What one key did.
struct KeyDone {
    ConPlayEnd end = CON_PLAY_ENDED;  // a key that ends the song
    bool past_end = false;            // a seek went past the end
    bool pause = false;               // Space or p: pause, or resume while paused
};

void show_help(Play& p) {
    static char lines[CON_DISPLAY_HELP_ROWS][CON_SCREEN_COLUMNS + 1];
    const char* rows[CON_DISPLAY_HELP_ROWS];
    int n = 0;
    const int voices = vmus_voice_count(p.song);
    if (voices > 1)
        std::snprintf(lines[n], sizeof lines[n], " Keys (voices of this song: 0-%d; any key closes this)", voices - 1);
    else
        std::snprintf(lines[n], sizeof lines[n], " Keys (this song has voice 0 only; any key closes this)");
    rows[n] = lines[n];
    ++n;
    for (const ConKeyHelp* k = CON_PLAY_KEYS; k->keys && n < CON_DISPLAY_HELP_ROWS; ++k, ++n) {
        std::snprintf(lines[n], sizeof lines[n], " %-15s %s", k->keys, k->what);
        rows[n] = lines[n];
    }
    con_display_help(p.d, rows, n);
    con_display_flush(p.d);
}

// Does what key asks, paused or not.
KeyDone take_key(Play& p, int key, int paused) {
    KeyDone r;
    if (key == CON_KEY_NONE) return r;
    const ConPlayEnd act = key_action(key);
    if (p.d.help && act != CON_PLAY_INTERRUPT) {  // the key only takes the key table away
        con_display_help_hide(p.d);
        con_display_flush(p.d);
        return r;
    }
    if (key == ' ' || key == 'p' || key == 'P') {
        r.pause = true;
    } else if (con_play_is_seek_key(key) || key == CON_KEY_END) {
        const int64_t target = seek_target(p, key);
        if (target != NO_SEEK) r.past_end = !seek_now(p, target, paused);
    } else if (key == '?') {
        show_help(p);
    } else if (act != CON_PLAY_ENDED) {
        r.end = act;
        if (act == CON_PLAY_INTERRUPT && p.info.signal)
            *p.info.signal = key > CON_KEY_SIGNAL ? key - CON_KEY_SIGNAL : SIGINT;
    } else {
        const uint32_t mask = key_mask(p, key);
        if (mask != vmus_muted_voices(p.song)) {
            // From the time heard, as a seek: the tick it lands in is made
            // again with the new mask, so the change is heard at once.
            const int64_t heard = heard_frame(p);
            vmus_set_muted_voices(p.song, mask);
            r.past_end = !seek_now(p, heard, paused);
            con_display_redraw(p.d);
            con_display_flush(p.d);
        }
    }
    return r;
}

// After the song's last tick: the output is told that nothing more comes
// (so that its emptying is no underrun), and the display follows the sound
// until every frame written is heard, the status line with it; q, Escape, n,
// b and signals stop waiting (the sound still plays out as the output closes,
// but for n and b), ? shows the key table and the key after it takes it away,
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
        if (shown_seconds(heard, p.rate) != shown_s) {
            shown_s = shown_seconds(heard, p.rate);
            show_status(p, 0);
        }
        con_display_flush(p.d);
        const int key = con_key_wait(DRAIN_WAIT_MS);
        const ConPlayEnd act = key_action(key);
        if (p.d.help && key != CON_KEY_NONE && act != CON_PLAY_INTERRUPT) {
            con_display_help_hide(p.d);
        } else if (key == '?') {
            show_help(p);
        } else if (act != CON_PLAY_ENDED) {
            if (act == CON_PLAY_INTERRUPT && p.info.signal)
                *p.info.signal = key > CON_KEY_SIGNAL ? key - CON_KEY_SIGNAL : SIGINT;
            return act;
        }
    }
}

}  // namespace

const ConKeyHelp CON_PLAY_KEYS[] = {
    {"Space, p", "pause and resume"},
    {"Left, Right", "seek 5 s back, forward"},
    {"PgUp, PgDn", "seek 30 s back, forward"},
    {"Home, End", "back to the start; to 10 s before the end"},
    {"n", "next song, at once"},
    {"b, Backspace", "previous song (on the first song: its start)"},
    {"q, Escape", "stop, once the queued sound has played"},
    {"1-9, 0, -, =", "mute or unmute voice 0-8, 9, 10, 11 (the number row)"},
    {"s", "solo the voice last toggled; again: unmute all"},
    {"u", "unmute every voice"},
    {"?", "show these keys until the next key"},
    {nullptr, nullptr},
};

int con_play_voice_key(int key) {
    if (key >= '1' && key <= '9') return key - '1';
    switch (key) {
    case '0': return 9;
    case '-': return 10;
    case '=': return 11;
    default: return -1;
    }
}

void con_play_status_text(char* out, int cap, int elapsed_s, const ConPlayInfo& info, int paused) {
    char length[16];
    if (info.length_s >= 0)
        std::snprintf(length, sizeof length, "%02d:%02d", info.length_s / 60, info.length_s % 60);
    else
        std::snprintf(length, sizeof length, "--:--");
    char count[32] = "";
    if (info.count > 1) std::snprintf(count, sizeof count, "  (%d/%d)", info.index, info.count);
    char loop[32] = "";
    if (info.loop_now < 0)
        std::snprintf(loop, sizeof loop, "  fade");
    else if (info.loop_now > 0 && info.loops > 0)
        std::snprintf(loop, sizeof loop, "  loop %d/%d", info.loop_now, info.loops);
    else if (info.loop_now > 0)
        std::snprintf(loop, sizeof loop, "  loop %d", info.loop_now);
    std::snprintf(out, static_cast<size_t>(cap), "%02d:%02d / %s%s%s%s", elapsed_s / 60, elapsed_s % 60, length, loop,
                  count, paused ? "  [paused]" : "");
}

void con_play_options(ConDisplay& d, vmus_options& o) {
    o.behaviour = VMUS_BEHAVIOUR_PLAY;
    con_display_options(d, o);
}

int con_play_range(const vmus_song* song, const ConRangeRequest& q, ConRange& r, char* error, size_t cap) {
    return con_range_make(q, vmus_length_frames(song), r, error, cap, vmus_rate_hz(song));
}

bool con_play_is_seek_key(int key) {
    return key == CON_KEY_LEFT || key == CON_KEY_RIGHT || key == CON_KEY_PAGE_UP || key == CON_KEY_PAGE_DOWN ||
           key == CON_KEY_HOME;
}

ConPlayEnd con_play(vmus_song* song, ConDisplay& d, ConAudio& a, const ConPlayInfo& info) {
    if (con_audio_open(a) != 0) return CON_PLAY_NO_AUDIO;
    Play p(song, d, a, info);
    con_key_open();
    con_display_init(d);
    con_display_defer(d, &g_pending);
    ConPlayEnd end = CON_PLAY_ENDED;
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

        const KeyDone k = take_key(p, con_key_poll(), 0);
        if (k.past_end) break;
        if (k.end != CON_PLAY_ENDED) {
            end = k.end;
            break;
        }
        if (!k.pause) continue;
        con_audio_pause(a);
        show_status(p, 1);
        con_display_flush(d);
        KeyDone w;
        do {
            w = take_key(p, con_key_wait(250), 1);  // a seek stays paused at the new place
            con_display_apply(d, heard_frame(p));  // nothing more is heard while paused
            con_display_flush(d);  // a redraw the console asked for meanwhile
        } while (!w.past_end && !w.pause && w.end == CON_PLAY_ENDED);
        if (w.past_end) break;
        if (w.end != CON_PLAY_ENDED) {
            end = w.end;
            break;
        }
        con_audio_resume(a);
        show_status(p, 0);
    }
    if (end == CON_PLAY_ENDED) end = play_out(p);
    if (d.help) con_display_help_hide(d);
    // n and b go on at once: what is queued is not heard.
    if (end == CON_PLAY_NEXT || end == CON_PLAY_PREVIOUS) con_audio_flush(a);
    // The keyboard first: the audio library's shut-down runs with the terminal as it was.
    con_key_close();
    con_audio_close(a);
    // Every frame written has been heard: the display shows the end of it.
    con_display_apply(d, INT64_MAX);
    con_display_defer(d, nullptr);
    show_status(p, 0);
    con_display_close(d);
    con_audio_report(a);  // an underrun, said once the display is done
    return end;
}
