// SPDX-License-Identifier: MIT
// The song format's tables: the commands, the title walk and code page 437.
#include "format/song_format.h"

#include <cstring>

const SongCommand* song_command(uint8_t opcode) {
    if (opcode <= SONG_OP_NOTE_LAST) return &SONG_COMMANDS[0];
    // Entry 0 stands for all the notes, so REST (192) lands on entry 1 and PERC (205) on entry 14;
    // this relies on the table staying in opcode order.
    if (opcode <= SONG_OP_PERC) return &SONG_COMMANDS[1 + opcode - SONG_OP_REST];
    if (opcode == SONG_OP_DONE) return &SONG_COMMANDS[SONG_COMMAND_COUNT - 1];
    return nullptr;
}

const char* song_command_name(uint8_t opcode) {
    const SongCommand* c = song_command(opcode);
    return c ? c->name : "???";
}

void song_note_name(uint8_t opcode, char out[SONG_NOTE_NAME_BYTES]) {
    static const char* const SHARP_NAMES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    constexpr int LOWEST_MIDI = 21;  // opcode 0 sounds at 27.4 Hz: A0, MIDI note 21
    if (opcode > SONG_OP_NOTE_LAST) {
        std::memcpy(out, "?", 2);
        return;
    }
    // Two opcodes share a semitone: 190 and 191 both give 21 + 95 = 116, which is G# (116 % 12 =
    // 8) in octave 116 / 12 - 1 = 8. Opcode 191 then gets its '+', and "G#8+" with its zero fills
    // all five bytes of out.
    const int midi = LOWEST_MIDI + opcode / 2;
    const char* name = SHARP_NAMES[midi % 12];
    int n = 0;
    while (*name) out[n++] = *name++;
    out[n++] = static_cast<char>('0' + midi / 12 - 1);  // octaves 0..8
    if (opcode & 1) out[n++] = '+';
    out[n] = 0;
}

// The result is a step position, not proof of an end command: with none found it can pass size by
// up to two bytes, and a start at or past size comes back unchanged. Callers must check it against
// size before reading there.
uint32_t song_title_end_command(const uint8_t* bytes, uint32_t size, uint32_t start) {
    uint32_t p = start;
    while (p < size && bytes[p] != SONG_OP_DONE) p += SONG_COMMAND_BYTES;
    return p;
}

uint32_t song_title_offset(const uint8_t image[SONG_IMAGE_SIZE], uint16_t start) {
    return song_title_end_command(image, SONG_IMAGE_SIZE, start) + SONG_TITLE_OFFSET;
}

// Clearing the block first supplies each line's terminating zero, since the loops fill only the 40
// columns before it.
void song_title_walk(const uint8_t image[SONG_IMAGE_SIZE], uint16_t start, TitleBlock* title) {
    std::memset(title, 0, sizeof *title);
    uint32_t p = song_title_offset(image, start);
    for (int line = 0; line < TITLE_LINES; ++line) {
        for (int col = 0; col < TITLE_COLUMNS; ++col, ++p) {
            // The bound is tested for each byte because a title may begin inside the image and run
            // off its end; the missing bytes read as 0 and so show as '@'. Masking comes before
            // the letter shift, so 0x81 becomes 1 and then 'A'.
            uint8_t c = (p < SONG_IMAGE_SIZE ? image[p] : 0) & 127;
            if (c < 27) c = static_cast<uint8_t>(c + 64);  // 0 -> '@', 1..26 -> 'A'..'Z'
            title->lines[line][col] = static_cast<char>(c);
        }
    }
}

// Code page 437 to Unicode. Bytes 32..126 are ASCII; the others are the glyphs
// the IBM PC character generator shows for them (the control range as the
// smileys, suits, arrows and so on; 127 as a house).
static const uint16_t CP437_LOW[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Indexed by the byte less 128; byte 127 is in neither table and is handled in song_cp437_glyph.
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

uint32_t song_cp437_glyph(uint8_t c) {
    if (c < 32) return CP437_LOW[c];
    if (c == 127) return 0x2302;
    if (c > 127) return CP437_HIGH[c - 128];
    return c;
}

// No terminator is written. Three bytes are enough because every code point in the tables is below
// 0x10000: 0x00C7 becomes C3 87, and 0x2302 becomes E2 8C 82.
int song_cp437_utf8(uint8_t c, char* out) {
    const uint32_t u = song_cp437_glyph(c);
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

// The order of the checks matters: the size test guards the read of byte 0, and the count is
// judged before the length, so a short file with a count of 200 is TooManyVoices, not CutShort.
// Three voices need 1 + 2 * 3 = 7 bytes. Where the offsets point is not checked.
SongTable song_check_table(const uint8_t* bytes, size_t size) {
    if (size == 0) return SongTable::Empty;
    const uint8_t n = bytes[0];
    if (n == 0) return SongTable::NoVoices;
    if (n > SONG_MAX_VOICES) return SongTable::TooManyVoices;
    if (size < 1 + 2 * static_cast<size_t>(n)) return SongTable::CutShort;
    return SongTable::Ok;
}

const char* song_table_error(SongTable check) {
    switch (check) {
        case SongTable::Ok: return nullptr;
        case SongTable::Empty: return SONG_ERROR_EMPTY;
        case SongTable::NoVoices: return SONG_ERROR_NO_VOICES;
        case SongTable::TooManyVoices: return SONG_ERROR_TOO_MANY_VOICES;
        case SongTable::CutShort: return SONG_ERROR_TABLE_CUT_SHORT;
    }
    // Reached only by a value outside the enumerators, so a failed check still gets a text and not
    // null.
    return SONG_ERROR_TABLE_CUT_SHORT;
}

// The parse reads a number with the blanks around it, then a '-' and a second
// number or nothing, then a ',' or the end. A number's value is capped once
// it passes the last voice, so a long run of digits cannot overflow.
static const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// On success *at moves past the number and the blanks after it, so the caller sees the separator
// at once; on failure *at and *value stay as they were.
static bool parse_number(const char** at, int* value) {
    const char* p = skip_blanks(*at);
    if (*p < '0' || *p > '9') return false;
    int v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Further digits are dropped once v is above 12, so v never exceeds 129 and still fails
        // the range check: "1200" stops at 120.
        if (v <= SONG_MAX_VOICES) v = 10 * v + (*p - '0');
    }
    *value = v;
    *at = skip_blanks(p);
    return true;
}

// Bits gather in a local and reach *mask only when the whole list is good. "0,3,5-8" gives 0x001 |
// 0x008 | 0x1E0 = 0x1E9; a repeated voice just sets its bit again, and a null text counts as an
// empty list.
int song_parse_voice_list(const char* text, uint16_t* mask, const char** reason) {
    const char* why = nullptr;
    uint16_t bits = 0;
    const char* p = skip_blanks(text ? text : "");
    while (*p != '\0' && !why) {
        int low = 0;
        int high = 0;
        if (!parse_number(&p, &low)) {
            why = SONG_ERROR_VOICE_JUNK;
            break;
        }
        // A single voice is treated as a range of one, so the checks and the loop below serve both
        // forms.
        high = low;
        if (*p == '-') {
            ++p;
            if (!parse_number(&p, &high)) {
                why = SONG_ERROR_VOICE_JUNK;
                break;
            }
        }
        if (*p == ',') {
            ++p;
            // This only peeks; p stays put and the next parse_number skips the blanks itself.
            if (*skip_blanks(p) == '\0') why = SONG_ERROR_VOICE_JUNK;  // a list does not end in a comma
        } else if (*p != '\0') {
            why = SONG_ERROR_VOICE_JUNK;
        }
        // An item's syntax is judged before its values, so "12x" is reported as junk, while "12,x"
        // stops at the first item as out of range.
        if (why) break;
        if (low >= SONG_MAX_VOICES || high >= SONG_MAX_VOICES) why = SONG_ERROR_VOICE_RANGE;
        else if (low > high) why = SONG_ERROR_VOICE_BACKWARDS;
        else
            for (int v = low; v <= high; ++v) bits = static_cast<uint16_t>(bits | (1u << v));
    }
    if (why) {
        if (reason) *reason = why;
        return 1;
    }
    *mask = bits;
    return 0;
}
