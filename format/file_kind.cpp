// SPDX-License-Identifier: MIT
// File kinds by their magic bytes, for the wording of a refusal.
#include "format/file_kind.h"

#include <cstdio>
#include <cstring>

#include "format/safe_text.h"

static bool starts(const uint8_t* head, size_t size, const char* magic, size_t n, size_t at = 0) {
    return size >= at + n && std::memcmp(head + at, magic, n) == 0;
}

// Tab, line feed, form feed, carriage return and 0x20..0x7E, or well-formed
// UTF-8 beyond ASCII; a sequence cut by the end of head counts as text.
static bool is_text(const uint8_t* head, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t c = head[i];
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || (c >= 0x20 && c < 0x7F)) {
            ++i;
            continue;
        }
        if (c < 0x80) return false;
        unsigned char seq[5] = {};
        const size_t left = size - i < 4 ? size - i : 4;
        std::memcpy(seq, head + i, left);
        const int n = safe_text_utf8_sequence(seq);
        if (n == 0) return size - i < 4 && size == FILE_KIND_HEAD_BYTES;  // cut at the end of what was read
        i += static_cast<size_t>(n);
    }
    return true;
}

const char* file_kind_name(const uint8_t* head, size_t size) {
    if (size == 0) return nullptr;
    if (starts(head, size, "\x89PNG\r\n\x1a\n", 8)) return "a PNG image";
    if (starts(head, size, "\xff\xd8\xff", 3)) return "a JPEG image";
    if (starts(head, size, "GIF87a", 6) || starts(head, size, "GIF89a", 6)) return "a GIF image";
    if (starts(head, size, "ID3", 3)) return "an MP3 file";
    // An MPEG audio frame: 11 sync bits, then a version, a layer, a bit rate
    // and a sample rate that are not reserved (so that a run of 0xFF is none).
    if (size >= 3 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 && (head[1] & 0x18) != 0x08 &&
        (head[1] & 0x06) != 0 && (head[2] >> 4) != 15 && ((head[2] >> 2) & 3) != 3)
        return "an MP3 file";
    if (starts(head, size, "OggS", 4)) return "an Ogg file";
    if (starts(head, size, "fLaC", 4)) return "a FLAC file";
    if (starts(head, size, "RIFF", 4)) return starts(head, size, "WAVE", 4, 8) ? "a WAV file" : "a RIFF file";
    if (starts(head, size, "PK\x03\x04", 4) || starts(head, size, "PK\x05\x06", 4)) return "a ZIP archive";
    if (starts(head, size, "%PDF-", 5)) return "a PDF document";
    if (starts(head, size, "MThd", 4)) return "a MIDI file";
    return is_text(head, size) ? "text" : nullptr;
}

void file_kind_refusal(const uint8_t* head, size_t size, const char* reason, char* out, size_t cap) {
    const char* kind = file_kind_name(head, size);
    if (kind)
        std::snprintf(out, cap, "not a VMUS song (%s: %s)", kind, reason);
    else if (size > 0 && head[0] > 12)
        std::snprintf(out, cap, "not a VMUS song (%s)", reason);
    else
        std::snprintf(out, cap, "%s", reason);
}
