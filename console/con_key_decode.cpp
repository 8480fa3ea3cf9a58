// SPDX-License-Identifier: MIT
// What the escape sequences, extended key codes and plain bytes of the keys
// that are not plain characters stand for; the same on every platform, so that both tables are tested
// natively.
#include "console/con_key.h"

int con_key_from_sequence(int intro, const unsigned char* body, int length) {
    if (body == nullptr || length < 1) return CON_KEY_OTHER;
    const int final_byte = body[length - 1];
    if (length == 1) {  // no parameter: CSI C or SS3 C alike
        switch (final_byte) {
        case 'C': return CON_KEY_RIGHT;
        case 'D': return CON_KEY_LEFT;
        case 'H': return CON_KEY_HOME;
        case 'F': return CON_KEY_END;
        default: return CON_KEY_OTHER;
        }
    }
    if (intro != '[' || length != 2 || final_byte != '~') return CON_KEY_OTHER;
    switch (body[0]) {  // CSI n ~, the keypad's editing keys
    case '1':
    case '7': return CON_KEY_HOME;
    case '4':
    case '8': return CON_KEY_END;
    case '5': return CON_KEY_PAGE_UP;
    case '6': return CON_KEY_PAGE_DOWN;
    default: return CON_KEY_OTHER;
    }
}

int con_key_from_extended(int code) {
    switch (code) {
    case 0x47: return CON_KEY_HOME;
    case 0x49: return CON_KEY_PAGE_UP;
    case 0x4B: return CON_KEY_LEFT;
    case 0x4D: return CON_KEY_RIGHT;
    case 0x4F: return CON_KEY_END;
    case 0x51: return CON_KEY_PAGE_DOWN;
    default: return CON_KEY_OTHER;
    }
}

int con_key_from_byte(int byte) { return byte == 127 ? CON_KEY_BACKSPACE : byte; }
