// SPDX-License-Identifier: MIT
// Display cases shared by every cell layer under test. The including file
// defines the harness:
//   void harness_begin(int attach);        // a fresh console (attach 0: none)
//   HarnessCell harness_cell(int column, int row);  // after the drawing so far
//   bool harness_untouched(const HarnessCell& c);   // nothing drew this cell
// HarnessCell has ch (code page 437 byte) and attr (-1: never coloured).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "console/con_display.h"
#include "tests/con_song.h"
#include "tests/test_util.h"

struct DisplayCase {
    ConSong s;
    ConDisplay d = {};
    void start(const SongBuilder& b, int attach = 1) {
        harness_begin(attach);
        EXPECT_EQ(s.open(b.bytes, d), VMUS_OK);
        con_display_init(d);
    }
};

static SongBuilder song_of(int voices, const char* title = "LINE ZERO") {
    SongBuilder s(voices);
    for (int v = 0; v < voices; ++v) {
        s.voice(v);
        if (v == voices - 1)
            s.note(60, 10).done();
        else
            s.note(60, 10).stop();
    }
    s.title(title, "LINE ONE", "", "LINE THREE");
    return s;
}

TEST(DISPLAY_SUITE, FiveVoicesDrawRowsZeroToSixAndTheTitle) {
    DisplayCase c;
    c.start(song_of(5));
    struct Row { int row; int ch; int attr; };
    const Row rows[] = {{0, 220, 1}, {1, 223, 0}, {2, 223, 1}, {3, 220, 1}, {4, 223, 0}, {5, 223, 1}, {6, 220, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.row);
        for (int x = 0; x < 80; ++x) {
            const HarnessCell cell = harness_cell(x, r.row);
            EXPECT_EQ(cell.ch, r.ch) << "column " << x;
            // Bar rows carry the yellow marker at column 34 (display base 17).
            const bool bar = r.attr == 1;
            EXPECT_EQ(cell.attr, bar && x == 34 ? 14 : r.attr) << "column " << x;
        }
    }
    for (int row = 7; row < 20; ++row)
        for (int x = 0; x < 80; ++x) EXPECT_TRUE(harness_untouched(harness_cell(x, row))) << x << "," << row;
    const char* lines[4] = {"LINE ZERO", "LINE ONE", "", "LINE THREE"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        for (int x = 0; x < 40; ++x) {
            const char want = x < static_cast<int>(std::strlen(lines[i])) ? lines[i][x] : ' ';
            EXPECT_EQ(harness_cell(x, 20 + i).ch, static_cast<uint8_t>(want)) << x;
            EXPECT_EQ(harness_cell(x, 20 + i).attr, -1) << "the title keeps its cells' colours";
        }
        EXPECT_TRUE(harness_untouched(harness_cell(40, 20 + i)));
    }
}

TEST(DISPLAY_SUITE, TitleControlBytesAreCellsNotCodes) {
    // Title bytes 27 (Escape) and 127 survive the title decoding and must
    // land in their cells as characters.
    DisplayCase c;
    c.start(song_of(1, "\x1b[2J\x7f"));
    EXPECT_EQ(harness_cell(0, 20).ch, 27);
    EXPECT_EQ(harness_cell(1, 20).ch, '[');
    EXPECT_EQ(harness_cell(2, 20).ch, '2');
    EXPECT_EQ(harness_cell(3, 20).ch, 'J');
    EXPECT_EQ(harness_cell(4, 20).ch, 127);
    EXPECT_EQ(harness_cell(0, 0).ch, 220) << "the strips are intact";
}

TEST(DISPLAY_SUITE, LevelCellsTakeTheVolumeAsBackground) {
    struct Case { const char* name; int voice; int note; int volume; int column; int row; int attr; };
    const Case cases[] = {
        {"even voice on the marker column", 0, 68, 9, 34, 0, 9 * 16 + 14},
        {"even voice off the marker", 2, 70, 5, 36, 3, 5 * 16 + 1},
        {"odd voice", 1, 70, 12, 36, 1, 12 * 16},
        {"odd voice at level 0 is all black", 3, 80, 0, 46, 4, 0},
        {"loudest even voice", 4, 34, 15, 0, 6, 15 * 16 + 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DisplayCase c;
        c.start(song_of(5));
        con_draw_note(c.d, k.voice, k.note, k.volume);
        con_display_flush(c.d);
        EXPECT_EQ(c.d.base[k.voice], 17);
        EXPECT_EQ(harness_cell(k.column, k.row).attr, k.attr);
        EXPECT_EQ(harness_cell(k.column, k.row).ch, k.voice & 1 ? 223 : 220);
    }
}

TEST(DISPLAY_SUITE, LevelBeforeTheFirstNotePaintsColumnZero) {
    DisplayCase c;
    c.start(song_of(2));
    con_draw_level(c.d, 0, 7);
    con_draw_level(c.d, 1, 3);
    con_display_flush(c.d);
    EXPECT_EQ(harness_cell(0, 0).attr, 7 * 16 + 1);
    EXPECT_EQ(harness_cell(0, 1).attr, 3 * 16);
    EXPECT_EQ(harness_cell(2, 0).attr, 1);
}

TEST(DISPLAY_SUITE, NoteMovesTheLevelCellAndClearsTheOldOne) {
    DisplayCase c;
    c.start(song_of(1));
    con_draw_note(c.d, 0, 50, 6);  // note column 25, window position 8
    con_draw_note(c.d, 0, 60, 4);  // position 13
    con_display_flush(c.d);
    EXPECT_EQ(harness_cell(16, 0).attr, 1) << "old cell back to the bar's blue";
    EXPECT_EQ(harness_cell(26, 0).attr, 4 * 16 + 1);
    EXPECT_EQ(c.d.column[0], 13);
}

TEST(DISPLAY_SUITE, WindowScrollsByTwelveColumnsAndMovesTheMarker) {
    struct Case { const char* name; int voice; int note; int base; int column; int marker; int cleared[2]; };
    const Case cases[] = {
        // Note column 10 below base 17: one step down, marker 34 -> 10.
        {"one step down", 0, 20, 5, 5, 10, {34, -1}},
        // Note column 95: four steps up to base 65; the marker leaves the line.
        {"four steps up", 0, 191, 65, 30, -1, {34, 58}},
        // Note column 60: 43 above base 17, one step up to base 29.
        {"odd voice one step up", 1, 120, 29, 31, 58, {34, -1}},
        // Note column 0: two steps down to base -7, marker off the line.
        {"two steps down", 2, 0, -7, 7, -1, {34, 10}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        DisplayCase c;
        c.start(song_of(3));
        // Volume 0: a level cell on the marker column keeps the marker's yellow.
        con_draw_note(c.d, k.voice, k.note, 0);
        con_display_flush(c.d);
        EXPECT_EQ(c.d.base[k.voice], k.base);
        EXPECT_EQ(c.d.column[k.voice], k.column);
        const int bar_row = CON_VOICE_ROWS[k.voice] + (k.voice & 1);
        if (k.marker >= 0) {
            EXPECT_EQ(harness_cell(k.marker, bar_row).attr, 14);
        }
        for (int x : k.cleared) {
            if (x >= 0) {
                EXPECT_EQ(harness_cell(x, bar_row).attr, 1) << x;
            }
        }
        int markers = 0;
        for (int x = 0; x < 80; ++x) markers += harness_cell(x, bar_row).attr == 14;
        EXPECT_EQ(markers, k.marker >= 0 ? 1 : 0);
    }
}

TEST(DISPLAY_SUITE, WithoutAConsoleNothingIsDrawnButTheWindowMoves) {
    DisplayCase c;
    c.start(song_of(1), 0);
    con_draw_note(c.d, 0, 20, 0);
    con_draw_level(c.d, 0, 9);
    con_display_flush(c.d);
    EXPECT_EQ(c.d.base[0], 5);
    EXPECT_EQ(c.d.column[0], 5);
    for (int row = 0; row < 25; ++row)
        for (int x = 0; x < 80; ++x) ASSERT_TRUE(harness_untouched(harness_cell(x, row))) << x << "," << row;
    EXPECT_EQ(vmus_title_bytes(c.s.song, 0)[0], 'L') << "the title is still there";
}

TEST(DISPLAY_SUITE, TheLibrarysEventsDriveTheDisplay) {
    // Voice 0 plays note 68 (note column 34) with a fast attack; after a few
    // ticks its level cell, on the marker column, shows the volume reached.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000).note(68, 20).done().title("HOOKS");
    DisplayCase c;
    c.start(s);
    for (int i = 0; i < 3; ++i) c.s.tick();
    con_display_flush(c.d);
    const vmus_voice_state v = c.s.voice(0);
    EXPECT_EQ(c.d.column[0], 17);
    ASSERT_GT(v.volume, 0);
    EXPECT_EQ(harness_cell(34, 0).attr, v.volume * 16 + 14);
}

TEST(DISPLAY_SUITE, ANoteLightsItsCellWithTheVolumeAfterIt) {
    // A loud note, then a NOTE in the song's last tick (duration 0, the end
    // command right after it): no envelope step follows, so nothing but the
    // NOTE itself sets the new cell. The NOTE leaves the voice at volume 0.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000).note(68, 5).note(80, 0).done().title("LAST");
    DisplayCase c;
    c.start(s);
    int ticks = 0;
    int loud = 0;
    while (vmus_ended(c.s.song) == VMUS_END_NOT_YET && ticks < 100) {
        c.s.tick();
        ++ticks;
        if (c.s.voice(0).volume > loud) loud = c.s.voice(0).volume;
    }
    con_display_flush(c.d);
    ASSERT_GT(loud, 0) << "the first note was heard";
    const vmus_voice_state v = c.s.voice(0);
    EXPECT_EQ(v.note, 80);
    EXPECT_EQ(v.volume, 0);
    EXPECT_EQ(c.d.column[0], 23);
    EXPECT_EQ(harness_cell(46, 0).attr, 0 * 16 + 1) << "the new cell is dark, as the voice is silent";
    EXPECT_EQ(harness_cell(34, 0).attr, 14) << "the old cell is cleared, the marker stays";
}
