// The console player's two platform concerns: a grid of console cells drawn at
// absolute positions, and a keyboard read without blocking. One source per
// platform defines them (con_term_posix.cpp / con_key_posix.cpp: ANSI/VT
// terminal and termios; con_term_win.cpp / con_key_win.cpp: the Windows
// console and the run-time library's _kbhit/_getch); tests link a recording
// fake instead. All calls come from the main thread.
//
// Cells: column 0..79 and row 0.. count from the top left of the area the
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
constexpr uint8_t CON_CHAR_LOWER_HALF = 220;       // lower half block: foreground below, background above
constexpr uint8_t CON_CHAR_UPPER_HALF = 223;       // upper half block: foreground above, background below

// Keys as con_key_poll reports them: a plain key as its character code (1..255),
// Escape as 27 (never the start of a cursor or function key's sequence), every
// other key (arrows, function keys) as CON_KEY_OTHER. A termination signal
// (POSIX: SIGINT from Ctrl-C, SIGTERM, SIGHUP) is CON_KEY_SIGNAL + its number;
// Ctrl-C where the system names no signal (the Windows console) is
// CON_KEY_INTERRUPT.
constexpr int CON_KEY_NONE = -1;
constexpr int CON_KEY_ESCAPE = 27;
constexpr int CON_KEY_INTERRUPT = 3;
constexpr int CON_KEY_OTHER = 256;
constexpr int CON_KEY_SIGNAL = 512;  // + signal number 1..127

// --- console cells ------------------------------------------------------------

// Takes standard output for drawing. 0 when it is no console or terminal (a
// file, a pipe): then nothing may be drawn. Otherwise the screen's height in
// rows (>= 2) where the layer knows it (POSIX: the terminal's size; the screen
// is cleared and the cursor hidden), or 1 where it does not (the Windows
// console's buffer, taller than any display). rows is the number of rows the
// display uses, 1..64.
int con_term_open(int rows);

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

// Gives standard output back: colours and cursor as before, the cursor at
// column 0 of row `row` (or the screen's last row), so that the next text
// (the shell prompt) appears below the display. Only after con_term_open
// returned 1.
void con_term_close(int row);

// --- keyboard -----------------------------------------------------------------

// Prepares the keyboard: POSIX puts a terminal on standard input into raw mode
// without echo and arranges that the terminal is restored on every exit
// (con_key_close, exit(), Ctrl-C, SIGTERM, SIGHUP, and a crash or abort, after
// which the process dies of its signal). Without a terminal on standard input
// no key is ever reported.
void con_key_open();

// A waiting key (see the CON_KEY_ constants) or CON_KEY_NONE; never blocks.
// Takes at most one key.
int con_key_poll();

// Waits up to timeout_ms (0..1000) for a key without using the processor and
// returns it as con_key_poll does, or CON_KEY_NONE when none came in time.
int con_key_wait(int timeout_ms);

// Restores the keyboard as con_key_open found it. Safe to call more than once.
void con_key_close();
