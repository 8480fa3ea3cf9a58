// SPDX-License-Identifier: MIT
// The engine at other output rates: the chips' step, the frames of a tick,
// and whole songs rendered by the engine at a rate against a reckoning of
// the same output made here from the rules alone: each chip's step worked out
// from its formula and set by hand, the plain reference renderer in place of
// the fast one, the plain fold, and the frames of each tick computed as
// tempo / (1017450.0 / rate), carried (a file render) or truncated (playing).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/psg_reference.h"
#include "tests/test_util.h"

namespace {

constexpr int32_t RATES_HZ[] = {8000, 22050, 32000, 44100, 48000, 96000, 192000};

enum class Split { Carry, Truncate };  // a file render's tick split, or the play loop's

std::unique_ptr<Engine> engine_at(int32_t rate_hz) {
    auto e = std::make_unique<Engine>();
    EXPECT_EQ(mix_init_rate(*e, rate_hz), 0);
    return e;
}

TEST(MixRate, StepFollowsTheRate) {
    struct Case {
        int32_t rate_hz;
        int32_t step;  // rate * 262144 / 2034900, rounded to nearest
    };
    const Case cases[] = {{8000, 1031}, {22050, 2841}, {32000, 4122}, {44100, 5681},
                          {48000, 6184}, {96000, 12367}, {192000, 24734}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate_hz);
        auto e = engine_at(c.rate_hz);
        EXPECT_EQ(e->rate_hz, c.rate_hz);
        for (const PsgChip& chip : e->chips) {
            EXPECT_EQ(chip.rate, c.rate_hz);
            EXPECT_EQ(chip.step, c.step);
        }
    }
}

TEST(MixRate, RatesOutsideTheRangeAreRefused) {
    for (int32_t rate : {0, -44100, 7999, 192001, 254362}) {
        SCOPED_TRACE(rate);
        auto e = engine_at(48000);
        e->error = nullptr;
        EXPECT_EQ(mix_init_rate(*e, rate), 1);
        ASSERT_NE(e->error, nullptr);
        EXPECT_EQ(e->rate_hz, 48000) << "a refused rate leaves the engine as it was";
        EXPECT_EQ(e->chips[0].step, 6184);
    }
}

TEST(MixRate, TickFramesDivideByTheRoundedQuotient) {
    struct Case {
        int32_t rate_hz;
        uint16_t tempo;
        int frames;
    };
    // 323 at 44100 and 22050: tempo * rate / 1017450 is exactly 14 and 7, but
    // the rounded quotient makes the division fall just short.
    const Case cases[] = {
        {44100, 2048, 88}, {44100, 323, 13},  {22050, 323, 6},    {22050, 2048, 44}, {8000, 2048, 16},
        {8000, 127, 0},    {8000, 128, 1},    {48000, 2048, 96},  {48000, 32767, 1545},
        {96000, 2048, 193}, {192000, 2048, 386}, {192000, 32767, 6183}, {32000, 2048, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate_hz) + " Hz, tempo " + std::to_string(c.tempo));
        auto e = engine_at(c.rate_hz);
        e->tempo = c.tempo;
        EXPECT_EQ(seq_tick_frames(*e), c.frames);
        EXPECT_LT(c.frames, seq_tick_max_frames(c.rate_hz));
    }
    auto e = engine_at(44100);
    EXPECT_EQ(e->tempo_units_per_frame, 23.071428571428573);
}

// A song's output at rate_hz from the rules, without mix_init_rate,
// seq_tick_frames or the fast renderer: at most max_frames frames.
std::vector<StereoFrame> reckon(const std::vector<uint8_t>& song, int32_t rate_hz, Split split, size_t max_frames) {
    std::vector<StereoFrame> out;
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    const int32_t step = static_cast<int32_t>(std::floor(rate_hz * 262144.0 / 2034900.0 + 0.5));
    for (PsgChip& chip : e->chips) {
        chip.rate = rate_hz;
        chip.step = step;  // before the load's reset, which computes every reload from it
    }
    if (song_load_memory(*e, song.data(), song.size()) != 0) return out;
    song_decode_title(*e);
    const double units_per_frame = 1017450.0 / rate_hz;
    StereoFrame block[MIX_BUFFER_FRAMES];
    auto piece = [&](int n) {
        for (int k = 0; k < MIX_CHIPS; ++k) psg_reference_render(e->chips[k], e->chip_buffers[k], n);
        mix_fold_plain(e->buffers, block, n);
        out.insert(out.end(), block, block + n);
    };
    double due = 0.0, elapsed = 0.0;
    int going = 1;
    while (going && out.size() < max_frames) {
        going = seq_tick(*e, 0, &elapsed);
        if (split == Split::Carry) {
            if (!e->note_started) continue;
            due += e->tempo / units_per_frame;
            while (due > MIX_BUFFER_FRAMES) {
                piece(MIX_BUFFER_FRAMES);
                due -= MIX_BUFFER_FRAMES;
            }
            const int n = static_cast<int>(due);
            piece(n);
            due -= n;
        } else {
            for (int left = static_cast<int>(e->tempo / units_per_frame); left > 0; left -= MIX_BUFFER_FRAMES)
                piece(left < MIX_BUFFER_FRAMES ? left : MIX_BUFFER_FRAMES);
        }
    }
    if (out.size() > max_frames) out.resize(max_frames);
    return out;
}

// The same output from the engine at that rate.
std::vector<StereoFrame> render(const std::vector<uint8_t>& song, int32_t rate_hz, Split split, size_t max_frames) {
    std::vector<StereoFrame> out;
    auto e = engine_at(rate_hz);
    if (song_load_memory(*e, song.data(), song.size()) != 0) return out;
    std::vector<StereoFrame> tick(static_cast<size_t>(seq_tick_max_frames(rate_hz)));
    double due = 0.0, elapsed = 0.0;
    int going = 1;
    while (going && out.size() < max_frames) {
        going = seq_tick(*e, 0, &elapsed);
        int n = 0;
        if (split == Split::Carry) {
            if (!e->note_started) continue;
            due += seq_tick_frames_exact(*e);
            const int whole = static_cast<int>(due);
            // The last piece of a carried tick is what is left after the full
            // ones: a tick of exactly k * 576 frames ends in an empty piece.
            while (due > MIX_BUFFER_FRAMES) {
                n += mix_render(*e, tick.data() + n, MIX_BUFFER_FRAMES);
                due -= MIX_BUFFER_FRAMES;
            }
            n += mix_render(*e, tick.data() + n, static_cast<int>(due));
            due -= static_cast<int>(due);
            EXPECT_EQ(n, whole);
        } else {
            n = mix_render_pieces(*e, tick.data(), seq_tick_frames(*e));
        }
        out.insert(out.end(), tick.begin(), tick.begin() + n);
    }
    if (out.size() > max_frames) out.resize(max_frames);
    return out;
}

struct Song {
    const char* name;
    std::vector<uint8_t> bytes;
};

// A voice's envelope: a quick attack to full level, a decay to a sustained
// level, a release over the note's last ticks.
SongBuilder& envelope(SongBuilder& s) {
    return s.cmd(SONG_OP_ATTACK, 0x3000).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_DECAY, 0x0200)
        .cmd(SONG_OP_SUSTAIN, 0x9000).cmd(SONG_OP_RELEASE, 0x0800).cmd(SONG_OP_GAP, 30);
}

std::vector<Song> songs() {
    std::vector<Song> list;
    {
        // Tones on both sides with the software envelope, notes across the octaves.
        SongBuilder s(3);
        envelope(s.voice(0)).note(0x20, 360).note(0x41, 280).note(0x70, 480).rest(120).note(0x9A, 400).done();
        envelope(s.voice(1)).rest(80).note(0x48, 800).note(0x08, 800).done();
        envelope(s.voice(2)).note(0x60, 200).note(0x61, 200).note(0x62, 200).note(0x63, 200).note(0x30, 900).done();
        list.push_back({"tones with envelopes", s.bytes});
    }
    {
        // Noise, a tempo whose ticks split unevenly, then long ticks of more than one piece.
        SongBuilder s(4);
        envelope(s.voice(0)).cmd(SONG_OP_TEMPO, 2 * 323).raw(SONG_OP_PERC, 0, 0x60).note(0x30, 440)
            .raw(SONG_OP_PERC, 0, 0).note(0x31, 240).cmd(SONG_OP_TEMPO, 2 * 32767).note(0x50, 120)
            .cmd(SONG_OP_TEMPO, 2 * 1000).note(0x51, 360).done();
        envelope(s.voice(3)).rest(40).raw(SONG_OP_PERC, 0, 0x60).note(0x10, 1400).done();
        list.push_back({"noise and tempo changes", s.bytes});
    }
    {
        // Silence before the first note: a file render starts at that note.
        SongBuilder s(3);
        envelope(s.voice(0)).rest(240).note(0x44, 320).done();
        s.voice(1).rest(1000).done();
        envelope(s.voice(2)).rest(360).note(0x50, 400).done();
        list.push_back({"a silent lead-in", s.bytes});
    }
#ifdef VMUS_SONGS_BUILD_DIR
    std::ifstream in(VMUS_SONGS_BUILD_DIR "/march.vmus", std::ios::binary);
    EXPECT_TRUE(in) << "the demo song is built before the test";
    if (in) list.push_back({"march.vmus", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
#endif
    return list;
}

// Both splits, every rate of the table, every song: the engine's frames are
// the reckoned ones, and they hold sound on both sides.
TEST(MixRate, SongsEqualTheReckoningAtEveryRate) {
    const auto list = songs();
    for (const Song& song : list)
        for (int32_t rate : RATES_HZ)
            for (Split split : {Split::Carry, Split::Truncate}) {
                SCOPED_TRACE(std::string(song.name) + ", " + std::to_string(rate) + " Hz, " +
                             (split == Split::Carry ? "carried" : "truncated"));
                const size_t max_frames = static_cast<size_t>(rate) * 3;  // three seconds of a long song
                const auto want = reckon(song.bytes, rate, split, max_frames);
                const auto got = render(song.bytes, rate, split, max_frames);
                ASSERT_GT(want.size(), static_cast<size_t>(rate) / 10);
                ASSERT_EQ(got.size(), want.size());
                size_t first_diff = want.size();
                for (size_t i = 0; i < want.size() && first_diff == want.size(); ++i)
                    if (got[i].left != want[i].left || got[i].right != want[i].right) first_diff = i;
                EXPECT_EQ(first_diff, want.size()) << "first differing frame";
                bool left = false, right = false;
                for (const StereoFrame& f : got) {
                    left |= f.left != 0;
                    right |= f.right != 0;
                }
                EXPECT_TRUE(left && right);
            }
}

}  // namespace
