// SPDX-License-Identifier: MIT
// Note names: NOTE opcodes 0..191 as the text format writes them, A0 to G#8,
// two opcodes per semitone (an odd opcode is the quarter tone above).
#include <string>

#include "format/song_format.h"
#include "tools/tool.h"

namespace {

constexpr int LOWEST_MIDI = 21;  // opcode 0 sounds at 27.4 Hz: A0, MIDI note 21

}  // namespace

std::string tool_note_name(uint8_t opcode) {
    char name[SONG_NOTE_NAME_BYTES];
    song_note_name(opcode, name);
    return name;
}

int tool_parse_note(const std::string& text) {
    static const int LETTER_SEMIS[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    size_t i = 0;
    if (text.empty()) return -1;
    const char l = static_cast<char>(text[0] | 0x20);
    if (l < 'a' || l > 'g') return -1;
    int semis = LETTER_SEMIS[l - 'a'];
    ++i;
    if (i < text.size() && text[i] == '#') {
        ++semis;
        ++i;
    } else if (i + 1 < text.size() && (text[i] == 'b' || text[i] == 'B') && text[i + 1] >= '0' && text[i + 1] <= '9') {
        --semis;
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    int octave = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        octave = octave * 10 + (text[i] - '0');
        if (octave > 99) return -2;
    }
    int quarter = 0;
    if (i < text.size() && text[i] == '+') {
        quarter = 1;
        ++i;
    }
    if (i != text.size()) return -1;
    const int op = 2 * (12 * (octave + 1) + semis - LOWEST_MIDI) + quarter;
    return op < 0 || op > SONG_OP_NOTE_LAST ? -2 : op;
}

