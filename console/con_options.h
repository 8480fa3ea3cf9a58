// The command line, parsed once into one record and checked once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "console/con_range.h"

// Where the first song goes.
enum ConOutput {
    CON_OUT_PLAY = 0,  // the audio device, with the display
    CON_OUT_RAW = 1,   // a headerless PCM file (second word ending in .raw, any case)
    CON_OUT_WAV = 2,   // a WAV file (second word ending in .wav, any case)
    CON_OUT_STDOUT = 3,  // raw PCM on standard output (second word "-")
};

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
    int buffer_ms;                    // --buffer: sound queued for the audio output, ms; 0: its default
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
