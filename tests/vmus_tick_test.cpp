// SPDX-License-Identifier: MIT
// libvmus tick by tick: vmus_render_tick, vmus_tick_span and
// vmus_seek_frames_with_events, through the public header alone, against the
// references computed on the engine builds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/song_builder.h"
#include "tests/vmus_api_reference.h"
#include "vmus/vmus.h"

namespace {

struct Handle {
    vmus_song* song = nullptr;
    ~Handle() { vmus_close(song); }
};

struct EventLog {
    std::vector<vmus_event> events;
    static void add(void* ctx, const vmus_event* e) { static_cast<EventLog*>(ctx)->events.push_back(*e); }
};

vmus_result open(const std::vector<uint8_t>& bytes, vmus_behaviour b, vmus_song** song, EventLog* log = nullptr) {
    vmus_options o;
    vmus_options_init(&o);
    o.behaviour = b;
    if (log) {
        o.on_event = EventLog::add;
        o.event_ctx = log;
    }
    return vmus_open_memory(bytes.data(), bytes.size(), &o, song);
}

const vmus_behaviour BEHAVIOURS[] = {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY, VMUS_BEHAVIOUR_PLUGIN};

std::vector<int16_t> reference(vmus_behaviour b, const std::vector<uint8_t>& bytes) {
    constexpr size_t ALL = 10000000;
    switch (b) {
    case VMUS_BEHAVIOUR_RENDER: return reference_render(bytes, ALL);
    case VMUS_BEHAVIOUR_PLAY: return reference_play(bytes, ALL);
    default: return reference_plugin(bytes, ALL);
    }
}

// Ticks of every kind: a rest before the first note (RENDER gives it no
// frames), ticks of no frames (tempo 23), the longest ticks (tempo 32767,
// more than one mixdown piece) and ticks with a fraction (the default).
SongBuilder tick_song() {
    SongBuilder s(2);
    s.voice(0).rest(3).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(60, 20);
    s.cmd(SONG_OP_TEMPO, 2 * 23).note(64, 6).cmd(SONG_OP_TEMPO, 2 * 32767).note(67, 5);
    s.cmd(SONG_OP_TEMPO, 2 * 2048).note(72, 30).done();
    s.voice(1).rest(3).cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0x8000).note(40, 7).note(90, 9).note(20, 11).stop();
    s.title("TICKS");
    return s;
}

bool same_event(const vmus_event& a, const vmus_event& b) {
    return a.type == b.type && a.voice == b.voice && a.note == b.note && a.pitch == b.pitch &&
           a.duration_ticks == b.duration_ticks && a.volume == b.volume && a.tempo == b.tempo && a.tick == b.tick &&
           a.frame == b.frame;
}

}  // namespace

// A call of at least VMUS_TICK_FRAMES_MAX frames is one tick exactly (its
// span, one more tick run); smaller calls hand out the rest of the span
// before a tick runs. Either way the frames are the front end's.
TEST(VmusTick, OneCallOneTickAndTheFramesOfRender) {
    const SongBuilder s = tick_song();
    std::mt19937 rng(7);
    for (vmus_behaviour b : BEHAVIOURS) {
        const std::vector<int16_t> want = reference(b, s.bytes);
        for (bool whole : {true, false}) {
            SCOPED_TRACE(testing::Message() << "behaviour " << b << (whole ? ", whole ticks" : ", random sizes"));
            Handle h;
            ASSERT_EQ(open(s.bytes, b, &h.song), VMUS_OK);
            std::vector<int16_t> got;
            int16_t pcm[2 * VMUS_TICK_FRAMES_MAX];
            int silent = 0, longest = 0;
            for (int calls = 0; vmus_ended(h.song) == VMUS_END_NOT_YET && calls < 100000; ++calls) {
                const int64_t pos = vmus_position_frames(h.song);
                int64_t first = -1, frames = -1;
                ASSERT_EQ(vmus_tick_span(h.song, &first, &frames), VMUS_OK);
                ASSERT_LE(first, pos);
                ASSERT_LE(pos, first + frames);
                const uint32_t ticks = vmus_position_ticks(h.song);
                const size_t ask = whole ? VMUS_TICK_FRAMES_MAX : static_cast<size_t>(rng() % 700) + 1;
                const size_t n = vmus_render_tick(h.song, pcm, ask);
                got.insert(got.end(), pcm, pcm + 2 * n);
                ASSERT_EQ(vmus_position_frames(h.song), pos + static_cast<int64_t>(n));
                if (pos < first + frames) {
                    // The rest of the span first; no tick runs.
                    EXPECT_EQ(vmus_position_ticks(h.song), ticks);
                    EXPECT_EQ(static_cast<int64_t>(n), std::min<int64_t>(first + frames - pos, ask));
                    continue;
                }
                EXPECT_EQ(vmus_position_ticks(h.song), ticks + 1) << "one tick a call";
                ASSERT_EQ(vmus_tick_span(h.song, &first, &frames), VMUS_OK);
                EXPECT_EQ(first, pos) << "the new tick starts where the last one ended";
                EXPECT_EQ(static_cast<int64_t>(n), std::min<int64_t>(frames, ask));
                if (whole) {
                    EXPECT_EQ(static_cast<int64_t>(n), frames) << "the whole tick in one call";
                }
                silent += frames == 0;
                longest = std::max(longest, static_cast<int>(frames));
            }
            EXPECT_EQ(vmus_ended(h.song), VMUS_END_SONG);
            EXPECT_EQ(vmus_render_tick(h.song, pcm, VMUS_TICK_FRAMES_MAX), 0u) << "nothing after the end";
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
            // Three before the first note (RENDER), six at tempo 23 (PLAY and PLUGIN).
            EXPECT_GE(silent, 3) << "the ticks of no frames came one a call";
            EXPECT_EQ(longest, b == VMUS_BEHAVIOUR_RENDER ? 1421 : 1420);
        }
    }
}

TEST(VmusTick, ArgumentsAndZeroFrames) {
    int16_t pcm[2 * VMUS_TICK_FRAMES_MAX];
    int64_t first = 5, frames = 5;
    EXPECT_EQ(vmus_tick_span(nullptr, &first, &frames), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(vmus_render_tick(nullptr, pcm, 10), 0u);
    EXPECT_EQ(vmus_seek_frames_with_events(nullptr, 0), VMUS_ERR_BAD_ARGUMENT);
    Handle h;
    ASSERT_EQ(open(tick_song().bytes, VMUS_BEHAVIOUR_PLAY, &h.song), VMUS_OK);
    EXPECT_EQ(vmus_tick_span(h.song, &first, &frames), VMUS_OK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(frames, 0) << "before the first tick";
    EXPECT_EQ(vmus_tick_span(h.song, nullptr, nullptr), VMUS_OK);
    EXPECT_EQ(vmus_render_tick(h.song, nullptr, 10), 0u);
    EXPECT_EQ(vmus_render_tick(h.song, pcm, 0), 0u);
    EXPECT_EQ(vmus_position_ticks(h.song), 0u) << "a call of no frames runs no tick";
}

// A song whose ticks give no frames: vmus_render ends it at the run limit
// after 2^18 of them; vmus_render_tick plays it on, one tick a call, also
// after vmus_render ended it. RENDER's own run limit still holds.
TEST(VmusTick, TicksOfNoFramesPlayOnTickByTick) {
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 0).note(60, 100).stop();  // tempo 0, never ends
    s.title("SILENT");
    constexpr uint32_t LIMIT = 262144;
    int16_t pcm[2 * VMUS_TICK_FRAMES_MAX];
    for (vmus_behaviour b : {VMUS_BEHAVIOUR_PLAY, VMUS_BEHAVIOUR_PLUGIN}) {
        SCOPED_TRACE(b);
        Handle h;
        ASSERT_EQ(open(s.bytes, b, &h.song), VMUS_OK);
        for (uint32_t i = 0; i < LIMIT + 1000; ++i) ASSERT_EQ(vmus_render_tick(h.song, pcm, VMUS_TICK_FRAMES_MAX), 0u);
        EXPECT_EQ(vmus_ended(h.song), VMUS_END_NOT_YET);
        EXPECT_EQ(vmus_position_ticks(h.song), LIMIT + 1000);
        Handle r;
        ASSERT_EQ(open(s.bytes, b, &r.song), VMUS_OK);
        EXPECT_EQ(vmus_render(r.song, pcm, 10), 0u);
        EXPECT_EQ(vmus_ended(r.song), VMUS_END_RUN_LIMIT);
        const uint32_t ticks = vmus_position_ticks(r.song);
        EXPECT_EQ(vmus_render_tick(r.song, pcm, VMUS_TICK_FRAMES_MAX), 0u);
        EXPECT_EQ(vmus_ended(r.song), VMUS_END_NOT_YET) << "played on";
        EXPECT_EQ(vmus_position_ticks(r.song), ticks + 1);
    }
    Handle h;
    ASSERT_EQ(open(s.bytes, VMUS_BEHAVIOUR_RENDER, &h.song), VMUS_OK);
    uint32_t calls = 0;
    while (vmus_ended(h.song) == VMUS_END_NOT_YET && calls < 2 * LIMIT) {
        vmus_render_tick(h.song, pcm, VMUS_TICK_FRAMES_MAX);
        ++calls;
    }
    EXPECT_EQ(vmus_ended(h.song), VMUS_END_RUN_LIMIT);
    EXPECT_EQ(vmus_position_ticks(h.song), LIMIT);
}

// The events of a seek with events are those an unbroken play gives up to
// the tick that holds the target, that tick included; after it the play's
// events go on as the unbroken play's. A seek backward gives them again from
// tick 0; a seek inside the current tick runs nothing and gives none.
TEST(VmusTick, ASeekWithEventsGivesTheEventsOfTheTicksItRuns) {
    const SongBuilder s = tick_song();
    for (vmus_behaviour b : BEHAVIOURS) {
        SCOPED_TRACE(b);
        EventLog all;
        Handle u;
        ASSERT_EQ(open(s.bytes, b, &u.song, &all), VMUS_OK);
        std::vector<int16_t> pcm(2 * 2000000);
        const int64_t total = static_cast<int64_t>(vmus_render(u.song, pcm.data(), 2000000));
        ASSERT_GT(total, 10000);
        for (int64_t target : {total / 3, int64_t{1000}, total - 1}) {
            SCOPED_TRACE(target);
            EventLog log;
            Handle h;
            ASSERT_EQ(open(s.bytes, b, &h.song, &log), VMUS_OK);
            // Play a little first: for target 1000, a seek backward.
            int16_t tick[2 * VMUS_TICK_FRAMES_MAX];
            while (vmus_position_frames(h.song) < 5000) vmus_render_tick(h.song, tick, VMUS_TICK_FRAMES_MAX);
            log.events.clear();
            int64_t first = 0, frames = 0;
            ASSERT_EQ(vmus_tick_span(h.song, &first, &frames), VMUS_OK);
            const bool backward = target < first;
            const uint32_t ticks_before = vmus_position_ticks(h.song);
            ASSERT_EQ(vmus_seek_frames_with_events(h.song, target), VMUS_OK);
            ASSERT_EQ(vmus_position_frames(h.song), target);
            ASSERT_EQ(vmus_tick_span(h.song, &first, &frames), VMUS_OK);
            ASSERT_LT(target, first + frames);
            // The unbroken play's events of the ticks the seek ran: from tick 0
            // backward, else from the first tick not run yet, to the target's.
            const uint32_t from = backward ? 0 : ticks_before;
            const uint32_t to = vmus_position_ticks(h.song);
            std::vector<vmus_event> want;
            size_t upto = 0;  // the unbroken play's events up to the target's tick
            for (const vmus_event& e : all.events) {
                if (e.tick >= to) break;
                ++upto;
                if (e.tick >= from) want.push_back(e);
            }
            ASSERT_FALSE(want.empty());
            ASSERT_EQ(log.events.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_event(log.events[i], want[i])) << i;
            log.events = std::vector<vmus_event>(all.events.begin(), all.events.begin() + static_cast<std::ptrdiff_t>(upto));
            // Inside the tick at hand: nothing runs, no event.
            ASSERT_EQ(vmus_seek_frames_with_events(h.song, first), VMUS_OK);
            EXPECT_EQ(log.events.size(), upto);
            vmus_render(h.song, pcm.data(), 2000000);
            ASSERT_EQ(log.events.size(), all.events.size());
            for (size_t i = upto; i < all.events.size(); ++i) EXPECT_TRUE(same_event(log.events[i], all.events[i])) << i;
        }
    }
}
