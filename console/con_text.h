// SPDX-License-Identifier: MIT
// Bytes from a song shown as text: each byte is its code page 437 glyph, so
// that no title can send a control code to a terminal. A terminal that does
// not take UTF-8 gets a printable ASCII stand-in for each glyph instead: on an
// 8-bit terminal the bytes of a UTF-8 sequence could read as C1 controls
// (0x9B is CSI).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/safe_text.h"
#include "format/song_format.h"  // song_cp437_glyph, song_cp437_utf8

// Appends the UTF-8 glyphs of length bytes of text to out (capacity cap,
// terminated); returns the bytes written without the terminator. Stops before
// a glyph that would not fit.
size_t con_text_utf8(const char* text, size_t length, char* out, size_t cap);

// Printable ASCII stand-in (0x20..0x7E) for c's glyph: c itself for 32..126,
// a look-alike where one exists (box lines as - | + =, the half blocks as _ and
// ", accented letters as their base letter), else '?'.
char con_cp437_ascii(uint8_t c);

// As con_text_utf8 with utf8 set; otherwise the ASCII stand-ins, one byte per
// glyph.
size_t con_text_glyphs(const char* text, size_t length, int utf8, char* out, size_t cap);

// The well-formed UTF-8 sequence at s: safe_text_utf8_sequence (format/safe_text.h).
inline int con_text_utf8_sequence(const unsigned char* s) { return safe_text_utf8_sequence(s); }

// Text from outside the song (a file name, a library's message) made safe to
// print on a terminal: safe_text_name (format/safe_text.h).
inline size_t con_text_name(const char* text, int utf8, char* out, size_t cap) {
    return safe_text_name(text, utf8, out, cap);
}
