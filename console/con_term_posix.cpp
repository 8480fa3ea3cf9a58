// SPDX-License-Identifier: MIT
// Console cells on an ANSI/VT terminal.
//
// A terminal cannot change a cell's colours without sending its character
// again, so the layer keeps a copy of every cell it owns (character and
// attribute) and redraws a changed run from that copy: cursor position, colour
// changes as they occur along the run, then the glyphs: in UTF-8 when the
// locale's codeset is UTF-8, else as printable ASCII stand-ins, since an 8-bit
// terminal reads some bytes of a UTF-8 sequence as controls (0x9B is CSI),
// so that no glyph can become a terminal command. Output is
// gathered in one buffer and written by con_term_flush. The 16 console colours
// map to the terminal's 16 (console bit order blue, green, red, intensity;
// ANSI order red, green, blue). A cell nothing has coloured yet shows in the
// terminal's default colours, as the title lines do. After a suspension or a
// change of the window's size the whole display is sent again from the copy.
#include "console/con_term.h"
#include "console/con_term_posix.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/con_stdio.h"
#include "console/con_text.h"

static constexpr int MAX_ROWS = 64;
static constexpr uint16_t ATTR_DEFAULT = 0x100;  // the terminal's own colours
static constexpr size_t OUT_CAPACITY = 32768;
// Default colours, hidden cursor, screen cleared from the top left.
static constexpr char START_SCREEN[] = "\x1b[0m\x1b[?25l\x1b[H\x1b[2J";

struct Term {
    int fd;                                       // where the escape sequences go
    int open;                                     // 1 between open and close
    int columns;                                  // cells drawn per row: min(CON_TERM_COLUMNS_MAX, screen width)
    int rows;                                     // rows drawn: min(requested, screen height, MAX_ROWS)
    int wanted_rows;                              // rows the display asked for
    int screen_rows;                              // height of the screen
    int utf8;                                     // 1: glyphs in UTF-8; 0: ASCII stand-ins
    uint8_t chars[MAX_ROWS][CON_TERM_COLUMNS_MAX];  // code page 437 bytes
    uint16_t attrs[MAX_ROWS][CON_TERM_COLUMNS_MAX];  // console attribute, or ATTR_DEFAULT
    char out[OUT_CAPACITY];
    size_t out_len;
    int exit_hook;                                // atexit handler registered
    int redirect_fd;                              // con_term_posix_redirect's target, or -1
    int redirect_columns, redirect_rows, redirect_utf8;
};

static Term g_term = {};
static int g_redirected = 0;
static volatile sig_atomic_t g_redraw = 0;   // set by signal handlers
static volatile sig_atomic_t g_resized = 0;  // SIGWINCH came: the size is to be asked again

void con_term_posix_invalidate() { g_redraw = 1; }
static void on_resize(int) {
    g_resized = 1;
    g_redraw = 1;
}

static void set_size(int screen_columns, int screen_rows) {
    g_term.columns = screen_columns < CON_TERM_COLUMNS_MAX ? screen_columns : CON_TERM_COLUMNS_MAX;
    if (g_term.columns < 0) g_term.columns = 0;
    g_term.screen_rows = screen_rows;
    g_term.rows = g_term.wanted_rows < screen_rows ? g_term.wanted_rows : screen_rows;
    if (g_term.rows > MAX_ROWS) g_term.rows = MAX_ROWS;
    if (g_term.rows < 0) g_term.rows = 0;
}

static void send_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

static void redraw(int row, int first, int last);
static void puts_(const char* s);

// Sends every owned cell again on a cleared screen, at the size the terminal has now.
static void redraw_all() {
    struct winsize ws;
    if (isatty(g_term.fd) && ioctl(g_term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        set_size(ws.ws_col, ws.ws_row);
    g_term.out_len = 0;  // what was pending is in the copy
    puts_(START_SCREEN);
    for (int row = 0; row < g_term.rows; ++row) redraw(row, 0, g_term.columns);
}

void con_term_flush() {
    if (g_redraw && g_term.open) {
        g_redraw = 0;
        redraw_all();
    }
    if (g_term.out_len) send_all(g_term.fd, g_term.out, g_term.out_len);
    g_term.out_len = 0;
}

static void put(const char* s, size_t n) {
    if (g_term.out_len + n > OUT_CAPACITY) con_term_flush();
    std::memcpy(g_term.out + g_term.out_len, s, n);
    g_term.out_len += n;
}
static void puts_(const char* s) { put(s, std::strlen(s)); }

static int ansi_colour(int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); }

static void put_sgr(uint16_t attr) {
    if (attr == ATTR_DEFAULT) {
        puts_("\x1b[0m");
        return;
    }
    const int fg = attr & 15, bg = (attr >> 4) & 15;
    char s[32];
    const int n = std::snprintf(s, sizeof s, "\x1b[0;%d;%dm", (fg & 8 ? 90 : 30) + ansi_colour(fg),
                                (bg & 8 ? 100 : 40) + ansi_colour(bg));
    put(s, static_cast<size_t>(n));
}

// Sends cells [first, last) of a row from the copy.
static void redraw(int row, int first, int last) {
    if (first >= last) return;
    char s[32];
    const int n = std::snprintf(s, sizeof s, "\x1b[%d;%dH", row + 1, first + 1);
    put(s, static_cast<size_t>(n));
    int current = -1;
    for (int x = first; x < last; ++x) {
        const uint16_t a = g_term.attrs[row][x];
        if (a != current) {
            put_sgr(a);
            current = a;
        }
        char glyph[3];
        if (g_term.utf8) {
            put(glyph, static_cast<size_t>(song_cp437_utf8(g_term.chars[row][x], glyph)));
        } else {
            glyph[0] = con_cp437_ascii(g_term.chars[row][x]);
            put(glyph, 1);
        }
    }
}

int con_term_columns() { return g_term.open ? g_term.columns : 0; }

// Clips a run to the cells the layer owns; false when nothing of it is inside.
static bool clip(int column, int row, int count, ConRun* run) {
    return g_term.open && con_term_clip(g_term.columns, g_term.rows, column, row, count, run);
}

void con_term_fill_char(int column, int row, int count, uint8_t ch) {
    ConRun r;
    if (!clip(column, row, count, &r)) return;
    std::memset(&g_term.chars[row][r.first], ch, static_cast<size_t>(r.cells));
    redraw(row, r.first, r.first + r.cells);
}

void con_term_fill_attr(int column, int row, int count, uint8_t attr) {
    ConRun r;
    if (!clip(column, row, count, &r)) return;
    for (int x = r.first; x < r.first + r.cells; ++x) g_term.attrs[row][x] = attr;
    redraw(row, r.first, r.first + r.cells);
}

void con_term_write(int column, int row, const char* text, int length) {
    ConRun r;
    if (text == nullptr || !clip(column, row, length, &r)) return;
    std::memcpy(&g_term.chars[row][r.first], text + r.skipped, static_cast<size_t>(r.cells));
    redraw(row, r.first, r.first + r.cells);
}

// The terminal's own colours and a visible cursor, written straight to
// standard output when it is a terminal: tcgetattr and write are
// async-signal-safe, and the display's buffer is left alone.
void con_term_posix_reset_from_signal(int new_line) {
    static const char reset[] = "\x1b[0m\x1b[?25h\n";
    struct termios t;
    const size_t n = sizeof reset - (new_line ? 1 : 2);
    if (tcgetattr(STDOUT_FILENO, &t) == 0 && write(STDOUT_FILENO, reset, n) < 0) {
    }
}

void con_term_clear() {
    if (!g_term.open) return;
    std::memset(g_term.chars, ' ', sizeof g_term.chars);
    for (auto& row : g_term.attrs)
        for (uint16_t& a : row) a = ATTR_DEFAULT;
    g_redraw = 1;  // sent whole, on a cleared screen, at the next flush
}

int con_term_size_changed() {
    if (!g_term.open || !g_resized) return 0;
    g_resized = 0;
    struct winsize ws;
    if (isatty(g_term.fd) && ioctl(g_term.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
        set_size(ws.ws_col, ws.ws_row);
    g_redraw = 1;
    return g_term.screen_rows > 1 ? g_term.screen_rows : 1;
}

void con_term_posix_resize(int screen_columns, int screen_rows) {
    set_size(screen_columns, screen_rows);
    g_resized = 1;
    g_redraw = 1;
}

static void restore_at_exit() {
    if (g_term.open) con_term_close(g_term.rows);
}

int con_term_posix_open_fd(int fd, int screen_columns, int screen_rows, int rows, int utf8) {
    g_term.fd = fd;
    g_term.open = 1;
    g_term.utf8 = utf8;
    g_term.wanted_rows = rows;
    set_size(screen_columns, screen_rows);
    g_redraw = 0;
    g_resized = 0;
    std::memset(g_term.chars, ' ', sizeof g_term.chars);
    for (auto& row : g_term.attrs)
        for (uint16_t& a : row) a = ATTR_DEFAULT;
    g_term.out_len = 0;
    puts_(START_SCREEN);
    if (!g_term.exit_hook) {
        g_term.exit_hook = 1;
        std::atexit(restore_at_exit);
    }
    return screen_rows > 1 ? screen_rows : 1;
}

void con_term_posix_redirect(int fd, int screen_columns, int screen_rows, int utf8) {
    g_redirected = fd >= 0;
    g_term.redirect_fd = fd;
    g_term.redirect_columns = screen_columns;
    g_term.redirect_rows = screen_rows;
    g_term.redirect_utf8 = utf8;
}

int con_term_open(int rows) {
    if (g_term.open) con_term_close(rows);
    if (g_redirected)
        return con_term_posix_open_fd(g_term.redirect_fd, g_term.redirect_columns, g_term.redirect_rows, rows,
                                      g_term.redirect_utf8);
    if (!isatty(STDOUT_FILENO)) return 0;
    struct winsize ws;
    int columns = CON_SCREEN_COLUMNS, height = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        columns = ws.ws_col;
        height = ws.ws_row;
    }
    std::fflush(stdout);
    struct sigaction sa = {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    // Scroll what is on the screen up into the terminal's history first.
    for (int i = 0; i < height; ++i) send_all(STDOUT_FILENO, "\n", 1);
    return con_term_posix_open_fd(STDOUT_FILENO, columns, height, rows, con_stdio_utf8());
}

void con_term_close(int row) {
    if (!g_term.open) return;
    const int last = g_term.screen_rows - 1;
    char s[48];
    const int n = std::snprintf(s, sizeof s, "\x1b[0m\x1b[%d;1H\x1b[?25h", (row < last ? row : last) + 1);
    put(s, static_cast<size_t>(n));
    if (row > last) puts_("\n");
    con_term_flush();
    g_term.open = 0;
}
