// What the console player needs of the C run-time's standard streams and files
// beyond ISO C, one source per platform (con_stdio_posix.cpp, con_stdio_win.cpp).
#pragma once

#include <cstdio>

// 1 when the stream is attached to a terminal or console, else 0.
int con_stdio_is_terminal(FILE* stream);

// Sends standard error to the null device until con_stdio_unmute_stderr,
// so that audio libraries probing devices print nothing. Returns a token for
// the unmute (-1 when nothing was muted).
int con_stdio_mute_stderr();
void con_stdio_unmute_stderr(int token);

// Switches standard output to binary for raw PCM (Windows would turn every
// 0x0A byte into 0x0D 0x0A). Nothing to do on POSIX.
void con_stdio_binary_stdout();

// 1 when both paths name one existing file (through links or other spellings),
// else 0 (also when either does not exist).
int con_stdio_same_file(const char* a, const char* b);
