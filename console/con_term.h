// SPDX-License-Identifier: MIT
// The console player's cells: a grid drawn at absolute positions. One source
// per platform defines it (con_term_posix.cpp: an ANSI/VT terminal;
// con_term_win.cpp: the Windows console); tests link a recording fake
// instead. The keyboard is con_key.h. All calls come from the main thread.
//
// Cells: column 0..CON_TERM_COLUMNS_MAX - 1 and row 0.. count from the top left of the area the
// display owns, independent of the cursor. A cell holds one code page 437
// character byte and one attribute: bits 0..3 the foreground colour, bits 4..7
// the background colour, in the 16-colour console palette (0 black, 1 blue,
// 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey,
// 9 light blue, ... 14 yellow, 15 white). Cells outside the screen are not
// drawn; a call that covers them draws the part inside. Every byte is shown as
// its code page 437 glyph: no byte written into a cell acts as a control code.
#pragma once

#include <cstdint>

constexpr int CON_SCREEN_COLUMNS = 80;             // width of the display's line
constexpr int CON_TERM_COLUMNS_MAX = 100;          // cells a row may have: the line and what is beside it
constexpr uint8_t CON_CHAR_LOWER_HALF = 220;       // lower half block: foreground below, background above
constexpr uint8_t CON_CHAR_UPPER_HALF = 223;       // upper half block: foreground above, background below

// The part of a run of count cells from (column, row) that lies on a grid of
// columns x rows cells: first is the first cell inside, cells how many are
// inside, skipped how many were cut off on the left.
struct ConRun {
    int first, cells, skipped;
};

// Clips a run to the grid: false when nothing of it is inside (also for
// count <= 0). Each layer clips with it, so a call never draws outside the
// cells it names, whatever its arguments.
inline bool con_term_clip(int columns, int rows, int column, int row, int count, ConRun* run) {
    if (count <= 0 || row < 0 || row >= rows) return false;
    long long first = column;
    long long end = static_cast<long long>(column) + count;
    if (first < 0) first = 0;
    if (end > columns) end = columns;
    if (first >= end) return false;
    run->first = static_cast<int>(first);
    run->cells = static_cast<int>(end - first);
    run->skipped = static_cast<int>(first - column);
    return true;
}

// Takes standard output for drawing. 0 when it is no console or terminal (a
// file, a pipe): then nothing may be drawn. Otherwise the screen's height in
// rows (>= 2) where the layer knows it (POSIX: the terminal's size; the screen
// is cleared and the cursor hidden), or 1 where it does not (the Windows
// console's buffer, taller than any display). rows is the number of rows the
// display uses, 1..64.
int con_term_open(int rows);

// The screen's width in cells once open (at most CON_TERM_COLUMNS_MAX),
// CON_SCREEN_COLUMNS where the layer does not know it; 0 when not open.
int con_term_columns();

// count cells of one row from (column, row) get the character ch; their
// attributes stay. count >= 0.
void con_term_fill_char(int column, int row, int count, uint8_t ch);

// count cells of one row from (column, row) get the attribute attr; their
// characters stay. count >= 0.
void con_term_fill_attr(int column, int row, int count, uint8_t attr);

// length bytes of text go into consecutive cells of one row from (column, row);
// attributes stay. length >= 0; text need not be terminated.
void con_term_write(int column, int row, const char* text, int length);

// Makes everything drawn so far visible (POSIX sends its buffered output;
// Windows has nothing to do). The play loop calls it once per tick.
void con_term_flush();

// Every cell the display owns blank, in the console's own colours (as before
// anything was drawn). Nothing when con_term_open returned 0.
void con_term_clear();

// 0 while the screen keeps its size; once after it changed (POSIX: SIGWINCH;
// Windows: the console's buffer took another size), the height in rows as
// con_term_open gives it (>= 2, or 1 where it is not known). The layer then
// draws within the new size; the caller draws everything again.
int con_term_size_changed();

// Gives standard output back: colours and cursor as before, the cursor at
// column 0 of row `row` (or of the screen's last row, where a POSIX terminal
// then starts a new line), so that the next text (the shell prompt) appears
// there. Nothing when con_term_open returned 0 or the layer is closed.
void con_term_close(int row);
