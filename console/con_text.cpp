// Code page 437 glyphs as UTF-8 or as printable ASCII stand-ins.
#include "console/con_text.h"

#include "format/song_format.h"

size_t con_text_utf8(const char* text, size_t length, char* out, size_t cap) {
    size_t n = 0;
    if (cap == 0) return 0;
    for (size_t i = 0; i < length; ++i) {
        char glyph[3];
        const int k = song_cp437_utf8(static_cast<uint8_t>(text[i]), glyph);
        if (n + static_cast<size_t>(k) >= cap) break;
        for (int j = 0; j < k; ++j) out[n++] = glyph[j];
    }
    out[n] = 0;
    return n;
}

// Stand-ins by byte: 0..31, then 128..255 sixteen to a line.
static const char ASCII_LOW[] = " \?\?\?\?\?\?.\?o\?\?\?\?\?*><|!\?\?-|^v><L-^v";
static const char ASCII_HIGH[] =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao\?--\?\?!<>"
    ".:#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#_[]\""
    "aBGpSsutFOOd\?fen"
    "=\?><\?\?/~o..\?n2# ";
static_assert(sizeof ASCII_LOW == 32 + 1, "one stand-in per control byte");
static_assert(sizeof ASCII_HIGH == 128 + 1, "one stand-in per byte from 128");

char con_cp437_ascii(uint8_t c) {
    if (c < 32) return ASCII_LOW[c];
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

int con_text_utf8_sequence(const unsigned char* s) {
    const unsigned c = s[0];
    if (c < 0x80) return 1;
    int k;
    uint32_t u;
    if (c >= 0xC2 && c <= 0xDF) {
        k = 2;
        u = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        k = 3;
        u = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        k = 4;
        u = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < k; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
        u = (u << 6) | (s[i] & 0x3F);
    }
    static const uint32_t SMALLEST[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (u < SMALLEST[k] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
    return k;
}

// Length of the UTF-8 sequence of a printable character at s (1..4), or 0:
// a control (C0, DEL, C1) or a sequence that is not well-formed.
static int printable_utf8(const unsigned char* s) {
    const unsigned c = s[0];
    if (c < 0x20 || c == 0x7F) return 0;
    if (c < 0x80) return 1;
    const int k = con_text_utf8_sequence(s);
    // C1 controls, U+0080..U+009F: 0xC2 0x80..0x9F.
    if (k == 2 && c == 0xC2 && s[1] < 0xA0) return 0;
    return k;
}

size_t con_text_name(const char* text, int utf8, char* out, size_t cap) {
    size_t n = 0;
    if (cap == 0) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        char glyph[4];
        int k = printable_utf8(s);
        int take = k;
        if (k == 1 || (k > 1 && utf8)) {
            for (int j = 0; j < k; ++j) glyph[j] = static_cast<char>(s[j]);
        } else if (utf8) {
            k = song_cp437_utf8(*s, glyph);
            take = 1;
        } else {
            glyph[0] = '?';
            k = 1;
            take = 1;
        }
        if (n + static_cast<size_t>(k) >= cap) break;
        for (int j = 0; j < k; ++j) out[n++] = glyph[j];
        s += take;
    }
    out[n] = 0;
    return n;
}
