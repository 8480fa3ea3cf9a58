// SPDX-License-Identifier: MIT
// The ANSI/VT cell layer's own entry for tests: draw into any file descriptor
// as onto a terminal of the given size, without asking the terminal.
#pragma once

// Like con_term_open, on fd, for a screen of screen_columns x screen_rows
// cells, drawing no more than rows rows, glyphs in UTF-8 when utf8 is 1 and
// as ASCII stand-ins when it is 0. Nothing is sent until the first
// con_term_flush. Returns screen_rows (at least 1).
int con_term_posix_open_fd(int fd, int screen_columns, int screen_rows, int rows, int utf8);

// From now on con_term_open draws into fd as onto a screen_columns x
// screen_rows terminal taking UTF-8 (utf8 1) or not (0), whatever standard
// output is; fd < 0 undoes it.
void con_term_posix_redirect(int fd, int screen_columns, int screen_rows, int utf8);

// The screen of a layer drawing into a file descriptor (con_term_posix_open_fd)
// is now screen_columns x screen_rows, as after SIGWINCH: con_term_size_changed
// reports it. For tests.
void con_term_posix_resize(int screen_columns, int screen_rows);

// Asks for the whole display to be sent again at the next con_term_flush
// (after the process was suspended and continued, or the window resized).
// Async-signal-safe: only sets a flag.
void con_term_posix_invalidate();

// Gives the terminal its own colours and the cursor back (and starts a new
// line when new_line is 1) by writing straight to standard output, if that
// is a terminal: the keyboard layer's signal handlers call it.
// Async-signal-safe.
void con_term_posix_reset_from_signal(int new_line);
