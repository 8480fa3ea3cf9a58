// SPDX-License-Identifier: MIT
// Muted voices and channel samples through the public header: when a mask
// change is heard (the tick in progress keeps its sound, a seek makes every
// tick with it), that channel samples fold to the stereo frames, and that
// nothing changes without a mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/song_builder.h"
#include "vmus/vmus.h"

namespace {

// At the default tempo a PLAY tick is 88 frames (2048 / 23.07 truncated).
constexpr size_t TICK = 88;

struct Handle {
    vmus_song* song = nullptr;
    ~Handle() { vmus_close(song); }
};

vmus_song* open(const std::vector<uint8_t>& bytes, vmus_behaviour b, int channels = 0) {
    vmus_options o;
    vmus_options_init(&o);
    o.behaviour = b;
    o.channel_samples = channels;
    vmus_song* s = nullptr;
    EXPECT_EQ(vmus_open_memory(bytes.data(), bytes.size(), &o, &s), VMUS_OK);
    return s;
}

std::vector<int16_t> render(vmus_song* s, size_t frames) {
    std::vector<int16_t> out(2 * frames);
    out.resize(2 * vmus_render(s, out.data(), frames));
    return out;
}

std::vector<int16_t> tail(const std::vector<int16_t>& v, size_t from_frame) {
    return std::vector<int16_t>(v.begin() + static_cast<std::ptrdiff_t>(2 * std::min(from_frame, v.size() / 2)), v.end());
}

// Four voices, each on its own channel, one moving onto another's and one
// switching to noise, all sounding for 60 ticks.
std::vector<uint8_t> four_voices() {
    SongBuilder s(4);
    auto loud = [&](int v) -> SongBuilder& {
        return s.voice(v).cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000);
    };
    loud(0).note(40, 20).note(47, 20).note(52, 20).done();
    loud(1).note(64, 10).raw(SONG_OP_VOICE, 0, 0x04 | 0).note(66, 50).stop();  // onto chip 1's A after 10 ticks
    loud(2).raw(SONG_OP_PERC, 0, 0x60).note(20, 60).stop();
    loud(3).note(71, 60).stop();
    return s.bytes;
}

TEST(VmusMask, NoMaskChangesNothingAndAMaskIsHeard) {
    const auto song = four_voices();
    for (vmus_behaviour b : {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY}) {
        SCOPED_TRACE(b);
        Handle plain{open(song, b)}, zero{open(song, b)}, muted{open(song, b)};
        ASSERT_EQ(vmus_set_muted_voices(zero.song, 0), VMUS_OK);
        ASSERT_EQ(vmus_set_muted_voices(muted.song, 0x4), VMUS_OK);
        const auto a = render(plain.song, 8000), z = render(zero.song, 8000), m = render(muted.song, 8000);
        EXPECT_EQ(a, z);
        ASSERT_EQ(a.size(), m.size());  // the length is the song's, whatever is muted
        EXPECT_NE(a, m);
    }
}

TEST(VmusMask, BitsBeyondTheVoicesAreDropped) {
    Handle h{open(four_voices(), VMUS_BEHAVIOUR_PLAY)};
    ASSERT_EQ(vmus_set_muted_voices(h.song, 0xFFFFFFF2u), VMUS_OK);
    EXPECT_EQ(vmus_muted_voices(h.song), 0x2u);
    EXPECT_EQ(vmus_set_muted_voices(nullptr, 1), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(vmus_muted_voices(nullptr), 0u);
}

// A change at frame f is heard from the first tick none of whose frames was
// handed out: from there on the frames are those of a handle muted all along;
// before, those of the unmuted one.
TEST(VmusMask, AChangeIsHeardFromTheNextTick) {
    const auto song = four_voices();
    const size_t total = 60 * TICK;
    Handle plain{open(song, VMUS_BEHAVIOUR_PLAY)}, muted{open(song, VMUS_BEHAVIOUR_PLAY)};
    vmus_set_muted_voices(muted.song, 0x9);
    const auto a = render(plain.song, total), m = render(muted.song, total);
    for (size_t f : {size_t{0}, size_t{1}, TICK - 1, TICK, TICK + 40, 13 * TICK + 87, 30 * TICK}) {
        SCOPED_TRACE(f);
        Handle h{open(song, VMUS_BEHAVIOUR_PLAY)};
        auto got = render(h.song, f);
        vmus_set_muted_voices(h.song, 0x9);
        const auto rest = render(h.song, total - f);
        got.insert(got.end(), rest.begin(), rest.end());
        const size_t heard_from = (f + TICK - 1) / TICK * TICK;  // the next tick boundary
        std::vector<int16_t> want(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(2 * heard_from));
        const auto after = tail(m, heard_from);
        want.insert(want.end(), after.begin(), after.end());
        EXPECT_EQ(got, want);
    }
}

// After a seek, forward or back or inside the tick at hand, every tick is
// made with the mask: the frames are those of a handle muted from the start.
TEST(VmusMask, AfterASeekEveryTickHasTheMask) {
    const auto song = four_voices();
    const size_t total = 100 * TICK;  // past the song's end
    for (vmus_behaviour b : {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY}) {
        SCOPED_TRACE(b);
        Handle muted{open(song, b)};
        vmus_set_muted_voices(muted.song, 0x2);
        const auto m = render(muted.song, total);
        for (int64_t played : {int64_t{500}, int64_t{2000}}) {
            for (int64_t target : {played - 1, played + 10, played - 300, played + 700, int64_t{0}}) {
                SCOPED_TRACE(played);
                SCOPED_TRACE(target);
                Handle h{open(song, b)};
                render(h.song, static_cast<size_t>(played));
                vmus_set_muted_voices(h.song, 0x2);
                ASSERT_EQ(vmus_seek_frames(h.song, target), VMUS_OK);
                EXPECT_EQ(render(h.song, total), tail(m, static_cast<size_t>(target)));
            }
        }
    }
}

// The fold the mixdown does, written here: per side the halved sum of six
// channels, moved by the midpoint of the block's range, modulo 65536.
std::vector<int16_t> fold(const int16_t* ch, size_t frames) {
    std::vector<int32_t> sums(2 * frames);
    int32_t lo[2] = {INT32_MAX, INT32_MAX}, hi[2] = {INT32_MIN, INT32_MIN};
    for (size_t i = 0; i < frames; ++i)
        for (int side = 0; side < 2; ++side) {
            int32_t sum = 0;
            for (int c = 0; c < 6; ++c) sum += ch[12 * i + 6 * side + c];
            sum >>= 1;
            sums[2 * i + side] = sum;
            lo[side] = std::min(lo[side], sum);
            hi[side] = std::max(hi[side], sum);
        }
    std::vector<int16_t> out(2 * frames);
    for (size_t i = 0; i < 2 * frames; ++i) {
        const int32_t centre = (lo[i % 2] + hi[i % 2]) >> 1;
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(sums[i] - centre));
    }
    return out;
}

// Channel samples, tick by tick (each tick one block of the mixdown in PLAY
// at this tempo), fold to the stereo frames; a muted voice's channel is 0.
TEST(VmusMask, ChannelSamplesFoldToTheFrames) {
    const auto song = four_voices();
    for (uint32_t mask : {0u, 0x5u}) {
        SCOPED_TRACE(mask);
        Handle h{open(song, VMUS_BEHAVIOUR_PLAY, 1)}, plain{open(song, VMUS_BEHAVIOUR_PLAY)};
        vmus_set_muted_voices(h.song, mask);
        vmus_set_muted_voices(plain.song, mask);
        bool sounded[12] = {};
        for (int tick = 0; tick < 50; ++tick) {
            SCOPED_TRACE(tick);
            int16_t out[2 * TICK], ch[12 * TICK];
            ASSERT_EQ(vmus_render_channels(h.song, out, ch, TICK), TICK);
            EXPECT_EQ(std::vector<int16_t>(out, out + 2 * TICK), fold(ch, TICK));
            EXPECT_EQ(std::vector<int16_t>(out, out + 2 * TICK), render(plain.song, TICK));
            for (size_t i = 0; i < 12 * TICK; ++i) {
                ASSERT_GE(ch[i], 0);
                if (ch[i] != 0) sounded[i % 12] = true;
            }
        }
        // Voice v starts on chip v & 3, channel v % 3: 2 (noise) is chip 2's C, 0 chip 0's A.
        EXPECT_EQ(sounded[0], (mask & 1) == 0);
        EXPECT_EQ(sounded[3 * 2 + 2], (mask & 4) == 0);
        EXPECT_TRUE(sounded[3 * 3 + 0]);  // voice 3, never muted here
    }
}

// The channel samples do not depend on how the render is split, and a
// handle that was not asked for them gives none.
TEST(VmusMask, ChannelSamplesSplitIndependentlyAndOnlyWhenAsked) {
    const auto song = four_voices();
    Handle whole{open(song, VMUS_BEHAVIOUR_RENDER, 1)}, split{open(song, VMUS_BEHAVIOUR_RENDER, 1)};
    const size_t n = 4000;
    std::vector<int16_t> a(12 * n), b(12 * n);
    ASSERT_EQ(vmus_render_channels(whole.song, nullptr, a.data(), n), n);
    size_t done = 0;
    for (size_t step = 1; done < n; step = step * 3 % 701 + 1) {
        const size_t k = std::min(step, n - done);
        ASSERT_EQ(vmus_render_channels(split.song, nullptr, b.data() + 12 * done, k), k);
        done += k;
    }
    EXPECT_EQ(a, b);
    // A call takes a tick's samples straight into its buffer where the whole
    // tick fits: a seek back into the tick just handed out (by 1 to 100
    // frames, after calls ending at and between tick boundaries) and a
    // render on give the same samples again.
    for (size_t first : {TICK, 5 * TICK, 5 * TICK + 40, size_t{1000}}) {
        for (size_t back : {size_t{1}, size_t{40}, size_t{100}}) {
            if (back >= first) continue;
            SCOPED_TRACE(std::to_string(first) + " frames, then back " + std::to_string(back));
            Handle again{open(song, VMUS_BEHAVIOUR_RENDER, 1)};
            std::vector<int16_t> c(12 * n, -1);
            ASSERT_EQ(vmus_render_channels(again.song, nullptr, c.data(), first), first);
            std::fill(c.begin() + static_cast<std::ptrdiff_t>(12 * (first - back)), c.end(), -1);
            ASSERT_EQ(vmus_seek_frames(again.song, static_cast<int64_t>(first - back)), VMUS_OK);
            ASSERT_EQ(vmus_render_channels(again.song, nullptr, c.data() + 12 * (first - back), n - first + back),
                      n - first + back);
            EXPECT_EQ(a, c);
        }
    }
    Handle none{open(song, VMUS_BEHAVIOUR_RENDER)};
    int16_t out[2 * 16], ch[12 * 16];
    EXPECT_EQ(vmus_render_channels(none.song, out, ch, 16), 0u);
    EXPECT_EQ(vmus_render_channels(none.song, out, nullptr, 16), 16u);
}

// The list parser through the C API: what it takes goes straight to
// vmus_set_muted_voices; a refusal leaves the mask and says why.
TEST(VmusMask, VoiceListsReadAsMasks) {
    uint32_t mask = 0;
    const char* reason = "unset";
    ASSERT_EQ(vmus_parse_voice_list("0,3,5-8", &mask, &reason), VMUS_OK);
    EXPECT_EQ(mask, 0x1E9u);
    ASSERT_EQ(vmus_parse_voice_list("", &mask, nullptr), VMUS_OK);
    EXPECT_EQ(mask, 0u);
    mask = 5;
    for (const char* bad : {"12", "8-5", "1,,2", "x"}) {
        SCOPED_TRACE(bad);
        reason = nullptr;
        EXPECT_EQ(vmus_parse_voice_list(bad, &mask, &reason), VMUS_ERR_BAD_ARGUMENT);
        EXPECT_EQ(mask, 5u);
        ASSERT_NE(reason, nullptr);
        EXPECT_NE(reason[0], '\0');
    }
    EXPECT_EQ(vmus_parse_voice_list(nullptr, &mask, &reason), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(vmus_parse_voice_list("1", nullptr, &reason), VMUS_ERR_BAD_ARGUMENT);
}

}  // namespace
