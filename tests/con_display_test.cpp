// The voice display through the recording fake of the console cells.
#include <cstring>
#include <memory>

#include "tests/con_fakes.h"

struct HarnessCell {
    int ch;
    int attr;
};
static void harness_begin(int attach) { fake_reset(attach); }
static HarnessCell harness_cell(int column, int row) {
    const FakeCell& c = g_fake_console.cells[row][column];
    return {c.ch, c.attr};
}
static bool harness_untouched(const HarnessCell& c) { return c.ch == 0 && c.attr == -1; }

#define DISPLAY_SUITE ConDisplayFake
#include "tests/con_display_cases.h"

TEST(ConDisplayFake, InitTakesTheConsoleOnceAndCloseGivesItBackBelow) {
    DisplayCase c;
    c.start(song_of(12));
    EXPECT_EQ(g_fake_console.opened, 1);
    // Rows 0..17 for twelve voices: 6 even fills of 2 calls, 6 odd of 4,
    // 12 markers, 4 title lines.
    EXPECT_EQ(g_fake_console.calls, 6 * 2 + 6 * 4 + 12 + 4);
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
