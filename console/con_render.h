// SPDX-License-Identifier: MIT
// Rendering a song into a file instead of the audio device: headerless raw
// PCM, a WAV file or raw PCM on standard output (two interleaved 16-bit
// little-endian channels, or 32-bit float ones), and where this build has
// their libraries FLAC, Ogg Vorbis, Ogg Opus, MP3 and AIFF. The frames come
// from the library's RENDER behaviour (include/vmus/vmus.h); each output is
// a sink of its own (con_render_raw.cpp, con_render_wav.cpp,
// con_render_stdout.cpp, con_render_flac.cpp, ...), chosen in con_sink.cpp.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "console/con_range.h"
#include "vmus/vmus.h"

constexpr int CON_WAV_HEADER_BYTES = 44;
constexpr int CON_WAV_SMPL_BYTES = 68;  // the smpl chunk with one loop, its 8-byte header included
constexpr int CON_RENDER_PIECE_FRAMES = 576;  // frames taken from the library and written at a time

constexpr int CON_WAV_FLOAT_HEADER_BYTES = 58;  // with the fmt extension size and the fact chunk

// Fills a canonical 44-byte WAV header: PCM, 2 channels, rate_hz, 16 bits,
// data_bytes of frames (a multiple of 4, at most 0xFFFFFFFF - 36).
void con_wav_header(uint8_t out[CON_WAV_HEADER_BYTES], uint32_t data_bytes, int32_t rate_hz = VMUS_RATE_HZ);
// The header of 32-bit float WAV (format 3, IEEE float) at rate_hz: an
// 18-byte fmt chunk and a fact chunk with the frame count, then data_bytes of
// frames (a multiple of 8, at most 0xFFFFFFFF - 50).
void con_wav_float_header(uint8_t out[CON_WAV_FLOAT_HEADER_BYTES], uint32_t data_bytes, int32_t rate_hz);

// One piece of interleaved stereo as a sink takes it: pcm (16-bit, the gain
// applied and clipped) or f (float, full scale 1.0, the gain applied, not
// clipped), whichever the sink's takes_float asks for.
struct ConPiece {
    const int16_t* pcm;
    const float* f;
    size_t frames;
};

// What a render writes into the formats that hold tags. Strings are UTF-8.
struct ConTags {
    const char* title;       // the first title line, trimmed; "" for none
    const char* comment;     // the four title lines, trimmed, one per line
    const char* encoder;     // "vmus VERSION"
    int loudness;            // 1 when the two fields below hold a measurement of the output
    double integrated_lufs;  // EBU R128 integrated loudness; -HUGE_VAL for silence
    double true_peak;        // the largest true peak of both channels, as a ratio of full scale
    int64_t loop_start;      // the song's first loop in the file's frames (LOOPSTART); -1 or loop_frames <= 0: none
    int64_t loop_frames;     // its length in frames (LOOPLENGTH)
};

// The tags of a song: the text of its title lines (UTF-8, each trimmed of
// spaces at both ends; the comment leaves out empty lines at the end) and the
// encoder's name. tags' pointers point into this record.
struct ConSongTags {
    ConTags tags;
    char title[VMUS_TITLE_COLUMNS * 4 + 1];
    char comment[(VMUS_TITLE_COLUMNS * 4 + 1) * VMUS_TITLE_LINES];
};
void con_tags_of_song(const vmus_song* song, const char* encoder, ConSongTags& out);

// REPLAYGAIN_TRACK_GAIN ("%.2f dB" of -18 LUFS minus the loudness),
// REPLAYGAIN_TRACK_PEAK ("%.6f") and R128_TRACK_GAIN (256 x (-23 LUFS minus
// the loudness), rounded, within int16) as text; 1 when the tags hold no
// finite loudness (silence, or not measured): nothing to write.
int con_tags_replaygain(const ConTags& t, char gain[32], char peak[32]);
int con_tags_r128(const ConTags& t, char gain[16]);

// The tags of a render as name and value pairs, in the order they are
// written: TITLE, COMMENT, ENCODER, then the loudness: REPLAYGAIN_TRACK_GAIN
// and REPLAYGAIN_TRACK_PEAK, or for Ogg Opus (r128 1) R128_TRACK_GAIN alone,
// which that format uses in their place; then LOOPSTART and LOOPLENGTH (in
// decimal frames) where the tags hold a loop. Empty values are left out.
struct ConTagList {
    int count;
    const char* name[8];
    const char* value[8];
    char gain[32], peak[32];              // the loudness values' text
    char loop_start[24], loop_frames[24];  // the loop's text
};
void con_tags_list(const ConTags* t, int r128, ConTagList& out);

// What a sink's open needs besides the path.
struct ConSinkSetup {
    int32_t rate_hz;       // frames per second of the render
    int float_output;      // --float: 32-bit float samples where the format has them (WAV, raw)
    double quality;        // --quality, or a NaN for the format's default
    const ConTags* tags;   // null: no tags
};

// Where a render's bytes go. An open function makes the sink ready (a file
// created or replaced, a WAV header with sizes 0 written); write takes each
// piece; finish completes it once the frames are written (the WAV header's
// sizes, an encoder's last packets) and closes what the open opened.
struct ConSink {
    FILE* out;                                   // the file of the stdio sinks; null for the others
    int (*write)(ConSink& s, const ConPiece& p); // 0, or 1 when the piece could not be written whole
    int64_t loop_start, loop_frames;             // WAV: the song's first loop in the file's frames; -1 (set by open): none
    int (*finish)(ConSink& s, uint64_t frames);  // 0, or 1 when the output could not be written completely
    int takes_float;                             // 1: write reads ConPiece::f; 0: ConPiece::pcm
    int32_t rate_hz;                             // frames per second (the WAV header's rate)
    char error[160];                             // why an open failed, where errno does not say it; "" else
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
// The raw and WAV sinks at setup's rate, in 32-bit float with setup.float_output.
int con_sink_raw_open_setup(ConSink& s, const char* path, const ConSinkSetup& setup);
int con_sink_wav_open_setup(ConSink& s, const char* path, const ConSinkSetup& setup);
int con_sink_stdout_open_setup(ConSink& s, const ConSinkSetup& setup);
// Opens the sink of an output type (con_options.h's ConOutput, any but
// CON_OUT_PLAY) on path ("-": standard output). 0, or 1 with s.error (or
// errno, when s.error is "") saying why.
int con_sink_open(ConSink& s, int output, const char* path, const ConSinkSetup& setup);

// Binds the write of the stdio sinks: little-endian 16-bit or float samples.
void con_sink_stdio_writes(ConSink& s, int float_output);
// The sinks built only where their libraries were found (con_sink.cpp lists
// them): 16-bit FLAC, Ogg Vorbis, Ogg Opus (48000 Hz, the encoder resampling
// other rates), MP3 with an ID3v2.4 tag, 16-bit AIFF. 0, or 1 with s.error
// (or errno) saying why.
int con_sink_flac_open(ConSink& s, const char* path, const ConSinkSetup& setup);
int con_sink_ogg_open(ConSink& s, const char* path, const ConSinkSetup& setup);
int con_sink_opus_open(ConSink& s, const char* path, const ConSinkSetup& setup);
int con_sink_mp3_open(ConSink& s, const char* path, const ConSinkSetup& setup);
int con_sink_aiff_open(ConSink& s, const char* path, const ConSinkSetup& setup);

// The trace line of a command fetched, as the engine prints it
// ("\nV0:(0X0005)\tNOTE\t(48)02 00"), on ctx (a FILE*; null: standard output).
// For vmus_options.on_trace.
void con_render_trace(void* ctx, int voice, unsigned offset, unsigned opcode, unsigned b1, unsigned b2);

struct ConRenderOptions {
    ConRange range;     // the part of the output to write, with its fade
    double gain_db;     // --gain: added to every sample (16-bit output clips); 0: none
    int32_t rate_hz;    // frames per second of the handle; 0: VMUS_RATE_HZ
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
    uint64_t clipped;   // 16-bit samples (left and right counted apart) that the gain pushed past full scale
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

// The signal con_render_catch_signals caught since, or 0.
int con_render_stop_signal();

// The steps of con_render_song, which the loudness pass takes too.
// con_render_stop: the frame the render stops before, or -1 for the song's
// own end (a range that reaches it). con_render_begin: brings the handle (at
// its start) to range.start, by a seek or, with run_from_start, rendering and
// dropping the frames before it; returns the handle's position.
// con_render_piece renders the next piece from at (the handle's position) up
// to stop: at most CON_RENDER_PIECE_FRAMES frames, faded, the gain applied;
// 16-bit samples in pcm (clipped, each clipped sample counted in *clipped)
// and, with as_float, float ones in f. Returns the frames (0 at the end).
struct ConPieceBuffers {
    int16_t pcm[2 * CON_RENDER_PIECE_FRAMES];
    float f[2 * CON_RENDER_PIECE_FRAMES];
};
int64_t con_render_stop(vmus_song* song, const ConRenderOptions& o);
int64_t con_render_begin(vmus_song* song, const ConRenderOptions& o);
size_t con_render_piece(vmus_song* song, const ConRenderOptions& o, int64_t stop, int64_t at, int as_float,
                        ConPieceBuffers& b, uint64_t* clipped);

// The meter under con_render_loudness. con_meter_new: a meter for stereo at
// rate_hz, or null (no meter in this build, or no memory); con_meter_add
// takes a piece's 16-bit or float samples; con_meter_end fills t's loudness
// fields (0) or says it could not (1), and frees the meter.
struct ConMeter;
ConMeter* con_meter_new(int32_t rate_hz);
void con_meter_add(ConMeter* m, const ConPiece& p, int as_float);
int con_meter_end(ConMeter* m, ConTags& t);

// The loudness of what con_render_song would write from the handle (a
// RENDER handle at its start, without trace lines): the same range, fade and
// gain, 16-bit samples clipped as a 16-bit sink gets them (as_float 0) or
// float ones. Fills integrated_lufs and true_peak of t and sets t.loudness.
// 0, or 1 when the measurement could not be made (this build has no loudness
// meter, or it failed). A signal stops it (the result's signal).
int con_render_loudness(vmus_song* song, const ConRenderOptions& o, int as_float, ConTags& t, int* signal);
