// SPDX-License-Identifier: MIT
// What every audio sink shares: the queue length asked for and the notice
// for an output that ran dry, alone and at the end of a play.
#include <gtest/gtest.h>

#include <string>

#include "console/con_audio.h"
#include "console/con_play.h"
#include "tests/con_fakes.h"
#include "tests/con_song.h"
#include "tests/test_util.h"

// Checks the buffer length and the ran-dry notice first on hand-filled ConAudio records, then
// through con_play with the fake console and audio output. The direct tests compare both the text
// and the returned length, including a notice cut short by a small buffer. The playing test feeds
// an underrun count into the fake output and reads the notice back from stderr.
TEST(ConAudio, BufferLengthAskedFor) {
    struct Case { int buffer_ms; int want; };
    // Zero and negative lengths both mean the default, so -5 is not raised to the minimum. Other
    // lengths are held within the limits, both ends included.
    const Case cases[] = {
        {0, CON_AUDIO_BUFFER_MS},
        {-5, CON_AUDIO_BUFFER_MS},
        {50, 50},
        {CON_AUDIO_BUFFER_MS_MIN, CON_AUDIO_BUFFER_MS_MIN},
        {CON_AUDIO_BUFFER_MS_MIN - 1, CON_AUDIO_BUFFER_MS_MIN},
        {CON_AUDIO_BUFFER_MS_MAX, CON_AUDIO_BUFFER_MS_MAX},
        {CON_AUDIO_BUFFER_MS_MAX + 1, CON_AUDIO_BUFFER_MS_MAX},
    };
    for (const Case& k : cases) {
        ConAudio a = {};
        a.buffer_ms = k.buffer_ms;
        EXPECT_EQ(con_audio_buffer_ms(a), k.want) << k.buffer_ms;
    }
}

TEST(ConAudio, DryRunNotice) {
    struct Case { int underruns; int buffer_ms; const char* want; };
    // The expected hint doubles the buffer and rounds up to a whole hundred: 333 gives 666, then
    // 700. It stops at 10000, so 6000 does not suggest 12000, and a buffer already at the maximum
    // gets no hint.
    const Case cases[] = {
        {0, 0, ""},
        {1, 0, "vmusplay: the audio output ran dry 1 time (the machine was busy); try --buffer 800\n"},
        {2, 0, "vmusplay: the audio output ran dry 2 times (the machine was busy); try --buffer 800\n"},
        {5, 50, "vmusplay: the audio output ran dry 5 times (the machine was busy); try --buffer 100\n"},
        {3, 333, "vmusplay: the audio output ran dry 3 times (the machine was busy); try --buffer 700\n"},
        {1, 6000, "vmusplay: the audio output ran dry 1 time (the machine was busy); try --buffer 10000\n"},
        {4, CON_AUDIO_BUFFER_MS_MAX, "vmusplay: the audio output ran dry 4 times (the machine was busy)\n"},
    };
    for (const Case& k : cases) {
        ConAudio a = {};
        a.underruns = k.underruns;
        a.buffer_ms = k.buffer_ms;
        char text[160];
        const int n = con_audio_underrun_text(a, text, sizeof text);
        EXPECT_STREQ(text, k.want) << k.underruns << " " << k.buffer_ms;
        // The result counts the characters without the NUL, so no underruns gives 0.
        EXPECT_EQ(n, static_cast<int>(std::string(k.want).size()));
    }
    // A stop of the process from outside is said as such, after a busy machine.
    struct Stop { int underruns, stopped; const char* want; };
    // Underruns during a stop carry no buffer hint; with both kinds, each gets its own line.
    const Stop stops[] = {
        {0, 1, "vmusplay: the audio output ran dry 1 time while the player was stopped\n"},
        {0, 5, "vmusplay: the audio output ran dry 5 times while the player was stopped\n"},
        {2, 1, "vmusplay: the audio output ran dry 2 times (the machine was busy); try --buffer 800\n"
               "vmusplay: the audio output ran dry 1 time while the player was stopped\n"},
    };
    for (const Stop& k : stops) {
        ConAudio b = {};
        b.underruns = k.underruns;
        b.stopped_underruns = k.stopped;
        char text[320];
        EXPECT_EQ(con_audio_underrun_text(b, text, sizeof text), static_cast<int>(std::string(k.want).size()));
        EXPECT_STREQ(text, k.want);
    }
    // Cut to what fits, still terminated.
    ConAudio a = {};
    a.underruns = 2;
    char small[12];
    // Twelve bytes hold 11 characters and the NUL; the result is the length kept, not that of the
    // full notice.
    EXPECT_EQ(con_audio_underrun_text(a, small, sizeof small), 11);
    EXPECT_STREQ(small, "vmusplay: t");
}

TEST(ConAudio, PlaySaysOnceAfterTheDisplayThatTheOutputRanDry) {
    SongBuilder s(1);
    s.voice(0).note(60, 3).done().title("DRY");
    for (int underruns : {0, 2}) {
        SCOPED_TRACE(underruns);
        fake_reset(FAKE_ROWS);  // a console of 30 rows: the display is drawn and given back
        // Set after fake_reset so that the reset cannot overwrite it.
        g_fake_audio.underruns = underruns;
        ConDisplay d = {};
        ConAudio a = {};
        ConSong song;
        ASSERT_EQ(song.open(s.bytes, d), VMUS_OK);
        // Capture starts once the song is open, so a failed ASSERT cannot leave stderr captured.
        testing::internal::CaptureStderr();
        EXPECT_EQ(con_play(song.song, d, a, {-1, 1, 1, nullptr}), CON_PLAY_ENDED);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(g_fake_console.closed, 1);
        // Comparing the whole output also catches a repeated notice.
        EXPECT_EQ(err, underruns ? "vmusplay: the audio output ran dry 2 times (the machine was busy); try --buffer 800\n"
                           : "");
    }
}
