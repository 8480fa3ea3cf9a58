// SPDX-License-Identifier: MIT
// What the console player needs of the C run-time's standard streams and files
// beyond ISO C, one source per platform (con_stdio_posix.cpp, con_stdio_win.cpp).
#pragma once

#include <cstdio>

// 1 when the stream is attached to a terminal or console, else 0.
int con_stdio_is_terminal(FILE* stream);

// Sends standard error to the null device until con_stdio_unmute_stderr,
// so that audio libraries probing devices print nothing. Returns a token for
// the unmute (-1 when nothing was muted). A library that aborts meanwhile
// (an assertion) would die in silence: an abort while muted writes
// abort_line (one line with its newline) on the real standard error and ends
// the process with status 1. abort_line must outlive the mute. With a null
// abort_line, SIGABRT's handling is left as it is (for a mute that outlasts
// handlers installed after it).
int con_stdio_mute_stderr(const char* abort_line);
void con_stdio_unmute_stderr(int token);

// 1 when text for the user's terminal is to be UTF-8, else 0 (then it must
// be printable ASCII). POSIX: the codeset of the locale the environment names
// (LC_ALL, LC_CTYPE, LANG); the program's own locale is left as it was.
// Windows: 1.
int con_stdio_utf8();

// Switches standard output to binary for raw PCM (Windows would turn every
// 0x0A byte into 0x0D 0x0A). Nothing to do on POSIX.
void con_stdio_binary_stdout();

// A closed standard output (a program started with >&-) is held by the null
// device opened read-only, so that a file opened later cannot take its place
// and receive what is printed; writes to standard output then fail and are
// reported as such. Nothing happens when it is open. Windows: nothing.
void con_stdio_hold_closed_stdout();

// 1 when both paths name one existing file (through links or other spellings),
// else 0 (also when either does not exist).
int con_stdio_same_file(const char* a, const char* b);

// Makes the directory path unless it exists as one already. 0, or 1 with
// errno set (ENOTDIR when something else has that name).
int con_stdio_make_dir(const char* path);
