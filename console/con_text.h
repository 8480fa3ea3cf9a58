// Bytes from a song shown as text: each byte is its code page 437 glyph, so
// that no title can send a control code to a terminal. A terminal that does
// not take UTF-8 gets a printable ASCII stand-in for each glyph instead: on an
// 8-bit terminal the bytes of a UTF-8 sequence could read as C1 controls
// (0x9B is CSI).
#pragma once

#include <cstddef>
#include <cstdint>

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

// Length of the well-formed UTF-8 sequence at s (1..4), or 0 for a stray or
// cut byte (a terminator included), an overlong form, a surrogate or a value
// beyond U+10FFFF. The one check of UTF-8 in the player: what it prints and
// what it writes as JSON. Control characters are well-formed: each user
// decides what to do with them.
int con_text_utf8_sequence(const unsigned char* s);

// Text from outside the song (a file name, a library's message) made safe to
// print on a terminal; out (capacity cap) is terminated, the bytes written are
// returned. With utf8 set, well-formed UTF-8 of printable characters is kept
// and every other byte (C0 and C1 controls, DEL, stray bytes) shows as its
// code page 437 glyph; without, bytes 0x20..0x7E are kept and every other
// byte shows as '?'.
size_t con_text_name(const char* text, int utf8, char* out, size_t cap);
