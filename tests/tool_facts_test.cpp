// SPDX-License-Identifier: MIT
// Song facts from the plug-in's engine, and the demo songs as the plug-in
// measures and renders them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/tool.h"
#include "tests/test_util.h"
#include "tests/tool_test_util.h"

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 100 ticks of 10174 units, then 497 of 2048: 2035256 / 1017450 s.
const char* const TWO_TEMPOS =
    "title \"TWO TEMPOS\"\n"
    "voice 0\n"
    "    TEMPO 20348\n"
    "    REST 100\n"
    "    TEMPO 4096\n"
    "    REST 497\n"
    "    DONE\n";

TEST(ToolFacts, LengthTempoChangesAndCommands) {
    SongRunReport f;
    std::string error;
    ASSERT_EQ(tool_song_facts(assemble_ok(TWO_TEMPOS), &f, &error), 0) << error;
    EXPECT_EQ(f.voices, 1);
    EXPECT_EQ(f.file_size, 18u + 161u);
    EXPECT_EQ(f.title[0], "TWO TEMPOS                              ");
    EXPECT_EQ(f.length_ms, 2000);
    EXPECT_FALSE(f.length_bounded);
    EXPECT_NEAR(f.song_s, 2.0003498943437026, 1e-12);
    EXPECT_EQ(f.ticks, 598u);  // the last tick meets DONE and adds no time
    ASSERT_EQ(f.tempos.size(), 3u);
    EXPECT_EQ(f.tempos[0].tempo, 2048);
    EXPECT_EQ(f.tempos[1].tick, 0u);
    EXPECT_EQ(f.tempos[1].tempo, 10174);
    EXPECT_EQ(f.tempos[2].tick, 100u);
    EXPECT_NEAR(f.tempos[2].at_s, 0.9999508575359969, 1e-12);
    EXPECT_EQ(f.tempos[2].tempo, 2048);
    EXPECT_EQ(f.tempo_changes, 2u);
    EXPECT_EQ(f.counts[SONG_OP_TEMPO], 2u);
    EXPECT_EQ(f.counts[SONG_OP_REST], 2u);
    EXPECT_EQ(f.counts[SONG_OP_DONE], 1u);
    EXPECT_EQ(f.fetched, 5u);

    const std::string text = tool_format_facts(f, "two.vmus");
    for (const char* line : {"two.vmus: 179 bytes, 1 voice\n", "  |TWO TEMPOS                              |\n",
                             "length: 2 s (song time 2.000350 s in 598 ticks)\n",
                             "tempo: TEMPO 4096 (2.013 ms per tick); 2 changes:\n",
                             "  at 0.000 s (tick 0): TEMPO 20348 (10.000 ms per tick)\n",
                             "  at 1.000 s (tick 100): TEMPO 4096 (2.013 ms per tick)\n",
                             "commands used (reachable from the voices): REST 2, TEMPO 2, DONE 1\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

// Commands reached only through a subroutine count once each, wherever called.
TEST(ToolFacts, CommandsCountedOnceThroughSubroutines) {
    const std::vector<uint8_t> song = assemble_ok(
        "voice 0\n  CALL s\n  CALL s\n  DONE\n"
        "sub s\n  NOTE A4 1\n  RETURN\n"
        "voice 1\n  CALL s\n  STOP\n  REST 9\n  DONE\n");
    uint32_t counts[256];
    tool_count_commands(song, counts);
    EXPECT_EQ(counts[SONG_OP_CALL], 3u);
    EXPECT_EQ(counts[96], 1u);
    EXPECT_EQ(counts[SONG_OP_RETURN], 1u);
    EXPECT_EQ(counts[SONG_OP_STOP], 1u);
    EXPECT_EQ(counts[SONG_OP_REST], 0u);  // after the STOP: never reached
    EXPECT_EQ(counts[SONG_OP_DONE], 1u);  // voice 0's; voice 1's is read only by the title walk
}

TEST(ToolFacts, SongThatNeverEndsIsMeasuredToTheBound) {
    SongRunReport f;
    std::string error;
    ASSERT_EQ(tool_song_facts(assemble_ok("voice 0\n  STOP\n  DONE\n"), &f, &error), 0) << error;
    // Resting on STOP fetches one command a tick: the tick bound comes first.
    EXPECT_TRUE(f.length_bounded);
    EXPECT_EQ(f.ticks, SONG_RUN_LIMIT_TICKS);
    EXPECT_GT(f.length_ms, 0);
    EXPECT_EQ(f.length_ms, static_cast<int>(f.song_s) * 1000);
    EXPECT_NE(tool_format_facts(f, "x").find("the song does not end"), std::string::npos);
}

TEST(ToolFacts, RefusedFilesSayWhy) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* error;
    } cases[] = {{{}, "file is empty"}, {{0}, "song has no voices"}, {{13}, "song has more than 12 voices"},
                 {{2, 3, 0}, "voice table is cut short"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SongRunReport f;
        std::string error;
        EXPECT_EQ(tool_song_facts(c.bytes, &f, &error), 1);
        EXPECT_EQ(error, c.error);
    }
}

// The demo songs: twelve voices, subroutines, percussion, a tempo change,
// 20 to 60 seconds as the plug-in measures them; the round trip holds on
// every one, and the plug-in's engine renders each through to its end.
TEST(DemoSongs, AtLeastThree) { EXPECT_GE(demo_songs().size(), 3u); }

class DemoSong : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoSong, FactsRoundTripAndPluginRender) {
    const std::string source = read_text(VMUS_SONGS_SOURCE_DIR "/" + GetParam() + ".vmt");
    const std::vector<uint8_t> song = assemble_ok(source);
    ASSERT_FALSE(song.empty());

    const std::string text = tool_disassemble(song, false);
    EXPECT_EQ(tool_layout_problem(song), "");
    EXPECT_EQ(assemble_ok(text), song);
    EXPECT_EQ(assemble_ok(tool_disassemble(song, true)), song);

    // The build's .vmus is this song.
    std::ifstream built(VMUS_SONGS_BUILD_DIR "/" + GetParam() + ".vmus", std::ios::binary);
    ASSERT_TRUE(built.good());
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(built), std::istreambuf_iterator<char>()), song);

    SongRunReport f;
    std::string error;
    ASSERT_EQ(tool_song_facts(song, &f, &error), 0) << error;
    EXPECT_EQ(f.voices, 12);
    EXPECT_FALSE(f.length_bounded);
    EXPECT_GE(f.length_ms, 20000);
    EXPECT_LE(f.length_ms, 60000);
    EXPECT_GE(f.tempo_changes, 2u);  // the opening tempo and at least one change
    EXPECT_GT(f.counts[SONG_OP_CALL], 0u);
    EXPECT_GT(f.counts[SONG_OP_PERC], 0u);
    for (int op : {SONG_OP_ATTACK, SONG_OP_DECAY, SONG_OP_SUSTAIN, SONG_OP_RELEASE, SONG_OP_VOLUME, SONG_OP_TRANS}) EXPECT_GT(f.counts[op], 0u) << op;
    EXPECT_NE(f.title[0].substr(0, 4), "    ");

    // Render the whole song with the plug-in's engine: both sides sound.
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    ASSERT_EQ(song_load_memory(*e, song.data(), song.size()), 0);
    double seconds = 0.0;
    uint64_t frames = 0;
    int32_t peak_left = 0, peak_right = 0;
    const int ended = render_to_end(
        *e, &seconds, 61 * 1000, [](Engine&) {},
        [&](Engine&, const StereoFrame* block, int n) {
            for (int i = 0; i < n; ++i) {
                peak_left = std::max<int32_t>(peak_left, std::abs(block[i].left));
                peak_right = std::max<int32_t>(peak_right, std::abs(block[i].right));
            }
            frames += static_cast<uint64_t>(n);
        });
    ASSERT_EQ(ended, 1) << "the song did not end within a minute";
    EXPECT_EQ(static_cast<int>(seconds) * 1000, f.length_ms);
    EXPECT_GT(frames, 20u * 44100u);
    EXPECT_GT(peak_left, 2000);
    EXPECT_GT(peak_right, 2000);
}

INSTANTIATE_TEST_SUITE_P(Songs, DemoSong, ::testing::ValuesIn(demo_songs()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// Every song file kept in the repository, hostile ones included, comes back
// from its disassembly byte for byte, and its facts are given or refused.
TEST(RepositorySongs, RoundTripAndFacts) {
    int files = 0;
    for (const char* dir : {VMUS_SOURCE_DIR "/tests", VMUS_SOURCE_DIR "/songs"}) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir)) {
            if (f.path().extension() != ".vmus" || !f.is_regular_file()) continue;
            SCOPED_TRACE(f.path().string());
            std::ifstream in(f.path(), std::ios::binary);
            const std::vector<uint8_t> song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (song.size() > TOOL_MAX_FILE) continue;
            ++files;
            EXPECT_EQ(assemble_ok(tool_disassemble(song, false)), song);
            EXPECT_EQ(assemble_ok(tool_disassemble(song, true)), song);
            SongRunReport facts;
            std::string error;
            if (tool_song_facts(song, &facts, &error) == 0) {
                EXPECT_GE(facts.voices, 1);
            } else {
                EXPECT_FALSE(error.empty());
            }
        }
    }
    RecordProperty("files", files);
}

}  // namespace
