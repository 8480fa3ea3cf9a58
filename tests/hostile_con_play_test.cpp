// SPDX-License-Identifier: MIT
// vmusplay's play loop on a song that never ends, with the recording fakes of
// the audio sink, console and keys: no run bound applies to playing, which
// goes on until the user stops it.
#include <gtest/gtest.h>

#include "console/con_play.h"
#include "console/con_key.h"
#include "tests/con_fakes.h"
#include "tests/con_song.h"
#include "tests/hostile_cases.h"

namespace {

TEST(HostileConPlay, ANeverEndingSongPlaysPastTheRunBoundUntilStopped) {
    // Tempo 0: ticks of no frames, so that 300000 of them cost little. The
    // render and the dry run would stop this song after 262144 ticks.
    constexpr int TICKS = 300000;
    fake_reset(0);
    for (int i = 0; i < TICKS - 1; ++i) g_fake_console.keys.push_back(CON_KEY_NONE);
    g_fake_console.keys.push_back('q');
    ConDisplay d = {};
    ConAudio a = {};
    ConSong song;
    ASSERT_EQ(song.open(resting(3, 0), d), VMUS_OK);
    EXPECT_EQ(con_play(song.song, d, a, ConPlayInfo{-1, 1, 1, nullptr}), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_console.polls, TICKS) << "one tick per poll, up to the key that stopped it";
    EXPECT_EQ(g_fake_audio.writes.size(), static_cast<size_t>(TICKS));
    EXPECT_TRUE(g_fake_audio.frames.empty());
    EXPECT_EQ(g_fake_audio.closes, 1);
}

TEST(HostileConPlay, ASeekIntoTicksOfNoFramesStopsAtTheRunBoundAndPlaysOn) {
    // Tempo 0 again: the target of Right is never reached. The seek gives up
    // after SONG_RUN_LIMIT_TICKS silent ticks in a row, and the song plays
    // on from there until a key stops it.
    fake_reset(0);
    for (int key : {CON_KEY_RIGHT, CON_KEY_PAGE_DOWN, CON_KEY_HOME}) {
        for (int i = 0; i < 10; ++i) g_fake_console.keys.push_back(CON_KEY_NONE);
        g_fake_console.keys.push_back(key);
    }
    g_fake_console.keys.push_back('q');
    ConDisplay d = {};
    ConAudio a = {};
    ConSong song;
    ASSERT_EQ(song.open(resting(3, 0), d), VMUS_OK);
    EXPECT_EQ(con_play(song.song, d, a, ConPlayInfo{-1, 1, 1, nullptr}), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_console.polls, 34);
    EXPECT_EQ(g_fake_audio.flushes, 3);
    EXPECT_TRUE(g_fake_audio.frames.empty());
}

}  // namespace
