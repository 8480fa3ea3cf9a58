// Text from outside a song (a file name from the command line, a command
// word, a library's message) made safe to print on a terminal. Shared by the
// console player and the song tool, so that both show such text alike.
#pragma once

#include <cstddef>

// text made safe to print on a terminal; out (capacity cap) is terminated, the
// bytes written are returned. With utf8 set, well-formed UTF-8 of printable
// characters is kept and every other byte (C0 and C1 controls, DEL, stray
// bytes) shows as its code page 437 glyph; without, bytes 0x20..0x7E are kept
// and every other byte shows as '?'. Stops before a character that would not fit.
size_t safe_text_name(const char* text, int utf8, char* out, size_t cap);
