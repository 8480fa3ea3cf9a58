// SPDX-License-Identifier: MIT
// Time ranges in output frames and the fade-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/con_range.h"

namespace {

// Converts a request expected to succeed, printing the message from con_range_make if the status
// differs. The check is EXPECT and not ASSERT because a fatal gtest assertion can't be used in a
// function that returns a value; r is therefore returned after a mismatch too.
ConRange make(int64_t start_ms, int64_t end_ms, int64_t fade_ms, int64_t length_frames, int expect_status = 0) {
    ConRange r;
    char error[128];
    EXPECT_EQ(con_range_make(ConRangeRequest{start_ms, end_ms, fade_ms}, length_frames, r, error, sizeof error),
              expect_status)
        << error;
    return r;
}

}  // namespace

TEST(ConRange, RequestsInFrames) {
    // Request fields are in milliseconds, length and the expected fields in output frames at 44100
    // Hz. An end of -1 means no end was asked for, a length of -1 a song that does not end.
    // Conversion drops the fraction: 3 ms is 132.3 frames, so 132, and 22 ms is 970.2, so 970,
    // still the last frame of a 971-frame song. A fade is not cut to the range: 5000 ms stays
    // 220500 frames on a range of 44100.
    struct Case { const char* name; int64_t start_ms, end_ms, fade_ms, length; int64_t start, end, fade; };
    const Case cases[] = {
        {"nothing asked: the whole song", 0, -1, 0, 1000, 0, 1000, 0},
        {"nothing asked, a song that does not end", 0, -1, 0, -1, 0, -1, 0},
        {"ms truncate to frames", 1, 3, 0, 100000, 44, 132, 0},
        {"a whole range", 1000, 2000, 500, 441000, 44100, 88200, 22050},
        {"an end past the song's end stops at the end", 0, 60000, 0, 1000, 0, 1000, 0},
        {"a start just before the end keeps the last frame", 22, -1, 0, 971, 970, 971, 0},
        {"a start on a song that does not end", 60000, -1, 0, -1, 2646000, -1, 0},
        {"the fade counts back from the song's end", 0, -1, 1000, 441000, 0, 441000, 44100},
        {"--end gives a song that does not end its length", 0, 10000, 2000, -1, 0, 441000, 88200},
        {"a fade longer than the range", 1000, 2000, 5000, -1, 44100, 88200, 220500},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const ConRange r = make(k.start_ms, k.end_ms, k.fade_ms, k.length);
        EXPECT_EQ(r.start, k.start);
        EXPECT_EQ(r.end, k.end);
        EXPECT_EQ(r.fade, k.fade);
    }
}

TEST(ConRange, RequestsThatCannotBeMet) {
    // A start must lie before the song's end after conversion to frames. 22 ms becomes frame 970,
    // which a 970-frame song does not have, so it is refused. The message gives the song's end
    // truncated to milliseconds: 970 / 44.1 is 21.995, shown as 00:00.021.
    struct Case { const char* name; ConRangeRequest q; int64_t length; const char* error; };
    const Case cases[] = {
        {"a start past a 49 s song's end", {60000, -1, 0}, 2161930,
         "--start 01:00.000 is not before the song's end at 00:49.023: nothing to play"},
        {"a start on the last frame's end, with an end and a fade", {22, 5000, 1000}, 970,
         "--start 00:00.022 is not before the song's end at 00:00.021: nothing to play"},
        {"any start on a song of no frames", {1, -1, 0}, 0,
         "--start 00:00.001 is not before the song's end at 00:00.000: nothing to play"},
        {"a fade on a song that does not end", {0, -1, 3000}, -1, "the song does not end: --fade needs --end"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ConRange r;
        char error[128];
        EXPECT_EQ(con_range_make(k.q, k.length, r, error, sizeof error), 1);
        EXPECT_STREQ(error, k.error);
    }
}

TEST(ConRange, ParsesTimesAndSeconds) {
    // Each text goes to both parsers; the expected milliseconds count only where the status is 0.
    // Minutes are accepted by the time parser alone, and with them the seconds must stay below 60,
    // while plain 75 is fine. The largest minute form here is 9999999 * 60 + 59.999 s =
    // 599999999999 ms.
    struct Case { const char* text; int time_status; int64_t time_ms; int seconds_status; int64_t seconds_ms; };
    const Case cases[] = {
        {"0", 0, 0, 0, 0},
        {"75", 0, 75000, 0, 75000},
        {"1:15", 0, 75000, 1, 0},
        {"01:15.5", 0, 75500, 1, 0},
        {"120:00.007", 0, 7200007, 1, 0},
        {"2.25", 0, 2250, 0, 2250},
        {"1:60", 1, 0, 1, 0},
        {"1:", 1, 0, 1, 0},
        {"1::2", 1, 0, 1, 0},
        {"1:02:03", 1, 0, 1, 0},
        {".5", 1, 0, 1, 0},
        {"5.", 1, 0, 1, 0},
        {" 5", 1, 0, 1, 0},
        {"5 ", 1, 0, 1, 0},
        {"999999999", 0, 999999999000, 0, 999999999000},
        {"1000000000", 1, 0, 1, 0},
        {"9999999:59.999", 0, 599999999999, 1, 0},
        {"10000000:00", 1, 0, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // -7 is a marker that no case expects as a result, so a refused text that still wrote to
        // ms would show up.
        int64_t ms = -7;
        EXPECT_EQ(con_range_parse_time(k.text, &ms), k.time_status);
        EXPECT_EQ(ms, k.time_status == 0 ? k.time_ms : -7);
        // Set again, or the second parser could pass on the value left by the first.
        ms = -7;
        EXPECT_EQ(con_range_parse_seconds(k.text, &ms), k.seconds_status);
        EXPECT_EQ(ms, k.seconds_status == 0 ? k.seconds_ms : -7);
    }
}

TEST(ConRange, FadeIsLinearToSilenceAndTouchesNothingBefore) {
    // 20 frames of full scale at output frames 100..119; the range ends at 116
    // with a fade of 8 frames: frames 108..115 fade, 116.. are the caller's.
    const ConRange r{0, 116, 8};
    std::vector<ConFrame> frames(20, ConFrame{32767, -32768});
    // The third argument is the output frame number of the buffer's first frame, so index 8 is
    // frame 108, where the fade begins (116 - 8).
    con_range_fade(frames.data(), 20, 100, r);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const int64_t f = 100 + i;
        if (f < 108 || f >= 116) {
            EXPECT_EQ(frames[static_cast<size_t>(i)].left, 32767);
            EXPECT_EQ(frames[static_cast<size_t>(i)].right, -32768);
        } else {
            const int64_t k = 115 - f;  // 7 for the fade's first frame down to 0 for the last
            // The product is 64-bit and the division truncates toward zero: at k = 7 the left
            // sample is 229369 / 8 = 28671 and the right exactly -28672.
            EXPECT_EQ(frames[static_cast<size_t>(i)].left, 32767 * k / 8);
            EXPECT_EQ(frames[static_cast<size_t>(i)].right, -32768 * k / 8);
        }
    }
    EXPECT_EQ(frames[15].left, 0) << "the fade's last frame is silent";
    EXPECT_EQ(frames[15].right, 0);
    EXPECT_EQ(frames[8].left, 32767 * 7 / 8) << "the fade's first frame is already lower";

    // The same fade applied in pieces of any split gives the same frames.
    std::vector<ConFrame> split(20, ConFrame{32767, -32768});
    // Pieces of 3 start at indexes 0, 3, ... 18, the last holding 2 frames. The fade starts on the
    // last frame of the piece at 6 and ends on the first of the piece at 15, so the level must
    // follow from the absolute frame number, not the position in the buffer.
    for (int at = 0; at < 20; at += 3) con_range_fade(split.data() + at, std::min(3, 20 - at), 100 + at, r);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(split[static_cast<size_t>(i)].left, frames[static_cast<size_t>(i)].left) << i;
        EXPECT_EQ(split[static_cast<size_t>(i)].right, frames[static_cast<size_t>(i)].right) << i;
    }

    // No fade, or no end: nothing changes.
    for (const ConRange& none : {ConRange{0, 116, 0}, ConRange{0, -1, 0}}) {
        std::vector<ConFrame> same(20, ConFrame{1234, -1234});
        // Both ranges have a fade of 0, which could not serve as the divisor of the scaling.
        con_range_fade(same.data(), 20, 100, none);
        for (const ConFrame& s : same) EXPECT_TRUE(s.left == 1234 && s.right == -1234);
    }
}
