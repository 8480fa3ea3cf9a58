// SPDX-License-Identifier: MIT
// The command line, parsed once into one record and checked once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "console/con_range.h"

// Where the first song goes. The file types are named by the output's
// extension, in any case (con_sink.cpp holds the table).
enum ConOutput {
    CON_OUT_PLAY = 0,  // the audio device, with the display
    CON_OUT_RAW = 1,   // a headerless PCM file (.raw)
    CON_OUT_WAV = 2,   // a WAV file (.wav)
    CON_OUT_STDOUT = 3,  // raw PCM on standard output (second word "-")
    CON_OUT_FLAC = 4,  // .flac
    CON_OUT_OGG = 5,   // Ogg Vorbis (.ogg)
    CON_OUT_OPUS = 6,  // Ogg Opus (.opus)
    CON_OUT_MP3 = 7,   // .mp3
    CON_OUT_AIFF = 8,  // .aiff, .aif
};

// The output type a word's extension names in this build, CON_OUT_PLAY for
// none. known (if not null) is set to 1 for an extension of any type vmusplay
// knows, also one this build lacks.
ConOutput con_output_of(const char* word, int* known);
// The extensions this build writes, as "a, b, ... and c".
const char* con_output_list();
// 1 for an output type whose format takes --quality (the lossy ones).
int con_output_lossy(ConOutput out);

struct ConOptions {
    const char* program;              // the first word, for the usage text
    int help;                         // -h, --help
    int version;                      // -V, --version
    int info;                         // -i, --info: describe the songs, play nothing
    int trace;                        // trace lines while rendering; --no-trace clears it
    ConOutput output;                 // what the second word selected
    const char* output_path;          // the file to render into, or null
    std::vector<const char*> songs;   // song files in command-line order
    int ignored;                      // words after a render target, which are ignored
    int json;                         // --json: --info as one JSON array
    ConRangeRequest range;            // --start, --end, --fade (ms; end -1 and fade 0 when not given)
    int fade_given;                   // --fade was given (also as 0)
    int loops;                        // --loops: 0..VMUS_LOOPS_MAX; -1 when not given
    int buffer_ms;                    // --buffer: sound queued for the audio output, ms; 0: its default
    int float_output;                 // --float: 32-bit float samples (WAV, raw)
    double gain_db;                   // --gain DB for renders; 0: none
    double quality;                   // --quality; NaN when not given
    int loudness;                     // --loudness: with --info, measure each song's loudness
    int rate_hz;                      // --rate: output frames per second, 8000..192000; 0: 44100
    // The list of songs: --shuffle, --seed N (the shuffle's seed; without it
    // one from the clock), --repeat (the list again and again until q).
    int shuffle;
    int repeat;
    int seed_given;
    uint64_t seed;
    uint32_t mute;                    // --mute: voices muted (bit v for voice v); 0: none
    uint32_t solo;                    // --solo: the voices heard, every other muted; 0: not given
    const char* stems;                // --stems: the directory the stems go into, or null
    char error[256];                  // why the command line is refused
};

// The usage line; %s is the program name.
extern const char* const CON_USAGE;

// The voices a play or render mutes: --mute's, and with --solo every voice
// it does not name.
uint32_t con_options_muted(const ConOptions& o);

// Parses argv. 0 when the command line is usable (it may still name no song:
// then the caller prints the usage text); 1 when it is refused, with o.error
// set. Options may stand anywhere; "--" ends them; "-" alone is a word.
int con_options_parse(ConOptions& o, int argc, char** argv);

// Prints the usage line, then one line per option and per key.
void con_options_help(const ConOptions& o, FILE* out);
