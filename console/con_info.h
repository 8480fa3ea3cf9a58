// SPDX-License-Identifier: MIT
// Facts about a song without playing it, from the library: what --info
// prints, as text or as JSON.
#pragma once

#include <cstddef>
#include <cstdio>

#include "vmus/vmus.h"

// Prints --info's facts of a song opened through the library (a RENDER
// handle): its title lines, voices, the exact length rounded to a tenth of a
// second and the plug-in's (whole seconds), or the time up to the run limit
// for a song that does not end, and the tempo range as TEMPO operands. Title glyphs and the path go out as UTF-8 when utf8 is 1, as
// printable ASCII when it is 0 (con_text.h).
void con_info_print(const vmus_song* song, const char* path, int utf8, FILE* out);

// Why the song at path cannot be opened (r, the library's refusal), as the
// player says it: for a file the voice-table check turned down, with "not a
// VMUS song" and the file's kind where its first bytes tell it
// (file_kind_refusal: "not a VMUS song (a PNG image: song has more than 12
// voices)"); else the library's text. Into out (cap bytes).
void con_info_refusal(const char* path, vmus_result r, char* out, size_t cap);

// --info --json: writes "[" before the first song, "," between songs and "]"
// with a newline after the last (call con_info_json_end).
// One object per song: {"file", "title" (four UTF-8 lines, trailing spaces
// dropped), "voices", "length_ms" (as the plug-in measures it: kept for the
// scripts that read it), "length_frames" (the exact length of the render),
// "plugin_length_ms" (= length_ms), "exact_length_ms" (the render's, in ms,
// truncated), "exact_length_frames" (= length_frames), "tempo_min",
// "tempo_max" (the engine's tempo: half the TEMPO operand), "error"}; a
// song that does not end has null lengths; a song that cannot be opened
// (song null) has null facts and its reason in "error".
void con_info_json(FILE* out, int index, const char* path, const vmus_song* song, const char* error);
void con_info_json_end(FILE* out, int count);

// s as a JSON string with its quotes: '"', '\\' and control bytes escaped,
// valid UTF-8 kept, any other byte as U+FFFD.
void con_info_json_string(FILE* out, const char* s);
