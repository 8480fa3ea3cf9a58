// Bytes from a song shown as text: each byte is its code page 437 glyph, so
// that no title can send a control code to a terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// Unicode code point of the code page 437 glyph of c (0 shows as a space).
uint32_t con_cp437_glyph(uint8_t c);

// Writes the UTF-8 form of c's glyph into out (room for 3 bytes); returns the
// byte count, 1..3.
int con_cp437_utf8(uint8_t c, char* out);

// Appends the UTF-8 glyphs of length bytes of text to out (capacity cap,
// terminated); returns the bytes written without the terminator. Stops before
// a glyph that would not fit.
size_t con_text_utf8(const char* text, size_t length, char* out, size_t cap);
