// The play loop with the recording fakes of the audio sink, console and keys.
#include <gtest/gtest.h>

#include <csignal>
#include <numeric>

#include "console/con_play.h"
#include "console/con_key.h"
#include "tests/con_fakes.h"
#include "tests/test_util.h"

namespace {

struct PlayCase {
    std::unique_ptr<Engine> e = fresh_engine();
    ConDisplay d = {};
    ConAudio a = {};
    ConPlayEnd run(const SongBuilder& s, ConPlayInfo info = {-1, 1, 1, nullptr}) {
        EXPECT_EQ(load(*e, s), 0);
        con_display_bind(d, *e);
        return con_play(*e, d, a, info);
    }
};

// One voice: an optional tempo command, then notes of the given durations.
SongBuilder one_voice(int tempo, std::initializer_list<int> durations) {
    SongBuilder s(1);
    s.voice(0);
    if (tempo >= 0) s.cmd(SONG_OP_TEMPO, static_cast<uint16_t>(2 * tempo));
    for (int d : durations) s.note(60, static_cast<uint16_t>(d));
    s.done().title("PLAY");
    return s;
}

}  // namespace

TEST(ConPlay, FramesPerTickDropTheFraction) {
    struct Case { const char* name; int tempo; int ticks; std::vector<int> writes_per_tick; };
    const Case cases[] = {
        {"default tempo 2048: 88.77 frames", -1, 3, {88}},
        {"tempo 323: just below 14, so 13", 323, 3, {13}},
        {"tempo 13312: 576.99, one piece", 13312, 2, {576}},
        {"tempo 32767: 1420 frames in three pieces", 32767, 2, {576, 576, 268}},
        {"tempo 23: no frame, an empty write", 23, 2, {0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset(0);
        PlayCase c;
        // A note of k.ticks - 1 ticks, then the end command in the tick after.
        EXPECT_EQ(c.run(one_voice(k.tempo, {k.ticks - 1})), CON_PLAY_ENDED);
        std::vector<int> want;
        for (int t = 0; t < k.ticks; ++t) want.insert(want.end(), k.writes_per_tick.begin(), k.writes_per_tick.end());
        EXPECT_EQ(g_fake_audio.writes, want);
        EXPECT_EQ(g_fake_audio.opens, 1);
        EXPECT_EQ(g_fake_audio.closes, 1);
    }
}

TEST(ConPlay, ATickOfNoFramesStillRunsTheMixdown) {
    // At tempo 23 every tick lasts 0 frames. Voice 0 (PSG 0, channel A)
    // switches its tone off with a noise-only PERC; a switched-off tone's
    // level is set to 1 by the chip's render pass, which only a mixdown call
    // runs, even one of 0 frames. Without the call it would stay 0.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 2 * 23).raw(SONG_OP_PERC, 0, 0x60).note(60, 2).done().title("SILENT");
    fake_reset(0);
    PlayCase c;
    ASSERT_EQ(load(*c.e, s), 0);
    ASSERT_EQ(c.e->chips[0].tone_level[0], 0);
    con_display_bind(c.d, *c.e);
    EXPECT_EQ(con_play(*c.e, c.d, c.a, {-1, 1, 1, nullptr}), CON_PLAY_ENDED);
    EXPECT_EQ(c.e->chips[0].regs[7], 0x31) << "tone A off, noise A on";
    EXPECT_EQ(c.e->chips[0].tone_level[0], 1);
    EXPECT_EQ(g_fake_audio.writes, std::vector<int>({0, 0, 0}));
    EXPECT_TRUE(g_fake_audio.frames.empty());
}

TEST(ConPlay, FramesAreTheMixdownOfEachPiece) {
    // Reference: the same song stepped by hand with the tick's pieces
    // written out as literals (1420 = 576 + 576 + 268 at tempo 32767).
    const SongBuilder s = one_voice(32767, {3});
    fake_reset(0);
    PlayCase c;
    c.run(s);
    auto ref = fresh_engine();
    ASSERT_EQ(load(*ref, s), 0);
    std::vector<StereoFrame> want;
    StereoFrame block[576];
    double t = 0.0;
    for (int tick = 0; tick < 4; ++tick) {
        seq_tick(*ref, 0, &t);
        for (int n : {576, 576, 268}) {
            mix_render(*ref, block, n);
            want.insert(want.end(), block, block + n);
        }
    }
    ASSERT_EQ(g_fake_audio.frames.size(), want.size());
    EXPECT_EQ(0, std::memcmp(g_fake_audio.frames.data(), want.data(), want.size() * sizeof(StereoFrame)));
}

TEST(ConPlay, EscapeStopsAfterTheCurrentTickAndOtherKeysAreIgnored) {
    fake_reset(0);
    g_fake_console.keys = {'x', CON_KEY_OTHER, 'a', CON_KEY_ESCAPE, 'x'};
    PlayCase c;
    EXPECT_EQ(c.run(one_voice(-1, {100})), CON_PLAY_QUIT);
    // One key per tick: the fourth tick takes Escape after its 88 frames.
    EXPECT_EQ(g_fake_console.polls, 4);
    EXPECT_EQ(g_fake_audio.frames.size(), 4u * 88);
    EXPECT_EQ(g_fake_console.keys.size(), 1u);
    EXPECT_EQ(g_fake_audio.closes, 1);
}

TEST(ConPlay, KeysThatEndPlayback) {
    struct Case { int key; ConPlayEnd end; };
    const Case cases[] = {{'q', CON_PLAY_QUIT}, {'Q', CON_PLAY_QUIT}, {'n', CON_PLAY_NEXT},
                          {CON_KEY_INTERRUPT, CON_PLAY_INTERRUPT}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        fake_reset(0);
        g_fake_console.keys = {CON_KEY_NONE, k.key};
        PlayCase c;
        EXPECT_EQ(c.run(one_voice(-1, {100})), k.end);
        EXPECT_EQ(g_fake_audio.frames.size(), 2u * 88);
    }
}

TEST(ConPlay, SpacePausesTheSinkAndWaitsWithoutWriting) {
    fake_reset(1);
    // Tick 2 pauses; three waits time out; a space resumes; tick 5 quits.
    g_fake_console.keys = {CON_KEY_NONE, ' ', CON_KEY_NONE, CON_KEY_NONE, CON_KEY_NONE, ' ',
                           CON_KEY_NONE, CON_KEY_NONE, 'q'};
    PlayCase c;
    EXPECT_EQ(c.run(one_voice(-1, {100}), {190, 1, 1, nullptr}), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_audio.pauses, 1);
    EXPECT_EQ(g_fake_audio.resumes, 1);
    EXPECT_EQ(g_fake_audio.writes_while_paused, 0);
    EXPECT_EQ(g_fake_console.waits, 4);
    EXPECT_EQ(g_fake_console.wait_ms, 4 * 250) << "the pause sleeps in the keyboard wait";
    EXPECT_EQ(g_fake_audio.frames.size(), 5u * 88);
}

TEST(ConPlay, QuitWhilePausedClosesWithoutResuming) {
    fake_reset(0);
    g_fake_console.keys = {' ', CON_KEY_NONE, CON_KEY_ESCAPE};
    PlayCase c;
    EXPECT_EQ(c.run(one_voice(-1, {100})), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_audio.resumes, 0);
    EXPECT_EQ(g_fake_audio.closes, 1);
    EXPECT_EQ(g_fake_audio.frames.size(), 88u);
}

TEST(ConPlay, NoAudioOutputDrawsNothing) {
    fake_reset(1);
    g_fake_audio.fail = 1;
    PlayCase c;
    EXPECT_EQ(c.run(one_voice(-1, {10})), CON_PLAY_NO_AUDIO);
    EXPECT_EQ(g_fake_console.opened, 0);
    EXPECT_EQ(g_fake_console.calls, 0);
    EXPECT_EQ(g_fake_console.key_opens, 0) << "the keyboard stays as it was";
    EXPECT_EQ(g_fake_audio.closes, 0) << "a stream that failed to open is never closed";
    EXPECT_TRUE(g_fake_audio.writes.empty());
    EXPECT_STREQ(c.a.error, "no audio output device (fake)");
}

TEST(ConPlay, TheKeyboardIsTakenOnlyWhileTheOutputPlays) {
    fake_reset(1);
    g_fake_console.keys = {CON_KEY_NONE, 'q'};
    PlayCase c;
    EXPECT_EQ(c.run(one_voice(-1, {100})), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_console.key_opens, 1);
    EXPECT_EQ(g_fake_console.audio_opens_at_key_open, 1) << "taken after the output opened";
    EXPECT_EQ(g_fake_console.key_closes, 1);
    EXPECT_EQ(g_fake_console.audio_closes_at_key_close, 0) << "given back before the output closes";
    EXPECT_EQ(g_fake_audio.closes, 1);
}

TEST(ConPlay, ASignalStopsPlaybackAndSaysWhichOne) {
    struct Case { const char* name; std::deque<int> keys; int signal; };
    const Case cases[] = {
        {"SIGTERM", {CON_KEY_NONE, CON_KEY_SIGNAL + SIGTERM}, SIGTERM},
        {"SIGHUP", {CON_KEY_SIGNAL + SIGHUP}, SIGHUP},
        {"SIGINT", {CON_KEY_SIGNAL + SIGINT}, SIGINT},
        {"Ctrl-C without a signal number", {CON_KEY_INTERRUPT}, SIGINT},
        {"SIGTERM while paused", {' ', CON_KEY_NONE, CON_KEY_SIGNAL + SIGTERM}, SIGTERM},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset(0);
        g_fake_console.keys = k.keys;
        PlayCase c;
        int signal = -1;
        EXPECT_EQ(c.run(one_voice(-1, {100}), {-1, 1, 1, &signal}), CON_PLAY_INTERRUPT);
        EXPECT_EQ(signal, k.signal);
        EXPECT_EQ(g_fake_audio.closes, 1);
    }
}

TEST(ConPlay, StatusLineShowsTimeAndLengthAndIsNotRedrawnEveryTick) {
    fake_reset(1);
    PlayCase c;
    // 600 ticks of 88 frames: 52800 frames, 1.2 s.
    c.run(one_voice(-1, {599}), {190, 2, 3, nullptr});
    std::string line;
    for (int x = 0; x < 40; ++x) line += static_cast<char>(g_fake_console.cells[24][x].ch);
    EXPECT_EQ(line, "00:01 / 03:10  (2/3)                    ");
    // One look every 4410 frames: 52800 / 4410 rounds up to 12 draws, and one at the end.
    EXPECT_LT(g_fake_console.calls, 200);
    EXPECT_EQ(g_fake_console.closed, 1);
}

std::string row_text(int row, int columns) {
    std::string line;
    for (int x = 0; x < columns; ++x) line += static_cast<char>(g_fake_console.cells[row][x].ch);
    return line;
}

TEST(ConPlay, StatusLineRowFollowsTheScreenHeight) {
    // Below the title (row 24) where the screen has it; on a shorter screen
    // (80 x 24 is the usual terminal) row 19, between the pictures and the title.
    // On a screen with no row below the display the status row is cleared at
    // the end and the cursor left there, for the prompt.
    struct Case { int screen_rows; int row; int close_row; };
    const Case cases[] = {{24, 19, 19}, {20, 19, 19}, {25, 24, 24}, {30, 24, 25}, {1, 24, 25}};
    static int status_row;
    static std::string first_status;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.screen_rows);
        fake_reset(k.screen_rows);
        status_row = k.row;
        first_status.clear();
        g_fake_console.on_poll = [] {
            if (first_status.empty()) first_status = row_text(status_row, 13);
        };
        PlayCase c;
        c.run(one_voice(-1, {10}), {190, 1, 1, nullptr});
        EXPECT_EQ(first_status, "00:00 / 03:10");
        const int other = k.row == 24 ? 19 : 24;
        EXPECT_EQ(g_fake_console.cells[other][0].ch, 0) << "nothing on row " << other;
        EXPECT_EQ(g_fake_console.cells[20][0].ch, 'P') << "the title stays on row 20";
        EXPECT_EQ(g_fake_console.close_row, k.close_row);
        EXPECT_EQ(row_text(k.row, 13), k.close_row == k.row ? std::string(13, ' ') : "00:00 / 03:10");
    }
}

TEST(ConPlay, StatusTexts) {
    struct Case { int elapsed; ConPlayInfo info; int paused; const char* text; };
    const Case cases[] = {
        {83, {190, 1, 1, nullptr}, 0, "01:23 / 03:10"},
        {0, {-1, 1, 1, nullptr}, 0, "00:00 / --:--"},
        {61, {3600, 2, 5, nullptr}, 1, "01:01 / 60:00  (2/5)  [paused]"},
    };
    for (const Case& k : cases) {
        char text[81];
        con_play_status_text(text, sizeof text, k.elapsed, k.info, k.paused);
        EXPECT_STREQ(text, k.text);
    }
}
