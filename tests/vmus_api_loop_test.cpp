// SPDX-License-Identifier: MIT
// The loops option through the public header: the loop and the silence point
// as facts of a handle, and the output with loops N against the plain
// render's frames, cut and faded by the test itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/song_builder.h"
#include "vmus/vmus.h"

namespace {

constexpr uint8_t C4 = 96;

struct Handle {
    vmus_song* song = nullptr;
    ~Handle() { vmus_close(song); }
};

vmus_result open(const std::vector<uint8_t>& bytes, vmus_behaviour b, int loops, int64_t fade, vmus_song** song) {
    vmus_options o;
    vmus_options_init(&o);
    o.behaviour = b;
    o.loops = loops;
    o.fade_frames = fade;
    return vmus_open_memory(bytes.data(), bytes.size(), &o, song);
}

std::vector<int16_t> render_all(vmus_song* s, size_t max_frames, std::mt19937* rng = nullptr) {
    std::vector<int16_t> out(2 * max_frames);
    size_t done = 0;
    while (done < max_frames) {
        size_t want = max_frames - done;
        if (rng) want = std::min(want, static_cast<size_t>((*rng)() % 2000) + 1);
        const size_t got = vmus_render(s, out.data() + 2 * done, want);
        done += got;
        if (got < want) break;
    }
    out.resize(2 * done);
    return out;
}

// The plain handle's frames one at a time, with the tick each belongs to
// (the ticks run once it is out, less one).
struct PlainRender {
    std::vector<int16_t> samples;
    std::vector<uint32_t> tick_of_frame;
    // Frames of ticks 0 .. tick - 1.
    int64_t frames_before(int64_t tick) const {
        int64_t n = 0;
        while (n < static_cast<int64_t>(tick_of_frame.size()) && tick_of_frame[n] < tick) ++n;
        return n;
    }
};
PlainRender plain_render(const std::vector<uint8_t>& bytes, vmus_behaviour b, size_t max_frames) {
    Handle h;
    EXPECT_EQ(open(bytes, b, 0, 0, &h.song), VMUS_OK);
    PlainRender r;
    int16_t frame[2];
    while (r.tick_of_frame.size() < max_frames && vmus_render(h.song, frame, 1) == 1) {
        r.samples.push_back(frame[0]);
        r.samples.push_back(frame[1]);
        r.tick_of_frame.push_back(vmus_position_ticks(h.song) - 1);
    }
    return r;
}

// The loop CALL J ... RETURN J of the engine's tests: an intro of 12 ticks,
// a loop of 16 from boundary 13 (voice 1's loop of 8 from boundary 1 beside
// it), notes with audible envelopes whose attack reaches the peak in one
// step, so that a note's envelope does not depend on the note before.
std::vector<uint8_t> looping_song() {
    SongBuilder s(2);
    const uint16_t j = s.subroutine();
    s.cmd(SONG_OP_RETURN, j);
    s.voice(0).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_DECAY, 0x0800);
    s.cmd(SONG_OP_SUSTAIN, 0x9000).cmd(SONG_OP_RELEASE, 0x2000).cmd(SONG_OP_GAP, 2);
    s.note(C4, 7).note(C4 + 4, 5).cmd(SONG_OP_CALL, j);
    s.note(C4 + 7, 10).note(C4 + 2, 6).cmd(SONG_OP_RETURN, j);
    s.voice(1).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xC000).cmd(SONG_OP_DECAY, 0xFFFF);
    s.cmd(SONG_OP_SUSTAIN, 0x8000).cmd(SONG_OP_CALL, j).note(C4 - 24, 8).cmd(SONG_OP_RETURN, j);
    return s.bytes;
}

// A note released to silence on STOP: silent from tick 9 on.
std::vector<uint8_t> silent_song() {
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_DECAY, 0xFFFF);
    s.cmd(SONG_OP_SUSTAIN, 0x8000).cmd(SONG_OP_RELEASE, 0x2000).note(C4, 6).stop();
    return s.bytes;
}

const vmus_behaviour BEHAVIOURS[] = {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY, VMUS_BEHAVIOUR_PLUGIN};

TEST(ApiLoops, TheLoopIsAFactOfEveryHandle) {
    for (vmus_behaviour b : BEHAVIOURS) {
        SCOPED_TRACE(b);
        const PlainRender plain = plain_render(looping_song(), b, 13 * 100 + 50 * 100);
        Handle h;
        ASSERT_EQ(open(looping_song(), b, 0, 0, &h.song), VMUS_OK);
        EXPECT_EQ(vmus_loop_start_ticks(h.song), 13);
        EXPECT_EQ(vmus_loop_length_ticks(h.song), 16);
        EXPECT_EQ(vmus_loop_start_frames(h.song), plain.frames_before(13));
        EXPECT_EQ(vmus_loop_length_frames(h.song), plain.frames_before(29) - plain.frames_before(13));
        EXPECT_EQ(vmus_silence_ticks(h.song), -1);
        EXPECT_EQ(vmus_silence_frames(h.song), -1);
        EXPECT_EQ(vmus_length_frames(h.song), -1) << "without loops, a song that never ends as before";

        Handle quiet;
        ASSERT_EQ(open(silent_song(), b, 0, 0, &quiet.song), VMUS_OK);
        const PlainRender plain_quiet = plain_render(silent_song(), b, 5000);
        EXPECT_EQ(vmus_silence_ticks(quiet.song), 9);
        EXPECT_EQ(vmus_silence_frames(quiet.song), plain_quiet.frames_before(9));
        EXPECT_EQ(vmus_loop_start_ticks(quiet.song), -1);
    }
    EXPECT_EQ(vmus_loop_start_ticks(nullptr), -1);
    EXPECT_EQ(vmus_loop_length_frames(nullptr), -1);
    EXPECT_EQ(vmus_silence_frames(nullptr), -1);
}

TEST(ApiLoops, NLoopsThenTheFadeOfThePlainRender) {
    const struct {
        int loops;
        int64_t fade;
    } rows[] = {{1, 0}, {2, 1000}, {3, 4410}, {1, 1}};
    for (vmus_behaviour b : BEHAVIOURS) {
        const PlainRender plain = plain_render(looping_song(), b, 20000);
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << "behaviour " << b << ", loops " << row.loops << ", fade " << row.fade);
            // The test's own cut and fade of the plain frames.
            const int64_t end_of_loops = plain.frames_before(13 + row.loops * 16);
            std::vector<int16_t> want(plain.samples.begin(), plain.samples.begin() + 2 * end_of_loops);
            for (int64_t i = 0; i < row.fade; ++i)
                for (int c = 0; c < 2; ++c) {
                    const int64_t sample = plain.samples[2 * (end_of_loops + i) + c];
                    want.push_back(static_cast<int16_t>(sample * (row.fade - 1 - i) / row.fade));
                }

            Handle h;
            ASSERT_EQ(open(looping_song(), b, row.loops, row.fade, &h.song), VMUS_OK);
            EXPECT_EQ(vmus_length_frames(h.song), end_of_loops + row.fade);
            std::mt19937 rng(7);
            EXPECT_EQ(render_all(h.song, 40000, &rng), want);
            EXPECT_EQ(vmus_ended(h.song), VMUS_END_SONG);
            int16_t more[2];
            EXPECT_EQ(vmus_render(h.song, more, 1), 0u);

            // A seek into the last loop, one into the fade, one past the end.
            for (int64_t at : {end_of_loops - 50, end_of_loops + row.fade / 2, end_of_loops + row.fade + 999}) {
                ASSERT_EQ(vmus_seek_frames(h.song, at), VMUS_OK);
                const int64_t from = at < end_of_loops + row.fade ? at : end_of_loops + row.fade;
                EXPECT_EQ(vmus_position_frames(h.song), from);
                const std::vector<int16_t> tail = render_all(h.song, 40000);
                EXPECT_EQ(tail, std::vector<int16_t>(want.begin() + 2 * from, want.end())) << "from " << at;
            }
        }
    }
}

TEST(ApiLoops, SilenceEndsTheOutputAndSongsThatEndAreUnchanged) {
    SongBuilder ends(1);
    ends.voice(0).cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000).note(C4, 30).note(C4 + 3, 20).done();
    for (vmus_behaviour b : BEHAVIOURS) {
        SCOPED_TRACE(b);
        const PlainRender plain = plain_render(silent_song(), b, 5000);
        Handle h;
        ASSERT_EQ(open(silent_song(), b, 2, 441000, &h.song), VMUS_OK);
        const int64_t end = plain.frames_before(9);
        EXPECT_EQ(vmus_length_frames(h.song), end);
        EXPECT_EQ(render_all(h.song, 5000), std::vector<int16_t>(plain.samples.begin(), plain.samples.begin() + 2 * end));
        EXPECT_EQ(vmus_ended(h.song), VMUS_END_SONG);

        Handle a, c;
        ASSERT_EQ(open(ends.bytes, b, 0, 0, &a.song), VMUS_OK);
        ASSERT_EQ(open(ends.bytes, b, 3, 1000, &c.song), VMUS_OK);
        EXPECT_EQ(vmus_length_frames(c.song), vmus_length_frames(a.song));
        EXPECT_EQ(render_all(c.song, 20000), render_all(a.song, 20000));
    }
}

// A loop that reaches past the run limit: two loops of 140000 ticks after
// boundary 1. PLAY's ticks at tempo 2048 give 88 frames each.
TEST(ApiLoops, LoopsGoOnPastTheRunLimit) {
    SongBuilder s(1);
    const uint16_t j = s.subroutine();
    s.cmd(SONG_OP_RETURN, j);
    s.voice(0).cmd(SONG_OP_CALL, j).note(C4, 65535).note(C4 + 2, 65535).note(C4 + 4, 8930).cmd(SONG_OP_RETURN, j);
    Handle h;
    ASSERT_EQ(open(s.bytes, VMUS_BEHAVIOUR_PLAY, 2, 500, &h.song), VMUS_OK);
    EXPECT_EQ(vmus_loop_start_ticks(h.song), 1);
    EXPECT_EQ(vmus_loop_length_ticks(h.song), 140000);
    EXPECT_EQ(vmus_length_frames(h.song), 88 * (1 + 2 * 140000) + 500);
    ASSERT_EQ(vmus_seek_frames(h.song, 88 * (1 + 2 * 140000) - 10), VMUS_OK);
    EXPECT_EQ(render_all(h.song, 1000).size(), 2u * 510);
    EXPECT_EQ(vmus_ended(h.song), VMUS_END_SONG);
}

// Loops whose ticks bring no frames end at the last loop's end, unfaded:
// rests only (RENDER gives no frame before a note), and a tempo of 10 (PLAY
// drops the 0.43 frames of each tick).
TEST(ApiLoops, ALoopWithoutFramesEndsWithoutAFade) {
    SongBuilder rests(1);
    const uint16_t j = rests.subroutine();
    rests.cmd(SONG_OP_RETURN, j);
    rests.voice(0).cmd(SONG_OP_CALL, j).rest(5).rest(7).cmd(SONG_OP_RETURN, j);
    SongBuilder slow(1);
    const uint16_t k = slow.subroutine();
    slow.cmd(SONG_OP_RETURN, k);
    slow.voice(0).cmd(SONG_OP_TEMPO, 20).cmd(SONG_OP_CALL, k).note(C4, 5).note(C4 + 2, 7).cmd(SONG_OP_RETURN, k);
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        vmus_behaviour b;
    } rows[] = {{"rests, RENDER", rests.bytes, VMUS_BEHAVIOUR_RENDER}, {"tempo 10, PLAY", slow.bytes, VMUS_BEHAVIOUR_PLAY}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Handle h;
        ASSERT_EQ(open(row.bytes, row.b, 3, 44100, &h.song), VMUS_OK);
        EXPECT_EQ(vmus_loop_length_ticks(h.song), 12);
        EXPECT_EQ(vmus_loop_length_frames(h.song), 0);
        EXPECT_EQ(vmus_length_frames(h.song), 0);
        EXPECT_EQ(render_all(h.song, 1000).size(), 0u);
        EXPECT_EQ(vmus_ended(h.song), VMUS_END_SONG);
    }
}

TEST(ApiLoops, OptionsOutOfRangeAreRefused) {
    const struct {
        int loops;
        int64_t fade;
    } rows[] = {{-1, 0}, {VMUS_LOOPS_MAX + 1, 0}, {1, -1}, {1, VMUS_FADE_FRAMES_MAX + 1}};
    for (const auto& row : rows) {
        Handle h;
        EXPECT_EQ(open(looping_song(), VMUS_BEHAVIOUR_RENDER, row.loops, row.fade, &h.song), VMUS_ERR_BAD_ARGUMENT);
        EXPECT_EQ(h.song, nullptr);
    }
    Handle h;
    EXPECT_EQ(open(looping_song(), VMUS_BEHAVIOUR_RENDER, VMUS_LOOPS_MAX, VMUS_FADE_FRAMES_MAX, &h.song), VMUS_OK);
}

}  // namespace
