// Rendering a song into a file instead of the audio device: headerless raw
// PCM, a WAV file or raw PCM on standard output, 44100 Hz, two interleaved
// 16-bit little-endian channels. The frames come from the library's RENDER
// behaviour (include/vmus/vmus.h); each output is a sink of its own
// (con_render_raw.cpp, con_render_wav.cpp, con_render_stdout.cpp).
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "console/con_range.h"
#include "vmus/vmus.h"

constexpr int CON_WAV_HEADER_BYTES = 44;
constexpr int CON_WAV_SMPL_BYTES = 68;  // the smpl chunk with one loop, its 8-byte header included
constexpr int CON_RENDER_PIECE_FRAMES = 576;  // frames taken from the library and written at a time

// Fills a canonical 44-byte WAV header: PCM, 2 channels, 44100 Hz, 16 bits,
// data_bytes of frames (a multiple of 4, at most 0xFFFFFFFF - 36).
void con_wav_header(uint8_t out[CON_WAV_HEADER_BYTES], uint32_t data_bytes);

// Where a render's bytes go. An open function makes the sink ready (a file
// created or replaced, a WAV header with sizes 0 written); finish completes
// it once the frames are written (the WAV header's sizes) and closes what
// the open opened.
struct ConSink {
    FILE* out;                                   // the bytes of the frames go here
    int64_t loop_start, loop_frames;             // WAV: the song's first loop in the file's frames; -1 (set by open): none
    int (*finish)(ConSink& s, uint64_t frames);  // 0, or 1 when the output could not be written completely
    char buffer[1 << 16];                        // stdio's buffer for a file
};

// con_render_raw.cpp: creates (or replaces) path for headerless PCM. 0, or 1
// with errno set when the file cannot be created.
int con_sink_raw_open(ConSink& s, const char* path);
// con_render_wav.cpp: the same with a WAV header, whose sizes finish fills in
// with the frames written (also after an interrupted render).
int con_sink_wav_open(ConSink& s, const char* path);
// con_render_stdout.cpp: raw PCM on standard output (switched to binary); not
// closed by finish, only flushed.
int con_sink_stdout_open(ConSink& s);

// The trace line of a command fetched, as the engine prints it
// ("\nV0:(0X0005)\tNOTE\t(48)02 00"), on ctx (a FILE*; null: standard output).
// For vmus_options.on_trace.
void con_render_trace(void* ctx, int voice, unsigned offset, unsigned opcode, unsigned b1, unsigned b2);

struct ConRenderOptions {
    ConRange range;     // the part of the output to write, with its fade
    FILE* progress;     // where a progress line goes (a terminal), or null for none
    // Called after each piece is written with the frames written so far (tests
    // raise a signal from here); null: none.
    void (*after_piece)(void* ctx, uint64_t frames);
    void* piece_ctx;
    // 1: the frames before range.start are rendered and dropped instead of
    // sought past, so that every tick from the song's first runs as it plays
    // (and prints its trace); the frames written are the same.
    int run_from_start;
};

struct ConRenderResult {
    uint64_t frames;    // frames written
    uint32_t ticks;     // ticks of the song run
    int bounded;        // 1 when a SONG_RUN_LIMIT_* bound stopped a song that had not ended
    int write_failed;   // 1 when the output could not be written completely
    int signal;         // the signal that stopped the render (con_render_catch_signals), or 0
};

// From here on SIGINT, SIGTERM and SIGHUP (where there is one) stop a render
// after the piece it is writing, instead of ending the process at once: the
// sink is finished with what was written and con_render_song returns the
// signal in its result. Also clears a signal caught before.
void con_render_catch_signals();

// Renders the handle's output (a RENDER handle, at its start) into the sink,
// range.start to range.end with the range's fade, in pieces of
// CON_RENDER_PIECE_FRAMES, then finishes the sink. The trace lines are the
// handle's on_trace: those of every tick run, which are the ticks up to the
// one that holds the range's last frame, or every tick up to the song's end
// when the range reaches it (also when that end brings no frame at all);
// from the song's first tick with run_from_start, else from the tick after
// the one that holds range.start. 0, or 1 when writing failed.
int con_render_song(vmus_song* song, ConSink& sink, const ConRenderOptions& o, ConRenderResult* r);
