// SPDX-License-Identifier: MIT
// Console cells on the Windows console: the screen buffer of standard output,
// addressed from its top left cell (0, 0) independent of the cursor and of the
// visible window. FillConsoleOutputCharacterA / FillConsoleOutputAttribute /
// WriteConsoleOutputCharacterA write cells without interpreting any byte, so
// a control byte from a song shows as its glyph. Those calls run on into the
// next row at the end of a line; here every run is clipped to its own row and
// to the buffer, so a call never draws outside the cells it names.
//
// The output code page is set to 437 while the display owns the console, so
// that the half blocks 220 and 223 and every title byte show as their code
// page 437 glyphs; con_term_close restores the code page found.
#include "console/con_term.h"

#include <windows.h>

static HANDLE g_out = nullptr;     // the console screen buffer; null until con_term_open succeeds
static SHORT g_width = 0;          // buffer size in cells, taken at open
static SHORT g_height = 0;
static UINT g_saved_cp = 0;        // output code page before open; 0 when it was not changed
static WORD g_attr = 7;            // the buffer's attribute at open: what a cleared cell gets
static int g_rows = 0;             // rows the display uses
static ULONGLONG g_size_look = 0;  // GetTickCount64 of the last look at the buffer's size

// The buffer's size is looked at no more often than this: a resize shows
// within a tenth of a second, and a tick costs no console call for it.
constexpr ULONGLONG SIZE_LOOK_MS = 100;

constexpr UINT CON_CODE_PAGE = 437;

int con_term_open(int rows) {
    g_rows = rows;  // the buffer is drawn where it is; rows beyond it are clipped
    g_out = nullptr;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(h, &info)) return 0;
    g_out = h;
    g_width = info.dwSize.X;
    g_height = info.dwSize.Y;
    g_attr = info.wAttributes;
    g_size_look = GetTickCount64();
    const UINT cp = GetConsoleOutputCP();
    if (cp != CON_CODE_PAGE && SetConsoleOutputCP(CON_CODE_PAGE)) g_saved_cp = cp;
    return 1;
}

int con_term_columns() {
    if (g_out == nullptr) return 0;
    return g_width < CON_TERM_COLUMNS_MAX ? g_width : CON_TERM_COLUMNS_MAX;
}

// Clips a run to the buffer; false when nothing of it lies inside.
static bool clip(int column, int row, int count, ConRun* run, COORD* at) {
    if (g_out == nullptr || !con_term_clip(g_width, g_height, column, row, count, run)) return false;
    at->X = static_cast<SHORT>(run->first);
    at->Y = static_cast<SHORT>(row);
    return true;
}

void con_term_fill_char(int column, int row, int count, uint8_t ch) {
    ConRun r;
    COORD at;
    DWORD done;
    if (clip(column, row, count, &r, &at))
        FillConsoleOutputCharacterA(g_out, static_cast<CHAR>(ch), static_cast<DWORD>(r.cells), at, &done);
}

void con_term_fill_attr(int column, int row, int count, uint8_t attr) {
    ConRun r;
    COORD at;
    DWORD done;
    if (clip(column, row, count, &r, &at))
        FillConsoleOutputAttribute(g_out, attr, static_cast<DWORD>(r.cells), at, &done);
}

void con_term_write(int column, int row, const char* text, int length) {
    ConRun r;
    COORD at;
    DWORD done;
    if (text != nullptr && clip(column, row, length, &r, &at))
        WriteConsoleOutputCharacterA(g_out, text + r.skipped, static_cast<DWORD>(r.cells), at, &done);
}

void con_term_flush() {}

void con_term_clear() {
    for (int row = 0; row < g_rows; ++row) {
        con_term_fill_char(0, row, CON_SCREEN_COLUMNS, ' ');
        ConRun r;
        COORD at;
        DWORD done;
        if (clip(0, row, CON_SCREEN_COLUMNS, &r, &at))
            FillConsoleOutputAttribute(g_out, g_attr, static_cast<DWORD>(r.cells), at, &done);
    }
}

// A console whose window is resized may take another buffer size (a width
// that follows the window reflows the buffer's text): the display is then
// drawn again. The size is asked for, rather than waiting for the input's
// WINDOW_BUFFER_SIZE_EVENT, which needs the window input mode and would be
// read past by the keyboard layer's _kbhit and _getch.
int con_term_size_changed() {
    if (g_out == nullptr) return 0;
    const ULONGLONG now = GetTickCount64();
    if (now - g_size_look < SIZE_LOOK_MS) return 0;
    g_size_look = now;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(g_out, &info)) return 0;
    if (info.dwSize.X == g_width && info.dwSize.Y == g_height) return 0;
    g_width = info.dwSize.X;
    g_height = info.dwSize.Y;
    return 1;
}

void con_term_close(int row) {
    if (g_out == nullptr) return;
    if (row < 0) row = 0;
    if (row >= g_height) row = g_height - 1;
    COORD at;
    at.X = 0;
    at.Y = static_cast<SHORT>(row);
    SetConsoleCursorPosition(g_out, at);
    if (g_saved_cp != 0) SetConsoleOutputCP(g_saved_cp);
    g_saved_cp = 0;
    g_out = nullptr;
}
