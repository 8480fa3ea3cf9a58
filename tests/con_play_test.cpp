// SPDX-License-Identifier: MIT
// The play loop with the recording fakes of the audio sink, console and keys.
#include <gtest/gtest.h>

#include <csignal>
#include <numeric>

#include "console/con_play.h"
#include "console/con_key.h"
#include "tests/con_fakes.h"
#include "tests/con_song.h"
#include "tests/test_util.h"

namespace {

struct PlayCase {
    ConSong s;
    ConDisplay d = {};
    ConAudio a = {};
    ConPlayEnd run(const SongBuilder& b, ConPlayInfo info = {-1, 1, 1, nullptr}) {
        EXPECT_EQ(s.open(b.bytes, d), VMUS_OK);
        return con_play(s.song, d, a, info);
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

// At another rate a tick's frames follow it: tempo 32767 at 192000 Hz lasts
// 6183.3 frames (ten pieces of 576 and one of 423), the default tempo at
// 8000 Hz 16.1.
TEST(ConPlay, FramesPerTickAtOtherRates) {
    struct Case { int32_t rate; int tempo; std::vector<int> writes_per_tick; };
    const Case cases[] = {
        {192000, 32767, {576, 576, 576, 576, 576, 576, 576, 576, 576, 576, 423}},
        {8000, -1, {16}},
        {48000, 323, {15}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rate);
        fake_reset(0);
        PlayCase c;
        ASSERT_EQ(c.s.open(one_voice(k.tempo, {1}).bytes, c.d, k.rate), VMUS_OK);
        EXPECT_EQ(con_play(c.s.song, c.d, c.a, {-1, 1, 1, nullptr}), CON_PLAY_ENDED);
        std::vector<int> want = k.writes_per_tick;
        want.insert(want.end(), k.writes_per_tick.begin(), k.writes_per_tick.end());
        EXPECT_EQ(g_fake_audio.writes, want);
    }
}

TEST(ConPlay, ATickOfNoFramesIsOneWriteOfNoFrames) {
    // At tempo 23 every tick lasts 0 frames; each still takes one pass of
    // the loop (one write of nothing) and runs its commands: voice 0 switches
    // to noise with a noise-only PERC.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 2 * 23).raw(SONG_OP_PERC, 0, 0x60).note(60, 2).done().title("SILENT");
    fake_reset(0);
    PlayCase c;
    ASSERT_EQ(c.s.open(s.bytes, c.d), VMUS_OK);
    ASSERT_EQ(c.s.voice(0).noise, 0);
    EXPECT_EQ(con_play(c.s.song, c.d, c.a, {-1, 1, 1, nullptr}), CON_PLAY_ENDED);
    EXPECT_EQ(c.s.voice(0).noise, 1) << "tone A off, noise A on";
    EXPECT_EQ(vmus_position_ticks(c.s.song), 3u);
    EXPECT_EQ(g_fake_audio.writes, std::vector<int>({0, 0, 0}));
    EXPECT_TRUE(g_fake_audio.frames.empty());
}

TEST(ConPlay, ATickOfNoFramesStillRunsTheMixdown) {
    // Two ticks at tempo 23 (0 frames each) with voice 0's tone switched off
    // by a noise-only PERC; a switched-off tone's level is set to 1 by the
    // chip's render pass, which only a mixdown call runs, even one of 0
    // frames. Then the tone comes back on and ticks give frames: their wave
    // starts from that level, so the frames show whether the calls of 0
    // frames ran. Reference: the engine stepped by hand, with those calls.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 2 * 23).raw(SONG_OP_PERC, 0, 0x60).note(60, 2);
    s.raw(SONG_OP_PERC, 0, 0x00).cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000);
    s.cmd(SONG_OP_TEMPO, 2 * 2048).note(60, 5).done().title("SILENT");
    fake_reset(0);
    PlayCase c;
    EXPECT_EQ(c.run(s), CON_PLAY_ENDED);
    auto ref = fresh_engine();
    ASSERT_EQ(load(*ref, s), 0);
    std::vector<StereoFrame> want;
    StereoFrame block[576];
    double t = 0.0;
    int zero_frame_ticks = 0;
    for (int going = 1; going;) {
        going = seq_tick(*ref, 0, &t);
        const int n = static_cast<int>(ref->tempo / TEMPO_UNITS_PER_FRAME);
        zero_frame_ticks += n == 0;
        mix_render(*ref, block, n);
        want.insert(want.end(), block, block + n);
    }
    ASSERT_EQ(zero_frame_ticks, 2);
    ASSERT_EQ(ref->chips[0].regs[7] & 1, 0) << "tone A on again";
    ASSERT_EQ(g_fake_audio.frames.size(), want.size());
    EXPECT_EQ(0, std::memcmp(g_fake_audio.frames.data(), want.data(), want.size() * sizeof(StereoFrame)));
    EXPECT_EQ(g_fake_audio.writes.size(), 2u + 6u) << "one write per tick, the ticks of no frames too";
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
    // (80 x 24 is the usual terminal) row 19, between the pictures and the
    // title, or, on one shorter still, the row above the title lines, which
    // take the last rows. On a screen with no row below the display the
    // status row is cleared at the end and the cursor left there, for the prompt.
    struct Case { int screen_rows; int row; int close_row; int title_row; };
    const Case cases[] = {{24, 19, 19, 20}, {20, 15, 15, 16}, {25, 24, 24, 20}, {30, 24, 25, 20}, {1, 24, 25, 20}};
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
        EXPECT_EQ(g_fake_console.cells[k.title_row][0].ch, 'P') << "the title's first line";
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
    // The loop heard: counted for ever, or out of the loops asked for, then the fade.
    const struct { int loop_now, loops; const char* text; } loops[] = {
        {0, 0, "00:07 / --:--  (1/2)"},
        {3, 0, "00:07 / --:--  loop 3  (1/2)"},
        {2, 2, "00:07 / --:--  loop 2/2  (1/2)"},
        {-1, 2, "00:07 / --:--  fade  (1/2)"},
    };
    for (const auto& k : loops) {
        ConPlayInfo info{-1, 1, 2, nullptr};
        info.loop_start = 88;
        info.loop_frames = 1408;
        info.loops = k.loops;
        info.loop_now = k.loop_now;
        char text[81];
        con_play_status_text(text, sizeof text, 7, info, 0);
        EXPECT_STREQ(text, k.text);
    }
}

namespace {

// Two voices with an envelope and a new note every 500 and 250 ticks, no two
// seconds alike: 17500 ticks of 88 frames (35 s), then a TEMPO makes the last
// 2500 ticks 130 frames long; about 42 s in all.
SongBuilder seek_song() {
    SongBuilder s(2);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x0800).cmd(SONG_OP_VOLUME, 0xC000);
    for (int i = 0; i < 40; ++i) s.note(static_cast<uint8_t>(40 + 3 * i), 500);
    s.stop();
    s.voice(1).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0x8000);
    for (int i = 0; i < 80; ++i) {
        if (i == 70) s.cmd(SONG_OP_TEMPO, 2 * 3000);
        s.note(static_cast<uint8_t>(150 - i), 250);
    }
    s.done().title("SEEKS");
    return s;
}

constexpr int64_t S = MIX_RATE_HZ;  // frames per second

// Every frame of an unbroken play of the song.
std::vector<ConFrame> unbroken(const SongBuilder& s) {
    fake_reset(0);
    PlayCase c;
    EXPECT_EQ(c.run(s), CON_PLAY_ENDED);
    return g_fake_audio.frames;
}

// Keys at given polls: {polls without a key before it, key}, in order.
std::deque<int> script(std::initializer_list<std::pair<int, int>> steps) {
    std::deque<int> keys;
    for (const auto& st : steps) {
        for (int i = 0; i < st.first; ++i) keys.push_back(CON_KEY_NONE);
        keys.push_back(st.second);
    }
    return keys;
}

bool same_frames(const std::vector<ConFrame>& got, size_t from, const std::vector<ConFrame>& want,
                 int64_t want_from, size_t count) {
    if (from + count > got.size() || want_from < 0 || static_cast<size_t>(want_from) + count > want.size())
        return false;
    return std::memcmp(got.data() + from, want.data() + want_from, count * sizeof(ConFrame)) == 0;
}

}  // namespace

TEST(ConPlaySeek, FramesAfterEachSeekAreTheUnbrokenPlayFromThere) {
    const SongBuilder song = seek_song();
    const std::vector<ConFrame> whole = unbroken(song);
    ASSERT_GT(whole.size(), static_cast<size_t>(39 * S));
    const int64_t length = static_cast<int64_t>(whole.size());
    struct Step { int polls; int key; int64_t delta; bool home; };
    struct Case { const char* name; uint64_t queued; std::vector<Step> steps; bool past_end; };
    const Case cases[] = {
        {"Right, then Left back over it (a seek backward runs the song again)", 0,
         {{500, CON_KEY_RIGHT, 5 * S, false}, {1000, CON_KEY_LEFT, -5 * S, false}}, false},
        {"Page Down twice, Page Up once", 0,
         {{100, CON_KEY_PAGE_DOWN, 30 * S, false}, {10, CON_KEY_PAGE_UP, -30 * S, false},
          {10, CON_KEY_PAGE_DOWN, 30 * S, false}}, false},
        {"Left before 0 goes to 0; Home from later", 0,
         {{300, CON_KEY_LEFT, -5 * S, false}, {2000, CON_KEY_HOME, 0, true}}, false},
        {"counted from the time heard: 0.25 s still queued", static_cast<uint64_t>(S / 4),
         {{1500, CON_KEY_RIGHT, 5 * S, false}, {1500, CON_KEY_LEFT, -5 * S, false}}, false},
        {"Right across the tempo change, then past the end, ends the song", 0,
         {{100, CON_KEY_PAGE_DOWN, 30 * S, false}, {10, CON_KEY_RIGHT, 5 * S, false},
          {10, CON_KEY_RIGHT, 5 * S, false}, {10, CON_KEY_RIGHT, 5 * S, false}}, true},
        {"Page Up from after the tempo change", 0,
         {{100, CON_KEY_PAGE_DOWN, 30 * S, false}, {3000, CON_KEY_PAGE_UP, -30 * S, false}}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset(0);
        g_fake_audio.queued = k.queued;
        std::deque<int> keys;
        for (const Step& st : k.steps) {
            for (int i = 0; i < st.polls; ++i) keys.push_back(CON_KEY_NONE);
            keys.push_back(st.key);
        }
        g_fake_console.keys = keys;
        PlayCase c;
        EXPECT_EQ(c.run(song), CON_PLAY_ENDED);
        EXPECT_EQ(g_fake_audio.flushes, static_cast<int>(k.steps.size())) << "each seek drops the queued sound";
        // frames[w..] came from whole[src..]; each seek starts a new stretch.
        size_t w = 0;
        int64_t src = 0;
        int poll = -1;
        for (const Step& st : k.steps) {
            poll += st.polls + 1;
            ASSERT_LT(poll, static_cast<int>(g_fake_console.keys_at_frame.size()));
            const size_t w2 = static_cast<size_t>(g_fake_console.keys_at_frame[static_cast<size_t>(poll)]);
            ASSERT_TRUE(same_frames(g_fake_audio.frames, w, whole, src, w2 - w)) << "before the seek at poll " << poll;
            const uint64_t written = w2 - w;  // since the last flush
            const int64_t heard = src + static_cast<int64_t>(written) -
                                  static_cast<int64_t>(written < k.queued ? written : k.queued);
            int64_t target = st.home ? 0 : heard + st.delta;
            if (target < 0) target = 0;
            src = target;
            w = w2;
        }
        const size_t rest = g_fake_audio.frames.size() - w;
        if (k.past_end) {
            EXPECT_GE(src, length);
            EXPECT_EQ(rest, 0u) << "nothing after a seek past the end";
        } else {
            EXPECT_EQ(src + static_cast<int64_t>(rest), length) << "played on to the song's end";
            EXPECT_TRUE(same_frames(g_fake_audio.frames, w, whole, src, rest)) << "after the last seek";
        }
    }
}

TEST(ConPlaySeek, WhilePausedTheSongStaysPausedAtTheNewPlace) {
    const SongBuilder song = seek_song();
    const std::vector<ConFrame> whole = unbroken(song);
    fake_reset(1);
    // Tick 1000 pauses; a wait times out; Page Down and Right while paused;
    // Space resumes; 100 ticks later q.
    g_fake_console.keys = script({{999, ' '}, {1, CON_KEY_PAGE_DOWN}, {0, CON_KEY_RIGHT}, {0, ' '}, {100, 'q'}});
    static std::string status_at_resume;
    status_at_resume.clear();
    g_fake_console.on_poll = [] {
        if (status_at_resume.empty() && g_fake_audio.resumes == 1) status_at_resume = row_text(24, 40);
    };
    PlayCase c;
    EXPECT_EQ(c.run(song, {40, 1, 1, nullptr}), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_audio.pauses, 1);
    EXPECT_EQ(g_fake_audio.resumes, 1);
    EXPECT_EQ(g_fake_audio.writes_while_paused, 0);
    EXPECT_EQ(g_fake_audio.flushes, 2);
    const size_t paused_at = static_cast<size_t>(g_fake_console.keys_at_frame[999]);
    const int64_t target = static_cast<int64_t>(paused_at) + 35 * S;
    ASSERT_TRUE(same_frames(g_fake_audio.frames, 0, whole, 0, paused_at));
    const size_t after = g_fake_audio.frames.size() - paused_at;
    EXPECT_GT(after, 100u * 88);
    EXPECT_TRUE(same_frames(g_fake_audio.frames, paused_at, whole, target, after));
    // Shown at once while paused, and where it was left after the resume.
    char want[64];
    const int shown_s = static_cast<int>((target + S / 2) / S);  // rounded to the nearest second
    std::snprintf(want, sizeof want, "%02d:%02d / 00:40", shown_s / 60, shown_s % 60);
    EXPECT_EQ(status_at_resume.substr(0, std::strlen(want)), want);
}

TEST(ConPlaySeek, TheStatusLineShowsTheNewPlaceAtOnce) {
    const SongBuilder song = seek_song();
    struct Case { const char* name; std::deque<int> keys; const char* shown; };
    const Case cases[] = {
        {"Page Down at 00:01", script({{550, CON_KEY_PAGE_DOWN}}), "00:31 / 00:40"},
        {"Page Down, then Left", script({{550, CON_KEY_PAGE_DOWN}, {0, CON_KEY_LEFT}}), "00:26 / 00:40"},
        {"Home after Page Down", script({{550, CON_KEY_PAGE_DOWN}, {0, CON_KEY_HOME}}), "00:00 / 00:40"},
        {"Left at the start", script({{10, CON_KEY_LEFT}}), "00:00 / 00:40"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset(1);
        g_fake_console.keys = k.keys;
        g_fake_console.keys.push_back('q');
        // The line as drawn when the poll that takes q comes, right after the last seek.
        static std::string before_quit;
        before_quit.clear();
        g_fake_console.on_poll = [] {
            if (g_fake_console.keys.size() == 1) before_quit = row_text(24, 13);
        };
        PlayCase c;
        EXPECT_EQ(c.run(song, {40, 1, 1, nullptr}), CON_PLAY_QUIT);
        EXPECT_EQ(before_quit, k.shown);
    }
}

TEST(ConPlaySeek, TheDisplayShowsTheVoicesAtTheNewPlace) {
    // Page Down after 11 ticks: 30 s of 88-frame ticks later is tick 15045,
    // where voice 0 plays note 40 + 3 * 30 (its 31st, from tick 15000 on);
    // its level cell and marker stand where an unbroken play leaves them.
    const SongBuilder song = seek_song();
    fake_reset(1);
    g_fake_console.keys = script({{10, CON_KEY_PAGE_DOWN}, {0, 'q'}});
    PlayCase c;
    EXPECT_EQ(c.run(song), CON_PLAY_QUIT);
    const vmus_voice_state v = c.s.voice(0);
    EXPECT_EQ(v.note, 40 + 3 * 30);
    EXPECT_EQ(c.d.column[0], v.note / 2 - c.d.base[0]);
    const int column = 2 * c.d.column[0];
    EXPECT_EQ(g_fake_console.cells[0][column].attr, v.volume * 16 + (column == 2 * c.d.base[0] ? 14 : 1));
    int markers = 0;
    for (int x = 0; x < 80; ++x) markers += (g_fake_console.cells[0][x].attr & 15) == 14;
    EXPECT_EQ(markers, 1) << "one marker on voice 0's bar, at its window's base";
    EXPECT_EQ(g_fake_console.cells[0][2 * c.d.base[0]].attr & 15, 14);
}

TEST(ConPlayRange, StartEndAndFadeCutAndFadeTheUnbrokenPlay) {
    const SongBuilder song = seek_song();
    const std::vector<ConFrame> whole = unbroken(song);
    const int64_t length = static_cast<int64_t>(whole.size());
    struct Case { const char* name; ConRangeRequest q; };
    const Case cases[] = {
        {"--start 10", {10000, -1, 0}},
        {"--start 5 --end 7.5", {5000, 7500, 0}},
        {"--end 3 --fade 1", {0, 3000, 1000}},
        {"--start 30 --fade 2: before the song's own end", {30000, -1, 2000}},
        {"--end past the song's end stops at its end", {0, 99000, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset(0);
        PlayCase c;
        ASSERT_EQ(c.s.open(song.bytes, c.d), VMUS_OK);
        ConRange r;
        char error[160];
        ASSERT_EQ(con_play_range(c.s.song, k.q, r, error, sizeof error), 0) << error;
        EXPECT_EQ(con_play(c.s.song, c.d, c.a, {40, 1, 1, nullptr, &r}), CON_PLAY_ENDED);
        const int64_t end = r.end < 0 ? length : r.end;
        ASSERT_LE(end, length);
        const int64_t start = r.start < end ? r.start : end;
        std::vector<ConFrame> want(whole.begin() + start, whole.begin() + end);
        if (!want.empty()) con_range_fade(want.data(), static_cast<int>(want.size()), start, r);
        ASSERT_EQ(g_fake_audio.frames.size(), want.size());
        if (want.empty()) continue;
        EXPECT_EQ(0, std::memcmp(g_fake_audio.frames.data(), want.data(), want.size() * sizeof(ConFrame)));
        if (r.fade > 0) {
            EXPECT_EQ(g_fake_audio.frames.back().left, 0) << "the fade's last frame is silent";
            EXPECT_EQ(g_fake_audio.frames.back().right, 0);
        }
    }
}

TEST(ConPlayRange, AFadeOnASongThatNeverEndsNeedsAnEnd) {
    SongBuilder s(1);
    s.voice(0).note(60, 100).stop();  // the last voice rests for ever: the song never ends
    s.title("FOREVER");
    ConDisplay d = {};
    ConSong song;
    ASSERT_EQ(song.open(s.bytes, d), VMUS_OK);
    ConRange r;
    char error[160] = "";
    EXPECT_EQ(con_play_range(song.song, {0, -1, 2000}, r, error, sizeof error), 1);
    EXPECT_NE(error[0], 0) << "a reason";
    EXPECT_EQ(con_play_range(song.song, {99000, -1, 0}, r, error, sizeof error), 0) << "no end to start past";
    EXPECT_EQ(con_play_range(song.song, {0, 4000, 2000}, r, error, sizeof error), 0);
    EXPECT_EQ(r.end, 4 * S);
    EXPECT_EQ(r.fade, 2 * S);
    EXPECT_EQ(vmus_position_ticks(song.song), 0u) << "the measure leaves the handle at its start";
    EXPECT_EQ(d.base[0], CON_WINDOW_BASE_START) << "and the display as it was";
}

namespace {

// The voice drawing of a play: every fill and write but the status line's,
// whose times follow the sound heard by design.
bool voice_call(const FakeCall& c) { return !(c.kind == 'w' && c.row == CON_STATUS_ROW); }

std::vector<FakeCall> voice_calls(size_t from = 0) {
    std::vector<FakeCall> out;
    for (size_t i = from; i < g_fake_console.log.size(); ++i)
        if (voice_call(g_fake_console.log[i])) out.push_back(g_fake_console.log[i]);
    return out;
}

// At each poll: frames written so far and voice drawing calls so far.
struct PollTrace {
    std::vector<int64_t> written;
    std::vector<size_t> drawn;
};
PollTrace g_trace;
size_t g_trace_seen, g_trace_drawn;

void trace_reset() {
    g_trace = {};
    g_trace_seen = g_trace_drawn = 0;
    g_fake_console.on_poll = [] {
        for (; g_trace_seen < g_fake_console.log.size(); ++g_trace_seen)
            g_trace_drawn += voice_call(g_fake_console.log[g_trace_seen]);
        g_trace.written.push_back(static_cast<int64_t>(g_fake_audio.frames.size()));
        g_trace.drawn.push_back(g_trace_drawn);
    };
}

// A play of seek_song on a console, the sink lagging by lag frames while
// playing and playing 20 ms of them out at each keyboard wait.
struct LagRun {
    PollTrace trace;
    std::vector<FakeCall> calls;
    FakeCell screen[FAKE_ROWS][FAKE_COLUMNS];
    int waits;
};
LagRun lag_run(uint64_t lag, std::deque<int> keys = {}, ConPlayEnd end = CON_PLAY_ENDED) {
    fake_reset(1);
    g_fake_audio.queued = lag;
    g_fake_audio.heard_per_wait = MIX_RATE_HZ / 50;
    g_fake_console.keys = std::move(keys);
    trace_reset();
    PlayCase c;
    EXPECT_EQ(c.run(seek_song(), {42, 1, 1, nullptr}), end);
    EXPECT_EQ(g_fake_audio.finishes, end == CON_PLAY_ENDED ? 1 : 0) << "told that nothing more comes at the end";
    EXPECT_EQ(g_fake_audio.closes, 1);
    LagRun r;
    r.trace = g_trace;
    r.calls = voice_calls();
    std::memcpy(r.screen, g_fake_console.cells, sizeof r.screen);
    r.waits = g_fake_console.waits;
    return r;
}

bool same_screen(const FakeCell (&a)[FAKE_ROWS][FAKE_COLUMNS], const FakeCell (&b)[FAKE_ROWS][FAKE_COLUMNS]) {
    for (int y = 0; y < FAKE_ROWS; ++y) {
        if (y == CON_STATUS_ROW) continue;
        for (int x = 0; x < FAKE_COLUMNS; ++x)
            if (a[y][x].ch != b[y][x].ch || a[y][x].attr != b[y][x].attr) return false;
    }
    return true;
}

}  // namespace

// At each poll of late the time heard is written - lag: every tick whose
// first frame (the previous tick's end) is heard is drawn, no other. now is
// the same play without a lag, ticks of nonzero length. Returns the polls at
// which late had drawn less than now.
int expect_drawn_as_heard(const PollTrace& late, const PollTrace& now, int64_t lag) {
    size_t ticks_heard = 0;  // ticks 0..ticks_heard-1 have their first frame heard
    int behind = 0;
    for (size_t k = 0; k < late.written.size(); ++k) {
        const int64_t written = late.written[k];
        EXPECT_EQ(written, now.written[k]) << "poll " << k;
        const int64_t heard = written > lag ? written - lag : 0;
        while (ticks_heard < now.written.size() && (ticks_heard == 0 ? 0 : now.written[ticks_heard - 1]) <= heard)
            ++ticks_heard;
        EXPECT_EQ(late.drawn[k], now.drawn[ticks_heard - 1]) << "poll " << k << ", heard " << heard;
        if (late.drawn[k] != now.drawn[ticks_heard - 1]) break;
        behind += late.drawn[k] < now.drawn[k];
    }
    return behind;
}

TEST(ConPlayHeard, TheDisplayDrawsEachTickOnceItsSoundIsHeard) {
    // Without a lag every tick is drawn as soon as it is written: poll j
    // (after tick j, ticks of 88 frames) has drawn ticks 0..j.
    const LagRun now = lag_run(0);
    EXPECT_EQ(now.waits, 0) << "nothing left to hear after the last tick";
    ASSERT_GT(now.trace.written.size(), 20000u);
    for (int64_t lag : {S / 2, S / 2 + 44, 3 * S}) {
        SCOPED_TRACE(lag);
        const LagRun late = lag_run(static_cast<uint64_t>(lag));
        EXPECT_EQ(late.calls, now.calls) << "the same drawing calls in the same order";
        EXPECT_TRUE(same_screen(late.screen, now.screen)) << "the same final screen";
        EXPECT_GT(late.waits, 0) << "the queued sound plays out with the display following it";
        EXPECT_LE(late.waits, static_cast<int>(lag / (S / 50)) + 1);
        ASSERT_EQ(late.trace.written.size(), now.trace.written.size()) << "the same ticks written";
        EXPECT_GT(expect_drawn_as_heard(late.trace, now.trace, lag), 10000) << "the lag holds the drawing back";
    }
}

TEST(ConPlayHeard, VoiceZerosSecondNoteLightsWhenItIsHeard) {
    // Voice 0's second note (43, from tick 500 on) lights its cell, column
    // 2 * (43 / 2 - 17) = 8, in a tick that starts at frame lit - 88 when
    // lit is the first poll that shows it without a lag; with a lag, at the
    // first poll that hears that frame.
    static int64_t lit;
    const auto first_lit = [](int64_t lag) {
        fake_reset(1);
        g_fake_audio.queued = static_cast<uint64_t>(lag);
        lit = -1;
        g_fake_console.on_poll = [] {
            if (lit < 0 && g_fake_console.cells[0][8].attr > 15) lit = static_cast<int64_t>(g_fake_audio.frames.size());
        };
        g_fake_console.keys = script({{1200, 'q'}});
        PlayCase c;
        EXPECT_EQ(c.run(seek_song()), CON_PLAY_QUIT);
        return lit;
    };
    const int64_t now = first_lit(0);
    ASSERT_GT(now, 500 * 88) << "not with the first note";
    const int64_t start = now - 88;
    const int64_t lag = S / 2;
    const int64_t late = first_lit(lag);
    EXPECT_GE(late - lag, start) << "not before its first frame is heard";
    EXPECT_LT(late - 88 - lag, start) << "at the first poll that hears it";
}

TEST(ConPlayHeard, ASeekDropsThePendingUpdatesAndRedrawsFromTheVoices) {
    // Home after 2000 ticks, with 0.5 s not heard: the updates of the ticks
    // not heard are never drawn; after the seek the drawing is that of a play
    // without a lag that took Home at the same tick.
    const LagRun now = lag_run(0, script({{2000, CON_KEY_HOME}}));
    const LagRun late = lag_run(static_cast<uint64_t>(S / 2), script({{2000, CON_KEY_HOME}}));
    const size_t after_now = now.calls.size() - now.trace.drawn[2000];
    ASSERT_GT(after_now, 0u);
    EXPECT_LT(late.trace.drawn[2000], now.trace.drawn[2000]) << "ticks not heard yet at the seek";
    ASSERT_EQ(late.calls.size(), late.trace.drawn[2000] + after_now) << "nothing pending drawn after the seek";
    EXPECT_TRUE(std::equal(late.calls.end() - static_cast<std::ptrdiff_t>(after_now), late.calls.end(),
                           now.calls.end() - static_cast<std::ptrdiff_t>(after_now)))
        << "the redraw from the voices and the play from the start";
    EXPECT_TRUE(same_screen(late.screen, now.screen));
}

TEST(ConPlayHeard, APauseShowsWhatWasHeardAndDrawsNothingMore) {
    // Space at tick 3000 with 0.5 s not heard, 20 waits, Space, q 100 ticks
    // later. The sound stands still while paused (the lag stays): every poll,
    // the one after the resume too, shows what is heard, nothing ahead.
    const LagRun now = lag_run(0);
    fake_reset(1);
    const int64_t lag = S / 2;
    g_fake_audio.queued = static_cast<uint64_t>(lag);
    g_fake_console.keys = script({{3000, ' '}, {20, ' '}, {100, 'q'}});
    trace_reset();
    PlayCase c;
    EXPECT_EQ(c.run(seek_song()), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_console.waits, 21);
    ASSERT_EQ(g_trace.written.size(), 3001u + 101u);
    EXPECT_GT(expect_drawn_as_heard(g_trace, now.trace, lag), 3000);
    // q lets the sound play out as the output closes; then the display shows
    // its end, as a play without a lag leaves it.
    FakeCell late[FAKE_ROWS][FAKE_COLUMNS];
    std::memcpy(late, g_fake_console.cells, sizeof late);
    const LagRun quit_now = lag_run(0, script({{3000, ' '}, {20, ' '}, {100, 'q'}}), CON_PLAY_QUIT);
    EXPECT_TRUE(same_screen(late, quit_now.screen)) << "the end drawn after the output closed";
}

TEST(ConPlayHeard, ASeekIntoTheTickAtHandShowsThatTickAtOnce) {
    // 5 s and half a tick not heard (a long --buffer): Right at tick 8000
    // lands in the middle of the tick just written, which the display then
    // shows whole, with every tick before it, as a play without a lag does.
    const LagRun now = lag_run(0);
    const LagRun late = lag_run(static_cast<uint64_t>(5 * S + 44), script({{8000, CON_KEY_RIGHT}}));
    ASSERT_GT(late.trace.drawn.size(), 8001u);
    EXPECT_LT(late.trace.drawn[8000], now.trace.drawn[8000]) << "5 s behind before the seek";
    EXPECT_EQ(late.trace.written[8001], 8001 * 88 + 44) << "the tick's second half, then on";
    EXPECT_EQ(late.trace.drawn[8001], now.trace.drawn[8000]);
}

namespace {

// An unbroken play of the song with the voices of mask muted from its start.
std::vector<ConFrame> unbroken_muted(const SongBuilder& s, uint32_t mask) {
    fake_reset(0);
    PlayCase c;
    EXPECT_EQ(c.s.open(s.bytes, c.d), VMUS_OK);
    vmus_set_muted_voices(c.s.song, mask);
    EXPECT_EQ(con_play(c.s.song, c.d, c.a, {-1, 1, 1, nullptr}), CON_PLAY_ENDED);
    return g_fake_audio.frames;
}

// The frame heard at poll number poll (0-based) of a play that has not been
// flushed before it, with queued frames still queued.
int64_t heard_at_poll(size_t poll, uint64_t queued) {
    const int64_t written = g_fake_console.keys_at_frame[poll];
    return written > static_cast<int64_t>(queued) ? written - static_cast<int64_t>(queued) : 0;
}

}  // namespace

TEST(ConPlayVoices, AMaskKeyIsHeardAtOnceFromTheTimeHeard) {
    // Every case's keys come at polls 300, 301, ...; with 0.25 s queued, the
    // queue is dropped at the first key that changes the mask and the play
    // goes on from the frame heard then. The fake hears nothing meanwhile, so
    // each key after it goes back to that same frame: after the last key the
    // frames are an unbroken play's with the final mask from there.
    const SongBuilder song = seek_song();
    const uint64_t queued = static_cast<uint64_t>(S / 4);
    struct Case { const char* name; std::vector<int> keys; uint32_t mask; int flushes; };
    const Case cases[] = {
        {"1 mutes voice 0", {'1'}, 0x1, 1},
        {"1 twice unmutes it again", {'1', '1'}, 0x0, 2},
        {"2 then s: voice 1 alone", {'2', 's'}, 0x1, 2},
        {"s on the soloed voice unmutes all", {'2', 's', 's'}, 0x0, 3},
        {"s before any voice key solos voice 0", {'s'}, 0x2, 1},
        {"u unmutes all", {'1', '2', 'u'}, 0x0, 3},
        {"u with nothing muted does nothing", {'u'}, 0x0, 0},
        {"3: the song has no voice 2", {'3', '=', '0'}, 0x0, 0},
    };
    std::vector<ConFrame> muted[4];
    for (uint32_t m = 0; m < 4; ++m) muted[m] = unbroken_muted(song, m);
    ASSERT_NE(std::memcmp(muted[0].data(), muted[1].data(), 40 * S * sizeof(ConFrame)), 0) << "muting is heard";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset(0);
        g_fake_audio.queued = queued;
        for (int i = 0; i < 300; ++i) g_fake_console.keys.push_back(CON_KEY_NONE);
        for (int key : k.keys) g_fake_console.keys.push_back(key);
        PlayCase c;
        EXPECT_EQ(c.run(song), CON_PLAY_ENDED);
        EXPECT_EQ(g_fake_audio.flushes, k.flushes) << "each change drops the queued sound";
        EXPECT_EQ(vmus_muted_voices(c.s.song), k.mask);
        const size_t first = static_cast<size_t>(g_fake_console.keys_at_frame[300]);
        ASSERT_TRUE(same_frames(g_fake_audio.frames, 0, muted[0], 0, first)) << "before the first key";
        const size_t at = static_cast<size_t>(g_fake_console.keys_at_frame[300 + k.keys.size() - 1]);
        const int64_t heard = k.flushes ? heard_at_poll(300, queued) : static_cast<int64_t>(at);
        const size_t rest = g_fake_audio.frames.size() - at;
        EXPECT_EQ(heard + static_cast<int64_t>(rest), static_cast<int64_t>(muted[k.mask].size()));
        EXPECT_TRUE(same_frames(g_fake_audio.frames, at, muted[k.mask], heard, rest))
            << "from the time heard on, the frames of a play muted so from its start";
    }
}

TEST(ConPlayVoices, WhilePausedAMaskKeyKeepsThePause) {
    const SongBuilder song = seek_song();
    const std::vector<ConFrame> voice1 = unbroken_muted(song, 0x1);
    fake_reset(0);
    g_fake_console.keys = script({{400, 'p'}, {2, '1'}, {2, 'p'}});
    PlayCase c;
    EXPECT_EQ(c.run(song), CON_PLAY_ENDED);
    EXPECT_EQ(g_fake_audio.pauses, 1) << "p pauses as Space does";
    EXPECT_EQ(g_fake_audio.resumes, 1);
    EXPECT_EQ(g_fake_audio.writes_while_paused, 0);
    EXPECT_EQ(g_fake_audio.flushes, 1);
    const size_t at = static_cast<size_t>(g_fake_console.keys_at_frame[400]);
    const size_t rest = g_fake_audio.frames.size() - at;
    EXPECT_TRUE(same_frames(g_fake_audio.frames, at, voice1, static_cast<int64_t>(at), rest));
}

TEST(ConPlayVoices, AMutedVoiceIsDrawnDimAndTheLabelsSayIt) {
    // A screen of 100 columns: labels from column 81 on each voice's first
    // row; 80 columns: none, and nothing drawn beyond them.
    const SongBuilder song = seek_song();
    for (int columns : {100, 80}) {
        SCOPED_TRACE(columns);
        fake_reset(30);
        g_fake_console.columns = columns;
        g_fake_console.keys = script({{20, '2'}, {5, 'q'}});
        static std::string label[2];
        static vmus_voice_state state[2];
        static int bar[2], level1;
        static PlayCase* c;
        PlayCase play;
        c = &play;
        g_fake_console.on_poll = [] {
            if (g_fake_console.keys.size() != 1) return;  // before q: voice 1 muted
            for (int v = 0; v < 2; ++v) {
                const int row = CON_VOICE_ROWS[v];
                label[v].clear();
                for (int x = CON_LABEL_COLUMN; x < CON_LABEL_COLUMN + CON_LABEL_COLUMNS; ++x)
                    label[v] += static_cast<char>(g_fake_console.cells[row][x].ch);
                bar[v] = g_fake_console.cells[row + v][79].attr;
                vmus_voice_state_init(&state[v]);
                vmus_voice(c->d.song, v, &state[v]);
            }
            level1 = g_fake_console.cells[CON_VOICE_ROWS[1]][2 * c->d.column[1]].attr;
        };
        EXPECT_EQ(play.run(song), CON_PLAY_QUIT);
        EXPECT_EQ(bar[0], CON_ATTR_BAR);
        EXPECT_EQ(bar[1], CON_ATTR_BAR_MUTED) << "voice 1's bar dark grey";
        EXPECT_EQ(level1, state[1].volume ? CON_ATTR_LEVEL_MUTED : 0) << "its level cell dark grey";
        if (columns == 100) {
            // Each voice at its first note: voice 0's 40 is F2, voice 1's 150
            // C7. Voice 1 is muted, which leaves voice 0 alone (S).
            const char* notes[2] = {"F2  ", "C7  "};
            const char flags[2] = {'S', 'M'};
            for (int v = 0; v < 2; ++v) {
                char want[32];
                std::snprintf(want, sizeof want, "%2d P%d %c %s %2d %c ", v, state[v].chip, 'A' + state[v].channel,
                              notes[v], state[v].volume, flags[v]);
                EXPECT_EQ(label[v], want);
            }
            EXPECT_GT(state[0].volume, 0) << "a volume that moves";
        } else {
            EXPECT_EQ(label[0], std::string(CON_LABEL_COLUMNS, '\0')) << "no labels on 80 columns";
            for (const FakeCall& call : g_fake_console.log) EXPECT_LE(call.column + call.count, 80);
        }
    }
}

TEST(ConPlayKeys, KeysThatGoToAnotherSong) {
    // n and b (Backspace too) at once: the queued sound dropped; q and
    // Escape let it play out.
    const SongBuilder song = seek_song();
    struct Case { int key; ConPlayEnd end; int flushes; };
    const Case cases[] = {
        {'n', CON_PLAY_NEXT, 1}, {'b', CON_PLAY_PREVIOUS, 1}, {CON_KEY_BACKSPACE, CON_PLAY_PREVIOUS, 1},
        {'q', CON_PLAY_QUIT, 0}, {CON_KEY_ESCAPE, CON_PLAY_QUIT, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        fake_reset(0);
        g_fake_audio.queued = static_cast<uint64_t>(S / 2);
        g_fake_console.keys = script({{50, k.key}});
        PlayCase c;
        EXPECT_EQ(c.run(song), k.end);
        EXPECT_EQ(g_fake_audio.flushes, k.flushes);
        EXPECT_EQ(g_fake_audio.closes, 1);
    }
}

TEST(ConPlayKeys, EndGoesToTenSecondsBeforeTheEnd) {
    const SongBuilder song = seek_song();
    const std::vector<ConFrame> whole = unbroken(song);
    const int64_t length = static_cast<int64_t>(whole.size());
    struct Case { const char* name; std::deque<int> keys; int flushes; int64_t from; };
    const Case cases[] = {
        {"End from the start", script({{10, CON_KEY_END}}), 1, length - 10 * S},
        {"End again in the last 10 s does nothing", script({{10, CON_KEY_END}, {10, CON_KEY_END}}), 1,
         length - 10 * S},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset(0);
        g_fake_console.keys = k.keys;
        PlayCase c;
        EXPECT_EQ(c.run(song), CON_PLAY_ENDED);
        EXPECT_EQ(g_fake_audio.flushes, k.flushes);
        const size_t at = static_cast<size_t>(g_fake_console.keys_at_frame[10]);
        const size_t rest = g_fake_audio.frames.size() - at;
        EXPECT_EQ(k.from + static_cast<int64_t>(rest), length);
        EXPECT_TRUE(same_frames(g_fake_audio.frames, at, whole, k.from, rest));
    }
    // A song that does not end: End does nothing.
    SongBuilder endless(1);
    endless.voice(0).note(60, 100).stop().title("ENDLESS");  // rests for ever
    fake_reset(0);
    g_fake_console.keys = script({{10, CON_KEY_END}, {10, 'q'}});
    PlayCase c;
    EXPECT_EQ(c.run(endless), CON_PLAY_QUIT);
    EXPECT_EQ(g_fake_audio.flushes, 0);
}

TEST(ConPlayKeys, QuestionMarkShowsEveryKeyUntilTheNextKey) {
    const SongBuilder song = seek_song();
    fake_reset(30);
    // ? at poll 10; q at 20 only takes the table away; 1 at 30 mutes voice 0
    // as usual; q at 40 stops.
    g_fake_console.keys = script({{10, '?'}, {9, 'q'}, {9, '1'}, {9, 'q'}});
    static std::vector<std::string> shown;
    static std::string after;
    shown.clear();
    after.clear();
    g_fake_console.on_poll = [] {
        auto row = [](int r) {
            std::string t;
            for (int x = 0; x < 80; ++x) t += static_cast<char>(g_fake_console.cells[r][x].ch);
            return t;
        };
        if (g_fake_console.polls == 15)
            for (int r = 0; r < 13; ++r) shown.push_back(row(r));
        if (g_fake_console.polls == 25) after = row(0);
    };
    PlayCase c;
    EXPECT_EQ(c.run(song), CON_PLAY_QUIT);
    ASSERT_EQ(shown.size(), 13u);
    EXPECT_NE(shown[0].find("Keys (voices of this song: 0-1"), std::string::npos) << shown[0];
    std::string all;
    for (const std::string& r : shown) all += r + "\n";
    for (const char* want : {"Space, p", "Home, End", "b, Backspace", "1-9, 0, -, =", "s ", "u ", "? "})
        EXPECT_NE(all.find(want), std::string::npos) << want << " in\n" << all;
    EXPECT_EQ(after, std::string(80, static_cast<char>(CON_CHAR_LOWER_HALF))) << "voice 0's strip again";
    EXPECT_EQ(vmus_muted_voices(c.s.song), 0x1u) << "the key after the table does what it does";
    EXPECT_EQ(g_fake_audio.flushes, 1);
}
