// SPDX-License-Identifier: MIT
// Muted voices: the channels the mixdown silences, against a reference that
// follows the rule from the voices' records and zeroes those channels'
// buffers before the fold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/test_util.h"

namespace {

// VOICE's operand byte: channel in bits 0-1, chip in bits 2-3.
uint8_t voice_at(int chip, int channel) { return static_cast<uint8_t>(chip << 2 | channel); }

// A note that sounds: a quick attack to a peak at full level.
SongBuilder& loud(SongBuilder& s) { return s.cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000); }

struct MaskCase {
    const char* name;
    SongBuilder song;
    // Mask in force from a tick on (tick, mask), in order; the first from tick 0.
    std::vector<std::pair<int, uint16_t>> masks;
};

std::vector<MaskCase> mask_cases() {
    std::vector<MaskCase> cases;
    {
        // Voice 1 (chip 1, B) moves onto voice 0's channel (chip 0, A) at tick
        // 12: its note on chip 1 B is left behind, named by no voice.
        SongBuilder s(2);
        s.voice(0);
        loud(s).note(40, 30).note(52, 30).done();
        s.voice(1);
        loud(s).note(60, 12).raw(SONG_OP_VOICE, 0, voice_at(0, 0)).note(64, 40).stop();
        cases.push_back({"moved voice muted", s, {{0, 0x0002}}});
        cases.push_back({"moved voice's old channel, unmuted later", s, {{0, 0x0002}, {20, 0x0000}}});
        cases.push_back({"stayer muted, mover joins it", s, {{0, 0x0001}}});
    }
    {
        // PERC switches voice 0's channel (chip 0, A) to noise; voice 3 moves to
        // chip 0, B, beside it, and shares its mixer register.
        SongBuilder s(4);
        s.voice(0);
        loud(s).raw(SONG_OP_PERC, 0, 0x60).note(30, 25).raw(SONG_OP_PERC, 0, 0).note(30, 25).done();
        s.voice(1);
        loud(s).note(70, 50).stop();
        s.voice(2).rest(50).stop();
        s.voice(3);
        loud(s).raw(SONG_OP_VOICE, 0, voice_at(0, 1)).note(45, 50).stop();
        cases.push_back({"noise voice muted", s, {{0, 0x0001}}});
        cases.push_back({"mask changes between ticks", s, {{0, 0x0008}, {7, 0x0003}, {19, 0x0000}, {33, 0x0002}}});
        cases.push_back({"bits beyond the voices ignored", s, {{0, 0xFFF0}}});
    }
    return cases;
}

// The rule, written from its statement: after each tick's commands a
// channel is silenced when a muted voice and no unmuted voice names it; one
// no voice names keeps what the last tick that named it gave; at first none
// is silenced. The mask applies to every tick, as after a seek: the state is
// worked out afresh from the voices' places in every tick so far, so that no
// mask of an earlier tick matters.
struct Reference {
    struct Place { int chip, channel; };
    std::vector<std::vector<Place>> ticks;  // each voice's place after each tick's commands
    bool silenced[MIX_CHIPS][PSG_CHANNELS] = {};
    void after_tick(const Engine& e, uint16_t mask) {
        std::vector<Place> now;
        for (int v = 0; v < e.voice_count; ++v) now.push_back({e.voices[v].chip, e.voices[v].channel});
        ticks.push_back(now);
        for (int k = 0; k < MIX_CHIPS; ++k)
            for (int c = 0; c < PSG_CHANNELS; ++c) {
                silenced[k][c] = false;
                for (auto t = ticks.rbegin(); t != ticks.rend(); ++t) {
                    bool muted = false, unmuted = false;
                    for (size_t v = 0; v < t->size(); ++v)
                        if ((*t)[v].chip == k && (*t)[v].channel == c) (mask >> v & 1 ? muted : unmuted) = true;
                    if (!muted && !unmuted) continue;
                    silenced[k][c] = muted && !unmuted;
                    break;
                }
            }
    }
};

uint16_t mask_at(const MaskCase& c, int tick) {
    uint16_t m = 0;
    for (const auto& [from, mask] : c.masks)
        if (tick >= from) m = mask;
    return m;
}

TEST(MixMask, SilencesTheChannelsOfMutedVoicesOnly) {
    for (const MaskCase& c : mask_cases()) {
        SCOPED_TRACE(c.name);
        auto masked = fresh_engine();
        auto ref = fresh_engine();
        auto plain = fresh_engine();
        ASSERT_EQ(load(*masked, c.song), 0);
        ASSERT_EQ(load(*ref, c.song), 0);
        ASSERT_EQ(load(*plain, c.song), 0);
        Reference rule;
        StereoFrame got[MIX_BUFFER_FRAMES], want[MIX_BUFFER_FRAMES], unmasked[MIX_BUFFER_FRAMES];
        bool differs = false;
        const bool mutes_a_voice = [&] {
            for (const auto& m : c.masks)
                if (m.second & ((1u << c.song.voices) - 1)) return true;
            return false;
        }();
        for (int tick = 0; tick < 120; ++tick) {
            SCOPED_TRACE(tick);
            const uint16_t mask = mask_at(c, tick);
            masked->muted_voices = mask;
            const int going = seq_tick(*masked, 0, nullptr);
            ASSERT_EQ(seq_tick(*ref, 0, nullptr), going);
            seq_tick(*plain, 0, nullptr);
            rule.after_tick(*ref, mask);
            const int n = seq_tick_frames(*masked);
            ASSERT_LE(n, MIX_BUFFER_FRAMES);
            mix_render(*masked, got, n);
            mix_render(*plain, unmasked, n);
            for (int k = 0; k < MIX_CHIPS; ++k) {
                psg_render(ref->chips[k], ref->chip_buffers[k], n);
                for (int ch = 0; ch < PSG_CHANNELS; ++ch)
                    if (rule.silenced[k][ch])
                        std::memset(ref->buffers.samples[k][ch], 0, sizeof ref->buffers.samples[k][ch]);
            }
            mix_fold_plain(ref->buffers, want, n);
            ASSERT_EQ(std::memcmp(got, want, static_cast<size_t>(n) * sizeof(StereoFrame)), 0);
            for (int k = 0; k < MIX_CHIPS; ++k)
                for (int ch = 0; ch < PSG_CHANNELS; ++ch)
                    ASSERT_EQ(mix_channel_silenced(*masked, k, ch), rule.silenced[k][ch]) << k << " " << ch;
            if (std::memcmp(got, unmasked, static_cast<size_t>(n) * sizeof(StereoFrame)) != 0) differs = true;
            if (!going) break;
        }
        // A mask of sounding voices is heard; one of no voice of the song is not.
        EXPECT_EQ(differs, mutes_a_voice);
    }
}

// The note a moved voice leaves behind stays as muted as that voice is:
// chip 1's channel B keeps sounding its last note after voice 1 moves, and
// only the mask of voice 1 decides whether it is heard.
TEST(MixMask, ALeftBehindChannelFollowsTheVoiceThatLeftIt) {
    const MaskCase c = mask_cases()[0];
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, c.song), 0);
    for (int tick = 0; tick < 20; ++tick) seq_tick(*e, 0, nullptr);
    EXPECT_EQ(e->channel_voices[1][1], 0x0002);  // left by voice 1 at tick 12
    EXPECT_EQ(e->channel_voices[0][0], 0x0003);  // voices 0 and 1 now
    e->muted_voices = 0x0002;
    EXPECT_TRUE(mix_channel_silenced(*e, 1, 1));
    EXPECT_FALSE(mix_channel_silenced(*e, 0, 0));
    e->muted_voices = 0x0003;
    EXPECT_TRUE(mix_channel_silenced(*e, 0, 0));
    e->muted_voices = 0x0001;
    EXPECT_FALSE(mix_channel_silenced(*e, 1, 1));
    EXPECT_FALSE(mix_channel_silenced(*e, 0, 0));
}

}  // namespace
