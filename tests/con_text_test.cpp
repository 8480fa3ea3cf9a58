// SPDX-License-Identifier: MIT
// Song bytes and outside text made safe to show: the code page 437 glyphs in
// UTF-8, the ASCII stand-ins, and names from outside the song.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "console/con_text.h"

// Checks the conversions between raw bytes and what a terminal may show. Song bytes go through a
// table, to a code page 437 glyph in UTF-8 or to one printable ASCII character. Names from outside
// stay as they are where they are well-formed UTF-8 without controls, and otherwise change byte by
// byte. The converters that fill a buffer return the length without the terminator, so the cases
// compare both length and text.
TEST(ConText, Cp437GlyphsOfControlAndHighBytes) {
    struct Case { int byte; uint32_t glyph; };
    const Case cases[] = {{0, 0x20}, {1, 0x263A}, {27, 0x2190}, {31, 0x25BC}, {65, 'A'},
                          {127, 0x2302}, {128, 0xC7}, {176, 0x2591}, {220, 0x2584}, {223, 0x2580}, {255, 0xA0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.byte);
        EXPECT_EQ(song_cp437_glyph(static_cast<uint8_t>(k.byte)), k.glyph);
    }
    char out[16];
    // The literal is split because A is a hex digit and would be taken into the escape. The three
    // bytes give 3 + 1 + 3 = 7 bytes of UTF-8.
    EXPECT_EQ(con_text_utf8("\x1b" "A\xdc", 3, out, sizeof out), 7u);
    EXPECT_STREQ(out, "\xe2\x86\x90" "A\xe2\x96\x84");
}

TEST(ConText, AsciiStandInsArePrintable) {
    for (int b = 0; b < 256; ++b) {
        const char c = con_cp437_ascii(static_cast<uint8_t>(b));
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << b;
        if (b >= 0x20 && b < 0x7f) {
            EXPECT_EQ(c, b);
        }
    }
    struct Case { int byte; char shown; };
    const Case cases[] = {{0, ' '}, {1, '?'}, {24, '^'}, {25, 'v'}, {26, '>'}, {27, '<'}, {128, 'C'},
                          {130, 'e'}, {154, 'U'}, {176, '.'}, {178, '#'}, {186, '|'}, {201, '+'},
                          {221, '['}, {222, ']'}, {224, 'a'}, {227, 'p'}, {253, '2'}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.byte);
        EXPECT_EQ(con_cp437_ascii(static_cast<uint8_t>(k.byte)), k.shown);
    }
    char out[16];
    EXPECT_EQ(con_text_glyphs("\x1b" "A\xdc\x9b", 4, 0, out, sizeof out), 4u);
    EXPECT_STREQ(out, "<A_c");
    EXPECT_EQ(con_text_glyphs("\x1b" "A", 2, 1, out, sizeof out), 4u);
    EXPECT_STREQ(out, "\xe2\x86\x90" "A");
    EXPECT_EQ(con_text_glyphs("ABCDEFGH", 8, 0, out, 4), 3u) << "cut to the capacity";
    EXPECT_STREQ(out, "ABC");
}

TEST(ConText, NamesFromOutsideCarryNoControls) {
    struct Case { const char* name; const char* text; int utf8; const char* shown; };
    // A sequence that is malformed or encodes a control is shown by its single bytes: C2 9B is
    // well-formed but means U+009B, so it becomes the glyphs of C2 and of 9B. In ASCII each byte
    // refused turns into a question mark, two for the u umlaut, and Escape does too, though
    // con_cp437_ascii gives '<' for it.
    const Case cases[] = {
        {"plain", "songs/demo.vmus", 1, "songs/demo.vmus"},
        {"UTF-8 letters kept", "M\xc3\xbcller.vmus", 1, "M\xc3\xbcller.vmus"},
        {"Escape as its glyph", "\x1b[2J.vmus", 1, "\xe2\x86\x90[2J.vmus"},
        {"C1 CSI in UTF-8 form", "a\xc2\x9b" "1m", 1, "a\xe2\x94\xac\xc2\xa2" "1m"},
        {"stray 0x9b byte", "a\x9b" "1m", 1, "a\xc2\xa2" "1m"},
        {"cut sequence", "a\xe2\x94", 1, "a\xce\x93\xc3\xb6"},
        {"overlong slash", "\xc0\xaf", 1, "\xe2\x94\x94\xc2\xbb"},
        {"DEL and newline", "a\x7f\n", 1, "a\xe2\x8c\x82\xe2\x97\x99"},
        {"ASCII: plain", "songs/demo.vmus", 0, "songs/demo.vmus"},
        {"ASCII: UTF-8 letters", "M\xc3\xbcller", 0, "M??ller"},
        {"ASCII: Escape and CSI", "\x1b[2J\x9b", 0, "?[2J?"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        char out[64];
        EXPECT_EQ(con_text_name(k.text, k.utf8, out, sizeof out), std::strlen(k.shown));
        EXPECT_STREQ(out, k.shown);
    }
    char small[5];
    // The arrow needs 3 bytes after "ab", and with the terminator that makes 6, over the 5 there
    // are. Output ends there: "cd" would still have fitted, but is not pulled forward.
    EXPECT_EQ(con_text_name("ab\x1b" "cd", 1, small, sizeof small), 2u) << "a glyph that does not fit is left out";
    EXPECT_STREQ(small, "ab");
}

TEST(ConText, OneUtf8CheckForNamesAndJson) {
    // The player's one rule for well-formed UTF-8; names then also refuse
    // controls, which JSON escapes instead.
    struct Case { const char* name; const char* bytes; int length; };
    // Length 0 means not well-formed. The function gets no size, so a cut sequence has to fail on
    // the terminating NUL, which is no continuation byte.
    const Case cases[] = {
        {"ASCII", "a", 1},
        {"a control is well-formed", "\x1b", 1},
        {"two bytes", "\xc3\xbc", 2},
        {"C1 control in UTF-8 form", "\xc2\x9b", 2},
        {"three bytes", "\xe2\x96\x84", 3},
        {"four bytes, U+10FFFF", "\xf4\x8f\xbf\xbf", 4},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"overlong two bytes", "\xc0\xaf", 0},
        {"overlong three bytes", "\xe0\x80\xaf", 0},
        {"overlong four bytes", "\xf0\x80\x80\xaf", 0},
        {"surrogate", "\xed\xa0\x80", 0},
        {"stray continuation", "\x9b", 0},
        {"cut at the terminator", "\xe2\x94", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(con_text_utf8_sequence(reinterpret_cast<const unsigned char*>(k.bytes)), k.length);
    }
}
