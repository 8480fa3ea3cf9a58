// SPDX-License-Identifier: MIT
// The console player's keyboard, read without blocking. One source per
// platform defines it (con_key_posix.cpp: termios and the terminal's escape
// sequences; con_key_win.cpp: the run-time library's _kbhit/_getch); tests
// link a recording fake instead. All calls come from the main thread.
#pragma once

// Keys as con_key_poll reports them: a plain key as its character code (1..255),
// Escape as 27 (never the start of a cursor or function key's sequence),
// Backspace as 8 whichever code the terminal sends for it (8 or 127), the
// keys that seek as the CON_KEY_ values below, every other key (the other
// arrows, function keys, a seek key held with a modifier) as CON_KEY_OTHER. A
// termination signal (POSIX: SIGINT from Ctrl-C, SIGTERM, SIGHUP) is
// CON_KEY_SIGNAL + its number; Ctrl-C where the system names no signal (the
// Windows console) is CON_KEY_INTERRUPT.
constexpr int CON_KEY_NONE = -1;
constexpr int CON_KEY_ESCAPE = 27;
constexpr int CON_KEY_INTERRUPT = 3;
constexpr int CON_KEY_BACKSPACE = 8;
constexpr int CON_KEY_OTHER = 256;
constexpr int CON_KEY_LEFT = 257;
constexpr int CON_KEY_RIGHT = 258;
constexpr int CON_KEY_PAGE_UP = 259;
constexpr int CON_KEY_PAGE_DOWN = 260;
constexpr int CON_KEY_HOME = 261;
constexpr int CON_KEY_END = 262;
constexpr int CON_KEY_SIGNAL = 512;  // + signal number 1..127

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

// The key a terminal's escape sequence stands for: intro is '[' (CSI) or 'O'
// (SS3), body the bytes after it up to and including the final byte (length
// 1..). Cursor left and right (CSI or SS3 D, C), Home (CSI or SS3 H, CSI 1 ~,
// CSI 7 ~), Page Up (CSI 5 ~) and Page Down (CSI 6 ~); any other sequence,
// one with a modifier parameter among them, is CON_KEY_OTHER.
int con_key_from_sequence(int intro, const unsigned char* body, int length);

// The key of an extended key code: the code _getch gives after its prefix 0
// (the keypad with Num Lock off) or 0xE0 (the separate cursor keys): 0x4B
// left, 0x4D right, 0x47 Home, 0x4F End, 0x49 Page Up, 0x51 Page Down; any
// other code is CON_KEY_OTHER.
int con_key_from_extended(int code);

// The key of a plain byte 1..255: Backspace's two codes (8, and the 127 most
// terminals send) as CON_KEY_BACKSPACE, every other byte as itself.
int con_key_from_byte(int byte);
