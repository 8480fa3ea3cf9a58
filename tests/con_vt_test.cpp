// SPDX-License-Identifier: MIT
// The voice display through the ANSI/VT cell layer: what the layer sends is
// fed to a small terminal model, and the cases read the model's cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ios>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/con_term.h"
#include "console/con_term_posix.h"
#include "console/con_text.h"  // song_cp437_glyph

struct HarnessCell {
    int ch;       // code page 437 byte of the glyph shown
    int attr;     // console attribute, -1 for the terminal's default colours
    int written;  // 1 once a glyph was sent to this cell since the screen was cleared
};

// A terminal of 80 x 30 cells that understands what the layer sends: cursor
// position, screen clear, colours (SGR 0, 30-37, 40-47, 90-97, 100-107),
// cursor visibility, newline and UTF-8 text. Anything else fails the test.
struct VtModel {
    HarnessCell cells[30][80];
    int row = 0, col = 0, fg = -1, bg = -1;
    bool cursor_visible = true;
    void clear() {
        for (auto& r : cells)
            for (HarnessCell& c : r) c = {' ', -1, 0};
    }
    static int console_colour(int ansi) { return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); }
    void sgr(int p) {
        if (p == 0) fg = bg = -1;
        else if (p >= 30 && p <= 37) fg = console_colour(p - 30);
        else if (p >= 90 && p <= 97) fg = 8 + console_colour(p - 90);
        else if (p >= 40 && p <= 47) bg = console_colour(p - 40);
        else if (p >= 100 && p <= 107) bg = 8 + console_colour(p - 100);
        else ADD_FAILURE() << "SGR " << p;
    }
    void put(uint32_t u) {
        int ch = -1;
        for (int b = 0; b < 256; ++b)
            if (song_cp437_glyph(static_cast<uint8_t>(b)) == u && b != 0) {
                ch = b;
                break;
            }
        ASSERT_GE(ch, 0) << "glyph U+" << std::hex << u;
        ASSERT_LT(row, 30);
        ASSERT_LT(col, 80);
        cells[row][col] = {ch, fg < 0 && bg < 0 ? -1 : (bg << 4) | fg, 1};
        ++col;
    }
    void feed(const std::string& s) {
        for (size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == 0x1b) {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[');
                size_t j = i + 2;
                bool priv = false;
                if (s[j] == '?') {
                    priv = true;
                    ++j;
                }
                int params[8] = {0};
                int n = 0;
                bool any = false;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
                    if (s[j] == ';') {
                        ++n;
                    } else {
                        params[n] = params[n] * 10 + (s[j] - '0');
                        any = true;
                    }
                    ++j;
                }
                ASSERT_LT(j, s.size());
                const char f = s[j];
                const int count = any || n ? n + 1 : 0;
                if (priv) {
                    ASSERT_EQ(params[0], 25);
                    cursor_visible = f == 'h';
                } else if (f == 'H') {
                    row = count ? params[0] - 1 : 0;
                    col = count > 1 ? params[1] - 1 : 0;
                } else if (f == 'J') {
                    ASSERT_EQ(params[0], 2);
                    clear();
                } else if (f == 'm') {
                    for (int k = 0; k < (count ? count : 1); ++k) sgr(params[k]);
                } else {
                    ADD_FAILURE() << "sequence ending in " << f;
                }
                i = j + 1;
            } else if (c == '\n') {
                ++row;
                col = 0;
                ++i;
            } else if (c < 0x20 || c == 0x7f) {
                ADD_FAILURE() << "control byte " << int(c) << " sent to the terminal";
                ++i;
            } else {
                uint32_t u = c;
                int extra = 0;
                if (c >= 0xE0) {
                    u = c & 0x0F;
                    extra = 2;
                } else if (c >= 0xC0) {
                    u = c & 0x1F;
                    extra = 1;
                }
                for (int k = 1; k <= extra; ++k) u = (u << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
                put(u);
                i += 1 + extra;
            }
        }
    }
};

static VtModel g_vt;
static int g_pipe_file = -1;  // where the layer writes
static size_t g_read = 0;     // bytes of that file already fed
static std::string g_sent;    // everything the layer sent since harness_begin

static void harness_begin(int attach, int screen_rows = 30, int utf8 = 1) {
    if (g_pipe_file >= 0) close(g_pipe_file);
    g_vt = VtModel();
    g_vt.clear();
    g_read = 0;
    g_sent.clear();
    if (attach) {
        FILE* f = std::tmpfile();
        g_pipe_file = dup(fileno(f));
        std::fclose(f);
        con_term_posix_redirect(g_pipe_file, 80, screen_rows, utf8);
    } else {
        g_pipe_file = -1;
        con_term_posix_redirect(-1, 0, 0, 1);  // standard output of a test is no terminal
    }
}

static void drain() {
    if (g_pipe_file < 0) return;
    con_term_flush();
    std::string s;
    char buf[4096];
    for (;;) {
        const ssize_t n = pread(g_pipe_file, buf, sizeof buf, static_cast<off_t>(g_read));
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
        g_read += static_cast<size_t>(n);
    }
    g_sent += s;
    g_vt.feed(s);
}

static HarnessCell harness_cell(int column, int row) {
    drain();
    return g_vt.cells[row][column];
}
// Untouched means no glyph was sent to the cell at all: a blank written in
// the default colours counts as drawn.
static bool harness_untouched(const HarnessCell& c) { return c.written == 0; }

#define DISPLAY_SUITE ConDisplayVt
#include "tests/con_display_cases.h"

TEST(ConDisplayVt, NarrowScreenClipsAndCloseRestoresTheCursorBelow) {
    harness_begin(1);
    con_term_posix_redirect(g_pipe_file, 50, 20, 1);
    ConSong song;
    ConDisplay d = {};
    ASSERT_EQ(song.open(song_of(2).bytes, d), VMUS_OK);
    con_display_init(d);
    con_draw_note(d, 0, 191, 0);  // window position 78 before scrolling: column 156 is off any screen
    drain();
    EXPECT_EQ(g_vt.cells[0][49].ch, 220);
    EXPECT_EQ(g_vt.cells[0][50].ch, ' ') << "nothing beyond the screen's width";
    // A 20-row screen: the four title lines on its last rows, the status row above them.
    EXPECT_EQ(d.title_row, 16);
    EXPECT_EQ(d.status_row, 15);
    EXPECT_EQ(g_vt.cells[16][5].ch, 'Z');
    EXPECT_EQ(g_vt.cells[19][5].ch, 'T');
    EXPECT_FALSE(g_vt.cursor_visible);
    con_display_status(d, "00:01 / 00:02");
    con_display_close(d);
    drain();
    EXPECT_TRUE(g_vt.cursor_visible);
    // No row below the display: the cursor sits on the status row, which is
    // cleared, so that nothing scrolls.
    EXPECT_EQ(g_vt.row, 15);
    for (int x = 0; x < 50; ++x) EXPECT_EQ(g_vt.cells[15][x].ch, ' ') << x;
    EXPECT_EQ(g_vt.cells[19][5].ch, 'T') << "the title stays";
    EXPECT_EQ(g_vt.cells[0][0].ch, 220) << "the top voice's strip stays on the screen";
    EXPECT_EQ(g_vt.col, 0);
    EXPECT_EQ(g_vt.fg, -1);
    harness_begin(0);
}

TEST(ConDisplayVt, InvalidateSendsTheWholeDisplayAgain) {
    harness_begin(1);
    ConSong song;
    ConDisplay d = {};
    ASSERT_EQ(song.open(song_of(3, "AGAIN").bytes, d), VMUS_OK);
    con_display_init(d);
    con_draw_level(d, 1, 9);
    drain();
    VtModel before = g_vt;
    // Something else draws over the screen; the layer is told to redraw.
    g_vt.feed("\x1b[H\x1b[2Jshell output\n");
    con_term_posix_invalidate();
    drain();
    for (int row = 0; row < 25; ++row)
        for (int x = 0; x < 80; ++x) {
            EXPECT_EQ(g_vt.cells[row][x].ch, before.cells[row][x].ch) << x << "," << row;
            EXPECT_EQ(g_vt.cells[row][x].attr, before.cells[row][x].attr) << x << "," << row;
        }
    EXPECT_FALSE(g_vt.cursor_visible);
    con_display_close(d);
    harness_begin(0);
}

TEST(ConDisplayVt, EveryByteIsAGlyphAndNoneAControlCode) {
    // All 256 byte values written into cells: the model fails on any control
    // byte or escape sequence it does not know, and reads each glyph back.
    harness_begin(1);
    ASSERT_EQ(con_term_open(25), 30) << "the screen's height";
    char bytes[256];
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
    for (int row = 0; row < 4; ++row) con_term_write(0, row, bytes + 64 * row, 64);
    drain();
    for (int b = 1; b < 256; ++b) EXPECT_EQ(g_vt.cells[b / 64][b % 64].ch, b) << b;
    EXPECT_EQ(g_vt.cells[0][0].ch, ' ') << "byte 0 shows as a blank";
    con_term_close(25);
    harness_begin(0);
}

TEST(ConDisplayVt, AfterCloseNothingScrollsTheDisplayOffTheScreen) {
    // The prompt comes where the cursor is left. With no row below the
    // display, a newline there would scroll the top voice off the screen: the
    // cursor stays on the status row instead, which is cleared.
    struct Case { int screen_rows; int prompt_row; bool status_kept; };
    const Case cases[] = {{25, 24, false}, {24, 19, false}, {30, 25, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.screen_rows);
        harness_begin(1, k.screen_rows);
        ConSong song;
        ConDisplay d = {};
        ASSERT_EQ(song.open(song_of(12, "TWELVE").bytes, d), VMUS_OK);
        con_display_init(d);
        con_display_status(d, "01:23 / 03:10");
        drain();
        const size_t before_close = g_sent.size();
        con_display_close(d);
        drain();
        EXPECT_EQ(g_sent.find('\n', before_close), std::string::npos) << "no newline at the end";
        EXPECT_EQ(g_vt.row, k.prompt_row);
        EXPECT_EQ(g_vt.col, 0);
        EXPECT_LT(g_vt.row, k.screen_rows) << "the cursor is on the screen";
        EXPECT_TRUE(g_vt.cursor_visible);
        EXPECT_EQ(g_vt.cells[0][0].ch, 220) << "voice 0's row";
        EXPECT_EQ(g_vt.cells[23][0].ch, 'L') << "the title's last row";
        EXPECT_EQ(g_vt.cells[d.status_row][0].ch, k.status_kept ? '0' : ' ');
        harness_begin(0);
    }
}

TEST(ConDisplayVt, OnAnEightyByTwentyFourScreenTheStatusLineIsRowNineteen) {
    harness_begin(1, 24);
    ConSong song;
    ConDisplay d = {};
    ASSERT_EQ(song.open(song_of(12, "TWELVE").bytes, d), VMUS_OK);
    con_display_init(d);
    EXPECT_EQ(d.status_row, 19);
    con_display_status(d, "01:23 / 03:10");
    drain();
    const std::string want = "01:23 / 03:10";
    for (int x = 0; x < 40; ++x) {
        EXPECT_EQ(g_vt.cells[19][x].ch, x < 13 ? want[x] : ' ') << x;
        EXPECT_EQ(g_vt.cells[19][x].attr, -1) << x;
    }
    for (int x = 0; x < 80; ++x) EXPECT_TRUE(harness_untouched(g_vt.cells[18][x])) << x;
    EXPECT_EQ(g_vt.cells[17][0].ch, 223) << "voice 11's bar";
    EXPECT_EQ(g_vt.cells[17][0].attr, 1);
    EXPECT_EQ(g_vt.cells[20][0].ch, 'T') << "the title keeps rows 20 to 23";
    EXPECT_EQ(g_vt.cells[23][0].ch, 'L');
    con_display_close(d);
    harness_begin(0);
}

TEST(ConDisplayVt, WithoutUtf8EveryGlyphIsPrintableAscii) {
    // All 256 byte values through a terminal that does not take UTF-8: the
    // layer sends nothing but its escape sequences and bytes 0x20..0x7E.
    harness_begin(1, 30, 0);
    ASSERT_EQ(con_term_open(25), 30);
    char bytes[256];
    for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
    for (int row = 0; row < 4; ++row) con_term_write(0, row, bytes + 64 * row, 64);
    con_term_fill_char(0, 5, 80, CON_CHAR_LOWER_HALF);
    con_term_fill_attr(0, 5, 80, 0x91);
    drain();
    size_t escapes = 0;
    for (size_t i = 0; i < g_sent.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(g_sent[i]);
        if (c == 0x1b) {
            ++escapes;
            continue;
        }
        EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == '\n') << "byte " << int(c) << " at " << i;
    }
    EXPECT_GT(escapes, 0u);
    struct Case { int byte; int shown; };
    const Case cases[] = {{27, '<'}, {155, 'c'}, {179, '|'}, {196, '-'}, {197, '+'}, {205, '='},
                          {219, '#'}, {220, '_'}, {223, '"'}, {127, '?'}, {255, ' '}, {65, 'A'}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.byte);
        EXPECT_EQ(g_vt.cells[k.byte / 64][k.byte % 64].ch, k.shown);
    }
    EXPECT_EQ(g_vt.cells[5][0].ch, '_');
    EXPECT_EQ(g_vt.cells[5][0].attr, 0x91) << "colours as with UTF-8";
    con_term_close(25);
    harness_begin(0);
}

TEST(ConDisplayVt, AResizeSendsTheDisplayAgainForTheNewSize) {
    harness_begin(1);
    con_term_posix_redirect(g_pipe_file, 80, 30, 1);
    ConSong song;
    ConDisplay d = {};
    ASSERT_EQ(song.open(song_of(12).bytes, d), VMUS_OK);
    con_display_init(d);
    con_display_status(d, "00:07 / 00:09");
    con_display_flush(d);
    drain();
    EXPECT_EQ(g_vt.cells[20][5].ch, 'Z');
    EXPECT_EQ(g_vt.cells[24][4].ch, '7');
    // As after SIGWINCH: 80 x 22 holds three title lines below the pictures.
    con_term_posix_resize(80, 22);
    con_display_flush(d);
    drain();
    EXPECT_EQ(d.status_row, 18);
    EXPECT_EQ(g_vt.cells[18][4].ch, '7') << "the status line, sent again";
    EXPECT_EQ(g_vt.cells[19][5].ch, 'Z');
    EXPECT_EQ(g_vt.cells[20][5].ch, 'O') << "LINE ONE";
    EXPECT_EQ(g_vt.cells[0][0].ch, 220) << "the strips, sent again";
    con_display_close(d);
    drain();
    harness_begin(0);
}
