// SPDX-License-Identifier: MIT
// Code page 437 glyphs as UTF-8 or as printable ASCII stand-ins.
#include "console/con_text.h"

#include "format/song_format.h"

size_t con_text_utf8(const char* text, size_t length, char* out, size_t cap) {
    size_t n = 0;
    // With no room even for the terminator, out is left untouched.
    if (cap == 0) return 0;
    for (size_t i = 0; i < length; ++i) {
        char glyph[3];
        const int k = song_cp437_utf8(static_cast<uint8_t>(text[i]), glyph);
        // The >= keeps a byte for the terminator: with cap 4 a three-byte glyph fits (0 + 3 < 4)
        // and the zero lands in out[3]; with cap 3 the result is empty.
        if (n + static_cast<size_t>(k) >= cap) break;
        for (int j = 0; j < k; ++j) out[n++] = glyph[j];
    }
    out[n] = 0;
    return n;
}

// Stand-ins by byte: 0..31, then 128..255 sixteen to a line.
static const char ASCII_LOW[] = " \?\?\?\?\?\?.\?o\?\?\?\?\?*><|!\?\?-|^v><L-^v";
// Indexed by byte - 128: byte 220 gives 92, row 5, column 12, the '_'.
static const char ASCII_HIGH[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao\?--\?\?!<>"
    ".:#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#_[]\""
    "aBGpSsutFOOd\?fen"
    "=\?><\?\?/~o..\?n2# ";
// The + 1 is the literal's terminating zero; each \? counts as one character.
static_assert(sizeof ASCII_LOW == 32 + 1, "one stand-in per control byte");
static_assert(sizeof ASCII_HIGH == 128 + 1, "one stand-in per byte from 128");

char con_cp437_ascii(uint8_t c) {
    if (c < 32) return ASCII_LOW[c];
    // 127 lies between the two tables, so it needs its own case.
    if (c == 127) return '?';
    if (c > 127) return ASCII_HIGH[c - 128];
    return static_cast<char>(c);
}

size_t con_text_glyphs(const char* text, size_t length, int utf8, char* out, size_t cap) {
    if (utf8) return con_text_utf8(text, length, out, cap);
    size_t n = 0;
    if (cap == 0) return 0;
    for (size_t i = 0; i < length && n + 1 < cap; ++i) out[n++] = con_cp437_ascii(static_cast<uint8_t>(text[i]));
    out[n] = 0;
    return n;
}
