// Code page 437 to Unicode. Bytes 32..126 are ASCII; the others are the glyphs
// the IBM PC character generator shows for them (the control range as the
// smileys, suits, arrows and so on; 127 as a house).
#include "console/con_text.h"

static const uint16_t CP437_LOW[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

static const uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

uint32_t con_cp437_glyph(uint8_t c) {
    if (c < 32) return CP437_LOW[c];
    if (c == 127) return 0x2302;
    if (c > 127) return CP437_HIGH[c - 128];
    return c;
}

int con_cp437_utf8(uint8_t c, char* out) {
    const uint32_t u = con_cp437_glyph(c);
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
}

size_t con_text_utf8(const char* text, size_t length, char* out, size_t cap) {
    size_t n = 0;
    if (cap == 0) return 0;
    for (size_t i = 0; i < length; ++i) {
        char glyph[3];
        const int k = con_cp437_utf8(static_cast<uint8_t>(text[i]), glyph);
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

// Length of the well-formed UTF-8 sequence of a printable character at s
// (1..4), or 0: a control (C0, DEL, C1), a stray or cut byte, an overlong form,
// a surrogate or a value beyond U+10FFFF.
static int printable_utf8(const unsigned char* s) {
    const unsigned c = s[0];
    if (c >= 0x20 && c < 0x7F) return 1;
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
    if (u < 0xA0) return 0;  // C1 controls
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
            k = con_cp437_utf8(*s, glyph);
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
