// Rendering a song into a file instead of the audio device: headerless raw
// PCM or a WAV file, 44100 Hz, two interleaved 16-bit little-endian channels.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/engine.h"

constexpr int CON_WAV_HEADER_BYTES = 44;

struct ConRenderOptions {
    int trace;          // 1: seq_tick prints its trace lines (to e.trace_file or standard output)
    int wav;            // 1: a WAV header before the frames, its sizes filled in at the end
    FILE* progress;     // where a progress line goes (a terminal), or null for none
    int length_s;       // the song's length for the progress line; < 0 when unknown
};

struct ConRenderResult {
    uint64_t frames;    // frames written
    uint32_t ticks;     // ticks run
    int bounded;        // 1 when a SONG_RUN_LIMIT_* bound stopped a song that had not ended
    int write_failed;   // 1 when the output could not be written completely
};

// Fills a canonical 44-byte WAV header: PCM, 2 channels, 44100 Hz, 16 bits,
// data_bytes of frames (a multiple of 4, at most 0xFFFFFFFF - 36).
void con_wav_header(uint8_t out[CON_WAV_HEADER_BYTES], uint32_t data_bytes);

// Renders the loaded song from its start into out, which the caller opened
// (binary) and closes. Ticks before the first note give no frames; each tick
// adds tempo / TEMPO_UNITS_PER_FRAME frames to what is due, rendered in pieces
// of at most MIX_BUFFER_FRAMES, and the fraction is carried. A song that does
// not end stops at the first SONG_RUN_LIMIT_* bound. 0, or 1 when writing failed.
int con_render_stream(Engine& e, FILE* out, const ConRenderOptions& o, ConRenderResult* r);

// Creates (or replaces) the file at path and renders the loaded song into it
// as raw PCM with the trace on. 0 when done; 1 when the file cannot be
// created (before any tick has run) or written.
int con_render_raw(Engine& e, const char* path);
