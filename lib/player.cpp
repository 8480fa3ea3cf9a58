// SPDX-License-Identifier: MIT
// The player on one engine build (this file is compiled once per build).
//
// A tick's frames depend on how they are cut into mixdown calls, because each
// call centres its block on that block's own range. So the player renders
// whole ticks in exactly the pieces the front end of its behaviour uses and
// keeps the current tick's frames in `pending`, handing them out to calls of
// any size:
// - RENDER (console build): no frames before the first note; each tick adds
//   its exact length to what is due, whole frames go out in pieces of at most
//   MIX_BUFFER_FRAMES and the fraction is carried; the run limit ends it;
// - PLAY (console build): every tick's whole frames, the fraction dropped;
// - PLUGIN (plug-in build): the same per tick, with the plug-in's arithmetic,
//   and the tick that finds the end renders nothing.
// A seek runs the ticks it passes over with mix_skip in the same pieces, so
// the chips reach the state a render would have left, and renders the tick
// that holds the target into `pending`. A seek backward first restores the
// engine as it stood after the load.
//
// Events are kept while their tick runs and handed to the caller once it has
// run, each with the tempo the tick ended at: a later voice's TEMPO in the
// same tick sets the tempo of the whole tick's frames.
//
// The measuring run finds the song's loop and silence point on its way. With
// the loops option, the output of a song that loops is the frames of its
// ticks up to the end of the last loop asked for, then the fade's frames of
// the ticks that follow, past the run limit where need be (the measuring
// run counts on to find where that ends); a song that falls silent ends at
// its silence point.
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "lib/player.h"

inline namespace VMUS_ENGINE_NAMESPACE {

namespace {

// The longest tick: tempo 32767 (an operand >> 1) lasts 1420.2 frames; the
// carried fraction adds at most one.
// At 192000 Hz the same tick lasts 6183.3 frames.
constexpr int PENDING_FRAMES = 6200;
static_assert(seq_tick_max_frames(MIX_RATE_MAX_HZ) + 1 < PENDING_FRAMES, "room for the longest tick and its carry");
static_assert(32767 / TEMPO_UNITS_PER_FRAME + 2 < PENDING_FRAMES, "room for the longest tick and its carry");
static_assert(32767 * FRAMES_PER_TEMPO_UNIT + 2 < PENDING_FRAMES, "room for the plug-in's longest tick");
static_assert(static_cast<int>(32767 / TEMPO_UNITS_PER_FRAME + 1) <= VMUS_TICK_FRAMES_MAX, "the header's bound");
static_assert(seq_tick_max_frames(MIX_RATE_MAX_HZ) + 1 <= VMUS_TICK_FRAMES_MAX_ANY_RATE, "the header's bound at any rate");

enum class Pass { Render, Skip, Count };  // what a tick does with its frames

// An event as its hook saw it, waiting for the end of its tick.
struct TickEvent {
    uint8_t type;     // vmus_event_type
    int8_t voice;     // -1 for TEMPO
    uint8_t note, pitch, volume;
    uint16_t duration_ticks;
};
// A tick's events at most: each voice's NOTEs (one a fetch, SEQ_FETCH_LIMIT
// fetches a tick), one volume step each from the envelope, and a TEMPO.
constexpr int TICK_EVENTS = SEQ_VOICES * SEQ_FETCH_LIMIT + SEQ_VOICES + 1;

class EnginePlayer final : public vmus_lib::Player {
public:
    vmus_result open(const uint8_t* data, size_t size, const char* path, const vmus_options& options) override;
    size_t render(int16_t* out, int16_t* channels, size_t frames) override;
    void set_muted(uint16_t mask) override;
    uint16_t muted() const override { return muted_; }
    bool keeps_channels() const override { return options_.channel_samples != 0; }
    bool seek(int64_t frame) override;
    int64_t position() const override { return pending_start_ + pending_off_; }
    uint32_t ticks() const override { return ticks_; }
    // A song that ends has ended once its last frame is out, even before a
    // render finds its end command (for an empty output: at once).
    vmus_end ended() const override {
        if (out_end_ >= 0 && position() >= out_end_) return VMUS_END_SONG;
        if (pending_off_ < pending_len_) return VMUS_END_NOT_YET;
        if (end_ == VMUS_END_NOT_YET && measured_ && facts.length_frames >= 0 && position() >= facts.length_frames)
            return VMUS_END_SONG;
        return end_;
    }
    int voice(int index, vmus_voice_state* state) const override;
    size_t render_tick(int16_t* out, size_t frames) override;
    bool seek_with_events(int64_t frame) override;
    void tick_span(int64_t* first_frame, int64_t* frames) const override {
        *first_frame = pending_start_;
        *frames = pending_len_;
    }

    Engine engine_{};  // the song as it plays
    Engine start_{};   // the song as it stood after the load: what a rewind restores

private:
    void rewind();
    int step(Pass pass, int64_t target);
    int tick(int trace);
    void piece(Pass pass, int count);
    void begin_pieces(Pass pass, int frames);
    int whole_frames(Pass pass, int64_t target);
    void measure();
    void measure_loops(LoopFinder& finder, const int32_t* cum, uint32_t counted);
    bool silent_run_bounded(int frames);
    void fade(int16_t* out, size_t frames, int64_t first) const;
    size_t hand_out(int16_t* out, int16_t* channels, size_t want);

    static void note_hook(void* ctx, int voice);
    static void level_hook(void* ctx, int voice, int level);
    static void trace_hook(void* ctx, int voice, uint16_t pc, uint8_t op, uint8_t b1, uint8_t b2);
    void keep(vmus_event_type type, int voice, int volume);
    void flush_events();

    vmus_options options_{};
    StereoFrame pending_[PENDING_FRAMES];
    // With channel_samples: each pending frame's twelve channel samples, chip-major.
    int16_t pending_channels_[PENDING_FRAMES][MIX_CHANNELS];
    // A render's tick whose frames all fit the caller's channel buffer has
    // its channel samples transposed straight into it, at direct_channels_
    // (room for direct_room_ frames; null outside a render's step), and
    // pending_direct_ says so: pending_channels_ does not hold that tick.
    int16_t (*direct_channels_)[MIX_CHANNELS] = nullptr;
    size_t direct_room_ = 0;
    bool pending_direct_ = false;
    static_assert(MIX_CHANNELS == VMUS_CHANNEL_SAMPLES, "a frame's channel samples as the library hands them out");
    uint16_t muted_ = 0;          // the mask, bits of the song's voices only
    uint16_t pending_muted_ = 0;  // the mask the frames in pending_ were made with
    int pending_len_ = 0;         // frames of the current tick in pending_
    int pending_off_ = 0;         // of those, handed out already (or sought past)
    int64_t pending_start_ = 0;   // output frame of pending_[0]: frames before the current tick
    vmus_end end_ = VMUS_END_NOT_YET;  // set by the tick that ends the output
    double due_ = 0.0;            // RENDER: frames owed, the fraction carried
    double elapsed_s_ = 0.0;      // song time as this build counts it, for the run limit
    uint32_t ticks_ = 0;          // ticks run since the start
    uint32_t silent_ticks_ = 0;   // PLAY, PLUGIN: ticks in a row that gave no frames
    int quiet_ = 0;               // 1 during a seek or the measuring run: no events, no trace
    bool measured_ = false;       // facts hold the measuring run's results
    bool plays_on_ = false;       // the output goes on past the run limit
    bool unbounded_ = false;      // loops: RENDER's ticks go on past the run limit
    int64_t out_end_ = -1;        // loops: the output's last frame + 1; -1: the output as without loops
    int64_t fade_start_ = -1;     // loops: the fade's first frame; -1: no fade
    int64_t fade_frames_ = 0;     // loops: F, the fade's length asked for
    TickEvent events_[TICK_EVENTS];
    int event_count_ = 0;         // events of the tick being run
    int seek_events_ = 0;         // 1 during seek_with_events: events despite quiet_
};

// The record holds pointers into itself (its channel buffers): bind them again after a copy.
void copy_engine(Engine& to, const Engine& from) {
    std::memcpy(static_cast<void*>(&to), &from, sizeof to);
    for (int k = 0; k < MIX_CHIPS; ++k)
        for (int c = 0; c < PSG_CHANNELS; ++c) to.chip_buffers[k][c] = to.buffers.samples[k][c];
}

}  // namespace

vmus_lib::Player* player_new() { return new (std::nothrow) EnginePlayer(); }

vmus_result EnginePlayer::open(const uint8_t* data, size_t size, const char* path, const vmus_options& options) {
    options_ = options;
    if (VARIANT_PLUGIN != (options.behaviour == VMUS_BEHAVIOUR_PLUGIN)) return VMUS_ERR_BAD_ARGUMENT;
    Engine& s = start_;
    if (mix_init_rate(s, options.rate_hz) != 0) return VMUS_ERR_BAD_ARGUMENT;
    rate_hz = options.rate_hz;
    song_reset(s);
    s.dry_run_yield = nullptr;
    const int failed = data ? song_load_memory(s, data, size) : song_load(s, path);
    if (failed) return vmus_lib::result_of(s.error);
    // The console's load leaves the title to the player; the plug-in's decodes
    // it after its dry run, from the image as that run left it.
    if constexpr (!VARIANT_PLUGIN) song_decode_title(s);
    s.seq_note_hook = options.on_event ? note_hook : nullptr;
    s.seq_level_hook = options.on_event ? level_hook : nullptr;
    s.hook_ctx = this;
    s.seq_trace_hook = trace_hook;
    s.trace_ctx = this;

    facts.voice_count = s.voice_count;
    for (int l = 0; l < TITLE_LINES; ++l) {
        std::memcpy(facts.title_bytes[l], s.title.lines[l], TITLE_COLUMNS + 1);
        size_t n = 0;
        for (int c = 0; c < TITLE_COLUMNS; ++c)
            n += static_cast<size_t>(song_cp437_utf8(static_cast<uint8_t>(s.title.lines[l][c]), facts.title_utf8[l] + n));
        facts.title_utf8[l][n] = 0;
    }
    rewind();
    measure();
    rewind();
    measured_ = true;
    return VMUS_OK;
}

void EnginePlayer::rewind() {
    copy_engine(engine_, start_);
    engine_.muted_voices = muted_;
    pending_len_ = pending_off_ = 0;
    pending_direct_ = false;
    pending_start_ = 0;
    end_ = VMUS_END_NOT_YET;
    due_ = 0.0;
    elapsed_s_ = 0.0;
    ticks_ = 0;
    silent_ticks_ = 0;
}

// The measuring run: the whole output counted, not rendered, under the run
// limit; the plug-in's length from its own sum of song time; the loop and
// the silence point found on the way (cum: the frames before each tick).
void EnginePlayer::measure() {
    Engine& e = engine_;
    quiet_ = 1;
    // The tempos in effect after each tick (a TEMPO in the first tick
    // replaces the default before any frame of that tick); a song that runs no
    // tick has its initial tempo.
    unsigned lo = 0xFFFF, hi = 0;
    double plugin_s = 0.0;  // the plug-in's measure: its seconds per tempo unit, ticks that did not end
    int64_t frames = 0;
    LoopFinder finder{};
    loop_find_start(finder, e, &start_);  // the measure starts where a rewind leaves engine_
    size_t cum_cap = 4096;
    int32_t* cum = static_cast<int32_t*>(std::malloc(cum_cap * sizeof(int32_t)));
    if (cum) cum[0] = 0;
    uint32_t counted = 0;  // ticks whose frames cum holds
    while (end_ == VMUS_END_NOT_YET && song_run_within_bounds(e, ticks_, elapsed_s_)) {
        const int n = step(Pass::Count, 0);
        if (n < 0) break;
        frames += n;
        if (e.tempo < lo) lo = e.tempo;
        if (e.tempo > hi) hi = e.tempo;
        if (end_ == VMUS_END_NOT_YET) plugin_s += e.tempo * PLUGIN_SECONDS_PER_TEMPO_UNIT;
        if (cum && ticks_ >= cum_cap) {
            int32_t* more = static_cast<int32_t*>(std::realloc(cum, 2 * cum_cap * sizeof(int32_t)));
            if (!more) std::free(cum);
            cum = more;
            cum_cap *= 2;
        }
        if (cum) {
            // Frames up to the run limit stay below 2^31: an hour is 158760000.
            cum[ticks_] = static_cast<int32_t>(frames);
            counted = ticks_;
            loop_find_tick(finder, e, end_ != VMUS_END_SONG);
        }
    }
    loop_find_free(finder);
    quiet_ = 0;
    if (ticks_ == 0) lo = hi = e.tempo;
    const bool ended = end_ == VMUS_END_SONG;
    facts.length_frames = ended ? frames : -1;
    facts.limit_frames = frames;
    // Stopped by the run limit with the output still going: PLAY and PLUGIN
    // play such a song on for ever.
    // (RENDER stops there: the measure's loop bound is its step's.)
    plays_on_ = options_.behaviour != VMUS_BEHAVIOUR_RENDER && end_ == VMUS_END_NOT_YET;
    facts.tempo_min = lo;
    facts.tempo_max = hi;
    if constexpr (VARIANT_PLUGIN)
        facts.measured_ms = start_.song_length;
    else
        facts.measured_ms = static_cast<int>(plugin_s) * 1000;
    const bool plugin_ended = VARIANT_PLUGIN ? !start_.length_bounded : ended;
    facts.plugin_length_ms = plugin_ended ? facts.measured_ms : -1;
    measure_loops(finder, cum, counted);
    std::free(cum);
}

// The loop's facts and, with the loops option, where the output ends.
void EnginePlayer::measure_loops(LoopFinder& finder, const int32_t* cum, uint32_t counted) {
    facts.loop_start_ticks = facts.loop_ticks = facts.loop_start_frames = facts.loop_frames = -1;
    facts.silence_ticks = facts.silence_frames = -1;
    if (!cum) return;
    if (finder.silent_tick >= 0) {
        facts.silence_ticks = finder.silent_tick;
        facts.silence_frames = cum[finder.silent_tick];
    } else if (finder.loop_start >= 0) {
        facts.loop_start_ticks = finder.loop_start;
        facts.loop_ticks = finder.loop_ticks;
        facts.loop_start_frames = cum[finder.loop_start];
        facts.loop_frames = cum[finder.loop_start + finder.loop_ticks] - facts.loop_start_frames;
    }
    if (options_.loops <= 0) return;
    if (facts.silence_ticks >= 0) {
        out_end_ = facts.silence_frames;
    } else if (facts.loop_ticks > 0) {
        // The ticks after the measure's last repeat the loop, whatever the run
        // limit says: count on from there (cum holds the frames before each
        // tick the measure ran) to the end of the last loop, then through the
        // fade's frames. A loop whose ticks bring no frames ends there without
        // a fade; a fade whose frames take more than SONG_RUN_LIMIT_TICKS
        // ticks ends there.
        int64_t end_frame;
        quiet_ = 1;
        unbounded_ = true;
        end_ = VMUS_END_NOT_YET;
        const int64_t measured = counted;
        int64_t frames = cum[counted];  // before tick ticks_ (a last tick the measure did not count gave none)
        auto frames_before = [&](int64_t tick) {
            if (tick <= measured) return static_cast<int64_t>(cum[tick]);
            for (int n = 0; ticks_ < tick && (n = step(Pass::Count, 0)) >= 0;) frames += n;
            return frames;
        };
        const int64_t last = facts.loop_start_ticks + options_.loops * facts.loop_ticks;
        if (facts.loop_frames == 0 && options_.behaviour != VMUS_BEHAVIOUR_RENDER) {
            end_frame = facts.loop_start_frames;  // whole frames of its ticks: none in any loop
        } else {
            end_frame = frames_before(last);
        }
        if (facts.loop_frames > 0 && options_.fade_frames > 0) {
            fade_start_ = end_frame;
            fade_frames_ = options_.fade_frames;
            const int64_t want = fade_start_ + fade_frames_;
            if (last < measured && cum[measured] >= want) {
                end_frame = want;
            } else {
                frames_before(last > measured ? last : measured);
                for (int n = 0; frames < want && ticks_ < last + SONG_RUN_LIMIT_TICKS && (n = step(Pass::Count, 0)) >= 0;)
                    frames += n;
                end_frame = frames < want ? frames : want;
            }
        }
        quiet_ = 0;
        plays_on_ = false;
        out_end_ = end_frame;
    }
    if (out_end_ >= 0) facts.length_frames = out_end_;
}

void EnginePlayer::piece(Pass pass, int count) {
    if (pass == Pass::Render) {
        const int n = mix_render(engine_, pending_ + pending_len_, count);
        if (options_.channel_samples) {
            // The buffers hold this piece until the next mixdown call.
            mix_channel_frames(engine_.buffers, (pending_direct_ ? direct_channels_ : pending_channels_) + pending_len_, n);
        }
        pending_len_ += n;
        pending_muted_ = muted_;
    } else if (pass == Pass::Skip) {
        mix_skip(engine_, count);
    }
}

// Before the pieces of a tick of frames frames.
void EnginePlayer::begin_pieces(Pass pass, int frames) {
    pending_direct_ = pass == Pass::Render && direct_channels_ && static_cast<size_t>(frames) <= direct_room_;
}

// PLAY and PLUGIN play a song that never ends for ever, but a render call
// must return: a song whose ticks give no frames (a tempo below one frame a
// tick) for SONG_RUN_LIMIT_TICKS ticks in a row ends at the run limit. False
// when it has.
bool EnginePlayer::silent_run_bounded(int frames) {
    silent_ticks_ = frames > 0 ? 0 : silent_ticks_ + 1;
    if (silent_ticks_ < SONG_RUN_LIMIT_TICKS) return true;
    end_ = VMUS_END_RUN_LIMIT;
    return false;
}

// One tick of the song; what seq_tick returns. A TEMPO command in it is an event.
int EnginePlayer::tick(int trace) {
    Engine& e = engine_;
    const uint16_t tempo = e.tempo;
    ++ticks_;
    event_count_ = 0;
    const int going = seq_tick(e, trace, &elapsed_s_);
    if ((!quiet_ || seek_events_) && options_.on_event) {
        if (e.tempo != tempo) keep(VMUS_EVENT_TEMPO, -1, 0);
        flush_events();
    }
    return going;
}

// PLAY and PLUGIN: the tick just run gives its whole frames, in pieces of at
// most MIX_BUFFER_FRAMES (a Skip that reaches past target renders them).
// Returns the frames, or -1 when a run of silent ticks met the run limit.
int EnginePlayer::whole_frames(Pass pass, int64_t target) {
    const int frames = seq_tick_frames(engine_);
    if (end_ == VMUS_END_NOT_YET && !silent_run_bounded(frames)) return -1;
    if (pass == Pass::Skip && pending_start_ + frames > target) pass = Pass::Render;
    begin_pieces(pass, frames);
    int done = 0;
    do {
        const int n = frames - done < MIX_BUFFER_FRAMES ? frames - done : MIX_BUFFER_FRAMES;
        piece(pass, n);
        done += n;
    } while (done < frames);
    return frames;
}

// Runs one tick and does pass with its frames; with Pass::Skip, a tick whose
// frames reach past target is rendered instead. Returns the tick's frames, or
// -1 when the output had already ended.
int EnginePlayer::step(Pass pass, int64_t target) {
    Engine& e = engine_;
    pending_direct_ = false;
    if (end_ != VMUS_END_NOT_YET) return -1;
    if (out_end_ >= 0 && pending_start_ >= out_end_) {
        end_ = VMUS_END_SONG;
        return -1;
    }
    const int trace = (!quiet_ && options_.on_trace) ? 1 : 0;
    if constexpr (VARIANT_PLUGIN) {
        if (!tick(0)) {
            end_ = VMUS_END_SONG;
            return 0;
        }
        return whole_frames(pass, target);
    } else if (options_.behaviour == VMUS_BEHAVIOUR_RENDER) {
        if (!unbounded_ && !song_run_within_bounds(e, ticks_, elapsed_s_)) {
            end_ = VMUS_END_RUN_LIMIT;
            return -1;
        }
        if (!tick(trace)) end_ = VMUS_END_SONG;
        if (!e.note_started) return 0;  // no frames before the first note
        due_ += seq_tick_frames_exact(e);
        if (due_ == 0.0) return 0;
        const int frames = static_cast<int>(due_);
        if (pass == Pass::Skip && pending_start_ + frames > target) pass = Pass::Render;
        begin_pieces(pass, frames);
        while (due_ > MIX_BUFFER_FRAMES) {
            piece(pass, MIX_BUFFER_FRAMES);
            due_ -= MIX_BUFFER_FRAMES;
        }
        const int n = static_cast<int>(due_);
        piece(pass, n);
        due_ -= n;
        return frames;
    } else {
        if (!tick(trace)) end_ = VMUS_END_SONG;
        return whole_frames(pass, target);
    }
}

// Up to want frames of the current tick from pending_off_ (to the output's
// end at most) into out and channels (either may be null), faded where the
// fade has begun; returns them.
size_t EnginePlayer::hand_out(int16_t* out, int16_t* channels, size_t want) {
    size_t k = static_cast<size_t>(pending_len_ - pending_off_);
    if (k > want) k = want;
    if (out_end_ >= 0 && static_cast<int64_t>(k) > out_end_ - position()) k = static_cast<size_t>(out_end_ - position());
    if (out) {
        std::memcpy(out, pending_ + pending_off_, k * sizeof(StereoFrame));
        if (fade_start_ >= 0) fade(out, k, position());
    }
    // The channel samples are the chips' own, never faded. A direct tick is
    // handed out whole by the call that ran it, where its samples already stand.
    if (channels && !pending_direct_)
        std::memcpy(channels, pending_channels_[pending_off_], k * sizeof pending_channels_[0]);
    pending_off_ += static_cast<int>(k);
    return k;
}

size_t EnginePlayer::render(int16_t* out, int16_t* channels, size_t frames) {
    size_t done = 0;
    while (done < frames) {
        if (out_end_ >= 0 && position() >= out_end_) break;
        if (pending_off_ < pending_len_) {
            done += hand_out(out ? out + 2 * done : nullptr, channels ? channels + VMUS_CHANNEL_SAMPLES * done : nullptr,
                             frames - done);
            continue;
        }
        pending_start_ += pending_len_;
        pending_len_ = pending_off_ = 0;
        // Without an output end every frame of a tick that fits is handed
        // out in this call.
        if (channels && out_end_ < 0) {
            direct_channels_ = reinterpret_cast<int16_t(*)[MIX_CHANNELS]>(channels + VMUS_CHANNEL_SAMPLES * done);
            direct_room_ = frames - done;
        }
        const int stepped = step(Pass::Render, 0);
        direct_channels_ = nullptr;
        if (stepped < 0) break;
    }
    return done;
}

// Frame i of the fade keeps (F - 1 - i) / F of each sample, truncated toward
// zero; first is the output frame of out[0].
void EnginePlayer::fade(int16_t* out, size_t frames, int64_t first) const {
    if (first + static_cast<int64_t>(frames) <= fade_start_) return;
    for (size_t i = 0; i < frames; ++i) {
        const int64_t f = first + static_cast<int64_t>(i);
        if (f < fade_start_) continue;
        const int64_t gain = fade_start_ + fade_frames_ - 1 - f;
        out[2 * i] = static_cast<int16_t>(out[2 * i] * gain / fade_frames_);
        out[2 * i + 1] = static_cast<int16_t>(out[2 * i + 1] * gain / fade_frames_);
    }
}

// A seek inside the current tick only moves in it: the engine already
// stands where that tick left it.
bool EnginePlayer::seek(int64_t frame) {
    // Frame 0 is the fresh handle's state: no tick run yet.
    if (frame <= 0) {
        rewind();
        return true;
    }
    // A handle that plays on past the run limit: the span a seek may run is
    // what the run limit gives from the start (a RENDER handle, and one whose
    // ticks stop giving frames, end, which bounds every seek).
    if (plays_on_ && frame > position() && frame - position() > facts.limit_frames)
        return false;
    if (out_end_ >= 0 && frame > out_end_) frame = out_end_;
    // A tick at hand made with another mask is made again: after a seek the
    // mask applies to every tick.
    // So is a tick whose channel samples went straight to a caller (a seek
    // back into the tick just handed out).
    if (frame < pending_start_ ||
        ((pending_muted_ != muted_ || pending_direct_) && frame < pending_start_ + pending_len_))
        rewind();
    if (frame < pending_start_ + pending_len_) {
        pending_off_ = static_cast<int>(frame - pending_start_);
        return true;
    }
    pending_start_ += pending_len_;
    pending_len_ = pending_off_ = 0;
    // The tick that holds the target is run too (rendered into pending), so
    // that the voices stand where an unbroken render of that frame leaves them.
    quiet_ = 1;
    for (;;) {
        const int n = step(Pass::Skip, frame);
        if (n < 0) break;
        if (pending_len_ > 0) {
            pending_off_ = static_cast<int>(frame - pending_start_);
            break;
        }
        pending_start_ += n;
    }
    quiet_ = 0;
    return true;
}

// One tick at most. The silent-run bound exists so that a render or a seek
// returns; this call returns after each tick, so PLAY and PLUGIN lift it
// (and go on after an output it ended), as a player that plays a song until
// the user stops it needs.
size_t EnginePlayer::render_tick(int16_t* out, size_t frames) {
    if (frames == 0) return 0;
    if (out_end_ >= 0 && position() >= out_end_) return 0;  // the loops and their fade are over
    if (pending_off_ >= pending_len_) {
        // PLAY and PLUGIN: their only run limit is the one of silent ticks.
        if (options_.behaviour != VMUS_BEHAVIOUR_RENDER) {
            if (end_ == VMUS_END_RUN_LIMIT) end_ = VMUS_END_NOT_YET;
            silent_ticks_ = 0;
        }
        if (end_ != VMUS_END_NOT_YET) return 0;
        pending_start_ += pending_len_;
        pending_len_ = pending_off_ = 0;
        if (step(Pass::Render, 0) < 0) return 0;
    }
    return hand_out(out, nullptr, frames);
}

bool EnginePlayer::seek_with_events(int64_t frame) {
    seek_events_ = 1;
    const bool moved = seek(frame);
    seek_events_ = 0;
    return moved;
}

void EnginePlayer::set_muted(uint16_t mask) {
    const int n = start_.voice_count < SEQ_VOICES ? start_.voice_count : SEQ_VOICES;
    muted_ = static_cast<uint16_t>(mask & ((1u << n) - 1));
    engine_.muted_voices = muted_;
}

int EnginePlayer::voice(int index, vmus_voice_state* state) const {
    if (index < 0 || index >= engine_.voice_count || index >= SEQ_VOICES) return 1;
    const Voice& v = engine_.voices[index];
    state->note = v.note;
    state->pitch = seq_heard_note(v);
    state->volume = v.volume;
    state->chip = v.chip & 3;
    state->channel = v.channel & 3;
    // PERC's noise setting clears the channel's noise-disable bit (8 << channel).
    state->noise = v.channel < 3 && !(v.mixer & (8u << v.channel)) ? 1 : 0;
    state->active = !v.stalled && v.duration >= 0 ? 1 : 0;
    return 0;
}

// Notes the event as the voice stands now; voice is -1 for a tempo change
// (no voice is named).
void EnginePlayer::keep(vmus_event_type type, int voice, int volume) {
    if (event_count_ >= TICK_EVENTS) return;  // cannot happen: TICK_EVENTS bounds a tick
    TickEvent& ev = events_[event_count_++];
    ev = TickEvent{};
    ev.type = static_cast<uint8_t>(type);
    ev.voice = static_cast<int8_t>(voice);
    ev.volume = static_cast<uint8_t>(volume);
    if (voice >= 0) {
        const Voice& v = engine_.voices[voice];
        ev.note = v.note;
        ev.pitch = seq_heard_note(v);
        // NOTE calls its hook with the program counter already past the command.
        if (type == VMUS_EVENT_NOTE)
            ev.duration_ticks = song_peek16(engine_, static_cast<uint16_t>(engine_.voice_pc[voice] - 2));
    }
}

// Hands the tick's events to the caller, all with the tempo the tick ended at.
void EnginePlayer::flush_events() {
    vmus_event ev{};
    ev.size = sizeof ev;
    ev.tempo = engine_.tempo;
    ev.tick = ticks_ - 1;
    ev.frame = pending_start_ + pending_len_;
    for (int i = 0; i < event_count_; ++i) {
        const TickEvent& t = events_[i];
        ev.type = static_cast<vmus_event_type>(t.type);
        ev.voice = t.voice;
        ev.note = t.note;
        ev.pitch = t.pitch;
        ev.duration_ticks = t.duration_ticks;
        ev.volume = t.volume;
        options_.on_event(options_.event_ctx, &ev);
    }
    event_count_ = 0;
}

void EnginePlayer::note_hook(void* ctx, int voice) {
    EnginePlayer& p = *static_cast<EnginePlayer*>(ctx);
    if (!p.quiet_ || p.seek_events_) p.keep(VMUS_EVENT_NOTE, voice, 0);  // NOTE sets the volume to 0
}

void EnginePlayer::level_hook(void* ctx, int voice, int level) {
    EnginePlayer& p = *static_cast<EnginePlayer*>(ctx);
    if (!p.quiet_ || p.seek_events_) p.keep(VMUS_EVENT_VOLUME, voice, level);
}

void EnginePlayer::trace_hook(void* ctx, int voice, uint16_t pc, uint8_t op, uint8_t b1, uint8_t b2) {
    EnginePlayer& p = *static_cast<EnginePlayer*>(ctx);
    if (p.options_.on_trace) p.options_.on_trace(p.options_.trace_ctx, voice, pc, op, b1, b2);
}

}  // namespace VMUS_ENGINE_NAMESPACE
