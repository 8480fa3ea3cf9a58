// SPDX-License-Identifier: MIT
// What a file that is not a song is, told by its first bytes, so that a
// refusal can say "not a VMUS song" and name the kind. A song has no magic
// number: the voice-table check of the library (vmus_probe) alone decides
// what is a song; this only words the refusal of what it turned down.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of a file's start that file_kind_name looks at (fewer when the file is shorter).
constexpr size_t FILE_KIND_HEAD_BYTES = 512;

// The kind of a file whose first size bytes are head, by magic bytes: "a PNG
// image", "a JPEG image", "a GIF image", "an MP3 file" (an ID3 tag or an MPEG
// audio frame), "an Ogg file", "a FLAC file", "a WAV file", "a RIFF file",
// "a ZIP archive", "a PDF document", "a MIDI file", or "text" (every byte a
// tab, line break, form feed or printable ASCII, or well-formed UTF-8);
// null when none of these (or size 0).
const char* file_kind_name(const uint8_t* head, size_t size);

// The refusal of a file the voice-table check turned down for reason (the
// library's text): "not a VMUS song (KIND: REASON)" when its kind is known,
// "not a VMUS song (REASON)" when its first byte, the voice count, is above
// 12 (no song starts so), else reason alone (a damaged song, a short file).
// Into out (cap bytes, terminated).
void file_kind_refusal(const uint8_t* head, size_t size, const char* reason, char* out, size_t cap);
