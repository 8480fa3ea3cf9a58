// SPDX-License-Identifier: MIT
// The built demo songs as the console player's engine plays them: each runs
// to its end command within 20 to 60 seconds, every one of the twelve voices
// sounds, noise is switched on by PERC, both sides of the stereo field carry
// sound, and no block's span on either side reaches the 65535 at which the
// mixdown wraps. With vmusplay built, each song also renders through it.
// And a song written as text drives the console's engine as a fixture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/tool.h"
#include "tests/test_util.h"
#include "tests/tool_test_util.h"

namespace {

std::string song_path(const std::string& name) { return VMUS_SONGS_BUILD_DIR "/" + name + ".vmus"; }

class BuiltSong : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltSong, PlaysToItsEndOnBothSides) {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    ASSERT_EQ(song_load(*e, song_path(GetParam()).c_str()), 0) << (e->error ? e->error : "");
    ASSERT_EQ(e->voice_count, 12);
    bool sounded[SEQ_VOICES] = {};
    bool noise = false;
    int32_t widest = 0;
    int32_t loudest[2] = {0, 0};
    double seconds = 0.0;
    const int ended = render_to_end(
        *e, &seconds, 60 * 1000,
        [&](Engine& en) {
            for (int v = 0; v < SEQ_VOICES; ++v) sounded[v] |= en.voices[v].volume > 0;
            for (const PsgChip& c : en.chips) noise |= (c.regs[7] & 0x38) != 0x38;
        },
        [&](Engine& en, const StereoFrame* block, int n) {
            for (int side = 0; side < 2; ++side) {
                int32_t lo = INT32_MAX, hi = INT32_MIN;
                for (int i = 0; i < n; ++i) {
                    int32_t sum = 0;
                    for (int k = 2 * side; k < 2 * side + 2; ++k)
                        for (int ch = 0; ch < PSG_CHANNELS; ++ch) sum += en.buffers.samples[k][ch][i];
                    lo = std::min(lo, sum / 2);
                    hi = std::max(hi, sum / 2);
                    loudest[side] = std::max<int32_t>(loudest[side], std::abs(side ? block[i].right : block[i].left));
                }
                widest = std::max(widest, hi - lo);
            }
        });
    EXPECT_EQ(ended, 1) << "the song did not reach its end command";
    EXPECT_GE(seconds, 20.0);
    EXPECT_LE(seconds, 60.0);
    for (int v = 0; v < SEQ_VOICES; ++v) EXPECT_TRUE(sounded[v]) << "voice " << v << " never sounds";
    EXPECT_TRUE(noise);
    EXPECT_LT(widest, 65535);
    EXPECT_GT(loudest[0], 2000);
    EXPECT_GT(loudest[1], 2000);
}

#ifdef VMUSPLAY_PATH
TEST_P(BuiltSong, RendersThroughVmusplay) {
    const std::string out =
        ::testing::TempDir() + "vmustool_" + std::to_string(getpid()) + "_" + GetParam() + ".raw";
    std::remove(out.c_str());
    const std::string cmd = std::string("'") + VMUSPLAY_PATH + "' -q '" + song_path(GetParam()) + "' '" + out +
                            "' >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size % 4, 0);
    EXPECT_GT(st.st_size, 20 * 44100 * 4);
    EXPECT_LT(st.st_size, 60 * 44100 * 4);
    std::remove(out.c_str());
}
#endif

// Two voices in one subroutine, each back at its own call site, and the
// title after the last voice's DONE, in the console build of the engine.
TEST(TextFixture, SubroutineReturnsEachVoiceToItsCallSite) {
    std::vector<uint8_t> song;
    std::string errors;
    ASSERT_EQ(tool_assemble("title \"SHARED\"\n"
                            "voice 0\n  CALL s\nback0: NOTE A4 50\n  DONE\n"
                            "sub s\n  NOTE C4 2\n  RETURN\n"
                            "voice 1\n  REST 1\n  CALL s\nback1: STOP\n  DONE\n",
                            "fixture.vmt", &song, &errors),
              0)
        << errors;
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    ASSERT_EQ(song_load_memory(*e, song.data(), song.size()), 0);
    double t = 0.0;
    // Voice 0 plays C4 in ticks 0 and 1 and returns in tick 2; voice 1 rests
    // in tick 0, plays C4 in ticks 1 and 2 and returns in tick 3.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(seq_tick(*e, 0, &t), 1);
    EXPECT_EQ(e->voices[0].note, 96);   // A4 after the return
    EXPECT_EQ(e->voice_pc[0], 11);      // past back0 (8): its A4 has been fetched
    EXPECT_EQ(e->voices[1].note, 78);   // still C4
    ASSERT_EQ(seq_tick(*e, 0, &t), 1);
    EXPECT_EQ(e->voice_pc[1], 30);      // back1: resting on its STOP
    song_decode_title(*e);
    EXPECT_STREQ(e->title.lines[0], "SHARED                                  ");
}

INSTANTIATE_TEST_SUITE_P(Songs, BuiltSong, ::testing::ValuesIn(demo_songs()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
