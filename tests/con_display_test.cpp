// SPDX-License-Identifier: MIT
// The voice display through the recording fake of the console cells.
#include <cstring>
#include <memory>

#include "tests/con_fakes.h"

// Runs the shared display cases on an in-memory grid of cells and adds cases for taking and giving
// back the console, the status line and the queue of deferred updates. Each test starts with
// DisplayCase::start, which resets the fake, loads a song, then binds and initialises the display;
// the checks then read cells and call counters from g_fake_console. That state is global, so what
// a test measures begins at its own start. The harness must be defined before the shared cases are
// included, as their tests call it.
struct HarnessCell {
    int ch;
    int attr;
};
static void harness_begin(int attach) { fake_reset(attach); }
static HarnessCell harness_cell(int column, int row) {
    const FakeCell& c = g_fake_console.cells[row][column];
    return {c.ch, c.attr};
}
// Both fields count: a title cell has a character but keeps attr -1, and a title's padding is a
// space (32), not 0.
static bool harness_untouched(const HarnessCell& c) { return c.ch == 0 && c.attr == -1; }

// Must precede the include: the shared tests take their suite name from it and so join the suite
// used below.
#define DISPLAY_SUITE ConDisplayFake
#include "tests/con_display_cases.h"

// The library's events as a play gives them: a VOLUME and a NOTE of voice
// v, in the tick whose sound starts at frame.
static void volume_event(ConDisplay& d, int64_t frame, int v, int level) {
    vmus_event ev{};
    ev.type = VMUS_EVENT_VOLUME;
    ev.voice = v;
    ev.volume = level;
    ev.frame = frame;
    con_display_event(&d, &ev);
}
static void note_event(ConDisplay& d, int64_t frame, int v, int note) {
    vmus_event ev{};
    ev.type = VMUS_EVENT_NOTE;
    ev.voice = v;
    ev.note = note;
    ev.frame = frame;
    con_display_event(&d, &ev);
}

TEST(ConDisplayFake, InitTakesTheConsoleOnceAndCloseGivesItBackBelow) {
    DisplayCase c;
    c.start(song_of(12));
    EXPECT_EQ(g_fake_console.opened, 1);
    // Rows 0..17 for twelve voices: 6 even fills of 2 calls, 6 odd of 4,
    // 12 markers, 4 title lines.
    EXPECT_EQ(g_fake_console.calls, 6 * 2 + 6 * 4 + 12 + 4);
    // Voice 11 is odd and takes two rows: 16 holds its black level cells, 17 its bar with the
    // marker.
    EXPECT_EQ(g_fake_console.cells[16][34].attr, 0);
    EXPECT_EQ(g_fake_console.cells[17][34].attr, 14);
    EXPECT_EQ(g_fake_console.cells[17][0].ch, 223);
    EXPECT_EQ(g_fake_console.cells[18][0].ch, 0);
    con_display_close(c.d);
    EXPECT_EQ(g_fake_console.closed, 1);
    EXPECT_EQ(g_fake_console.close_row, 25);
    con_display_close(c.d);
    EXPECT_EQ(g_fake_console.closed, 1) << "closing twice gives nothing back twice";
}

TEST(ConDisplayFake, StatusLineSitsBelowTheTitle) {
    DisplayCase c;
    c.start(song_of(1));
    con_display_status(c.d, "01:23 / 03:10");
    const char* want = "01:23 / 03:10";
    for (int x = 0; x < 13; ++x) EXPECT_EQ(g_fake_console.cells[24][x].ch, static_cast<uint8_t>(want[x]));
    EXPECT_EQ(g_fake_console.cells[24][13].ch, ' ') << "padded, so a shorter text clears a longer one";
    EXPECT_EQ(g_fake_console.cells[24][39].ch, ' ');
}

TEST(ConDisplayFake, AQueueKeepsTheEventsUpdatesUntilTheirFrameIsHeard) {
    static ConDisplayQueue q;
    DisplayCase c;
    c.start(song_of(1));
    con_display_defer(c.d, &q);
    // Level cell of voice 0: row 0, column 2 * its window's column (0 after load).
    const int column = 2 * c.d.column[0];
    const int calls = g_fake_console.calls;
    volume_event(c.d, 1000, 0, 9);
    volume_event(c.d, 1000, 0, 5);
    volume_event(c.d, 2000, 0, 7);
    EXPECT_EQ(con_display_pending(c.d), 3);
    EXPECT_EQ(g_fake_console.calls, calls) << "nothing drawn before it is heard";
    con_display_apply(c.d, 999);
    EXPECT_EQ(g_fake_console.calls, calls);
    con_display_apply(c.d, 1000);
    EXPECT_EQ(g_fake_console.calls, calls + 2) << "both of frame 1000, in order";
    EXPECT_EQ(g_fake_console.cells[0][column].attr >> 4, 5);
    con_display_apply(c.d, 5000);
    EXPECT_EQ(g_fake_console.cells[0][column].attr >> 4, 7);
    EXPECT_EQ(con_display_pending(c.d), 0);

    // Full: the oldest is drawn early, none is lost.
    for (int i = 0; i < CON_DISPLAY_QUEUE_UPDATES; ++i) volume_event(c.d, 9000, 0, 1 + i % 3);
    EXPECT_EQ(g_fake_console.cells[0][column].attr >> 4, 7) << "room for every one";
    volume_event(c.d, 9000, 0, 12);
    EXPECT_EQ(con_display_pending(c.d), CON_DISPLAY_QUEUE_UPDATES);
    EXPECT_EQ(g_fake_console.cells[0][column].attr >> 4, 1) << "the oldest, drawn to make room";
    con_display_apply(c.d, 9000);
    EXPECT_EQ(g_fake_console.cells[0][column].attr >> 4, 12);

    // Dropped: a NOTE far up scrolls the window undrawn; nothing is drawn.
    const int base = c.d.base[0];
    note_event(c.d, 9000, 0, 200);
    volume_event(c.d, 9000, 0, 15);
    const int before = g_fake_console.calls;
    con_display_drop(c.d);
    EXPECT_EQ(con_display_pending(c.d), 0);
    EXPECT_EQ(g_fake_console.calls, before);
    EXPECT_GT(c.d.base[0], base);
    EXPECT_EQ(c.d.column[0], 100 - c.d.base[0]);

    // Without a queue, drawn at once again.
    con_display_defer(c.d, nullptr);
    volume_event(c.d, 9000, 0, 3);
    EXPECT_EQ(g_fake_console.calls, before + 1);
}

TEST(ConDisplayFake, ADisplayNotAttachedMovesItsCellsAtOnceThroughAQueue) {
    static ConDisplayQueue q;
    DisplayCase c;
    c.start(song_of(1), 0);
    con_display_defer(c.d, &q);
    note_event(c.d, 0, 0, 200);
    EXPECT_EQ(con_display_pending(c.d), 0);
    EXPECT_EQ(c.d.column[0], 100 - c.d.base[0]);
    EXPECT_EQ(g_fake_console.calls, 0);
}

TEST(ConDisplayFake, ShortScreensKeepTheTitleLinesThatFit) {
    // Twelve voices' pictures take rows 0..17, three voices' rows 0..3.
    struct Case { int voices, screen_rows, title_row, title_lines, status_row; };
    const Case cases[] = {
        {12, 1, 20, 4, 24},   // a height not known: the whole display
        {12, 30, 20, 4, 24},
        {12, 25, 20, 4, 24},
        {12, 24, 20, 4, 19},  // the usual terminal
        {12, 22, 19, 3, 18},
        {12, 20, 19, 1, 18},
        {12, 19, 19, 0, 18},  // the status line alone below the pictures
        {12, 12, 12, 0, 18},  // none of it fits: the status row below the screen, not drawn
        {3, 24, 20, 4, 19},
        {3, 12, 8, 4, 7},
        {3, 7, 5, 2, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.voices) + " voices, " + std::to_string(k.screen_rows) + " rows");
        DisplayCase c;
        c.start(song_of(k.voices), k.screen_rows);
        EXPECT_EQ(c.d.title_row, k.title_row);
        EXPECT_EQ(c.d.title_lines, k.title_lines);
        EXPECT_EQ(c.d.status_row, k.status_row);
        static const char* const LINES[] = {"LINE ZERO", "LINE ONE", "", "LINE THREE"};
        for (int i = 0; i < k.title_lines; ++i)
            for (int x = 0; LINES[i][x]; ++x) EXPECT_EQ(g_fake_console.cells[k.title_row + i][x].ch, LINES[i][x]);
        const int pictures_end = k.voices == 12 ? 18 : 4;
        const int below = k.title_row + k.title_lines;
        for (int row = below > pictures_end ? below : pictures_end; row < FAKE_ROWS; ++row)
            EXPECT_EQ(g_fake_console.cells[row][0].ch, 0) << "row " << row;
    }
}

TEST(ConDisplayFake, AResizeLaysTheDisplayOutAnewAndDrawsItWhole) {
    DisplayCase c;
    c.start(song_of(12), 30);
    con_draw_note(c.d, 0, 60, 9);
    con_display_status(c.d, "00:12 / 00:40");
    con_display_flush(c.d);
    EXPECT_EQ(g_fake_console.clears, 0) << "no resize, no redraw";
    // Down to 22 rows: three title lines on rows 19..21, the status line on row 18.
    g_fake_console.resize_to = 22;
    const int calls = g_fake_console.calls;
    con_display_flush(c.d);
    EXPECT_EQ(g_fake_console.clears, 1);
    EXPECT_GT(g_fake_console.calls, calls);
    EXPECT_EQ(c.d.status_row, 18);
    EXPECT_EQ(g_fake_console.cells[18][0].ch, '0');
    EXPECT_EQ(g_fake_console.cells[18][4].ch, '2');
    EXPECT_EQ(g_fake_console.cells[19][0].ch, 'L');
    EXPECT_EQ(g_fake_console.cells[21][0].ch, ' ') << "title line 2 is blank";
    EXPECT_EQ(g_fake_console.cells[24][0].ch, ' ') << "the old status row is cleared";
    EXPECT_EQ(g_fake_console.cells[0][0].ch, 220) << "the strips again";
    const int column = 2 * c.d.column[0];
    EXPECT_EQ(g_fake_console.cells[17][2 * c.d.base[11]].attr, 14) << "the markers again";
    EXPECT_EQ(g_fake_console.cells[0][column].attr & 0xF0, 0) << "the level cell from the voice's volume";
    // Back to 30 rows: the whole title below the pictures, the status line under it.
    g_fake_console.resize_to = 30;
    con_display_flush(c.d);
    EXPECT_EQ(c.d.status_row, 24);
    EXPECT_EQ(g_fake_console.cells[24][0].ch, '0');
    EXPECT_EQ(g_fake_console.cells[23][0].ch, 'L');
    EXPECT_EQ(g_fake_console.cells[23][5].ch, 'T');
    EXPECT_EQ(g_fake_console.cells[18][0].ch, ' ');
    con_display_close(c.d);
    EXPECT_EQ(g_fake_console.close_row, 25);
}
