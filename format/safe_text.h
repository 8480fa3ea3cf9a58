// SPDX-License-Identifier: MIT
// Text from outside a song (a file name from the command line, a command
// word, a library's message) made safe to print on a terminal. Shared by the
// console player and the song tool, so that both show such text alike.
#pragma once

#include <cstddef>

// Length of the well-formed UTF-8 sequence at s (1..4; an ASCII byte, the
// terminator too, is 1), or 0 for a stray or cut byte, an overlong form, a surrogate or a value
// beyond U+10FFFF: the one check of UTF-8 in the programs (what they print,
// what they write as JSON). Controls are well-formed: each user decides what
// to do with them.
int safe_text_utf8_sequence(const unsigned char* s);

// text made safe to print on a terminal; out (capacity cap) is terminated, the
// bytes written are returned. With utf8 set, well-formed UTF-8 of printable
// characters is kept and every other byte (C0 and C1 controls, DEL, stray
// bytes) shows as its code page 437 glyph; without, bytes 0x20..0x7E are kept
// and every other byte shows as '?'. Stops before a character that would not fit.
size_t safe_text_name(const char* text, int utf8, char* out, size_t cap);
