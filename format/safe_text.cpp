// SPDX-License-Identifier: MIT
// Safe text: printable UTF-8 kept, every other byte shown as a glyph.
#include "format/safe_text.h"

#include <cstdint>

#include "format/song_format.h"

int safe_text_utf8_sequence(const unsigned char* s) {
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

// Length of the well-formed UTF-8 sequence of a printable character at s
// (1..4), or 0: a control (C0, DEL, C1) or what safe_text_utf8_sequence refuses.
static int printable_utf8(const unsigned char* s) {
    const unsigned c = s[0];
    if (c < 0x20 || c == 0x7F) return 0;
    const int k = safe_text_utf8_sequence(s);
    // C1 controls, U+0080..U+009F: 0xC2 0x80..0x9F.
    if (k == 2 && c == 0xC2 && s[1] < 0xA0) return 0;
    return k;
}

size_t safe_text_name(const char* text, int utf8, char* out, size_t cap) {
    size_t n = 0;
    if (cap == 0) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        char glyph[4];
        int k = printable_utf8(s);
        int take = k;
        if (k == 1 || (k > 1 && utf8)) {
            for (int j = 0; j < k && j < 4; ++j) glyph[j] = static_cast<char>(s[j]);  // k is 1..4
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
