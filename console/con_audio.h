// SPDX-License-Identifier: MIT
// The audio sink of the play loop: the default output device, 44100 Hz (or
// the rate asked for), two interleaved 16-bit channels. The device is asked to hold buffer_ms of
// sound, and a ring of the sink's own holds up to half as much again for the
// device to be fed from; a write waits while both are full, which paces the
// loop. con_portaudio.cpp is the player's sink; tests link a recording one.
#pragma once

#include <cstdint>

#include "vmus/vmus.h"

// One output frame as the library renders it: the left sample, then the right.
struct ConFrame {
    int16_t left;
    int16_t right;
};
static_assert(sizeof(ConFrame) == VMUS_CHANNELS * sizeof(int16_t), "interleaved as vmus_render writes it");

constexpr int CON_RATE_HZ = VMUS_RATE_HZ;  // output frames per second
constexpr int CON_PIECE_FRAMES = 576;      // the most frames one con_audio_write takes

// The sound the device holds when ConAudio.buffer_ms is 0, in milliseconds:
// what lets a machine whose every core is busy, or a player stopped for a
// moment, go on without a gap (the README gives the figures it was chosen by).
constexpr int CON_AUDIO_BUFFER_MS = 400;
// The range --buffer accepts, in milliseconds.
constexpr int CON_AUDIO_BUFFER_MS_MIN = 20;
constexpr int CON_AUDIO_BUFFER_MS_MAX = 10000;

struct ConAudio {
    void* stream;       // the open stream and its queue; null while closed
    int running;        // 1 while the stream plays (not paused)
    int buffer_ms;      // the sound the device holds, set before con_audio_open; 0: CON_AUDIO_BUFFER_MS
    int32_t rate_hz;    // frames per second, set before con_audio_open; 0: VMUS_RATE_HZ
    int underruns;       // times the output ran out of frames while playing since con_audio_open,
                         // the process running (a busy machine)
    int stopped_underruns;  // times it ran out because the process was stopped from outside (SIGSTOP);
                            // a suspend the user asked for (Ctrl-Z) is counted in neither
    double latency_s;   // the device's own delay between a frame it takes and the frame heard
    char error[160];    // why con_audio_open failed: one line, no newline
};

// The process was stopped and has just continued (POSIX: SIGCONT); by_user
// is 1 when the user suspended it (Ctrl-Z, SIGTSTP), 0 for a stop from
// outside (SIGSTOP). The output running dry then is no busy machine.
// Async-signal-safe: it only counts.
void con_audio_note_continue(int by_user);

// Continues noted so far: every one (by_user 0), or those the user asked for (1).
uint32_t con_audio_continues(int by_user);

// The queue length asked for, in milliseconds: buffer_ms, or the default for 0.
int con_audio_buffer_ms(const ConAudio& a);

// Opens and starts the default output. 0 when it plays; 1 when no output can
// be opened, with a.error set and nothing left open (no library is left
// initialised, nothing may be written or closed). Prints nothing; what the
// audio library prints on standard error while the output is open is kept
// from the terminal. Sets underruns to 0; keeps buffer_ms.
int con_audio_open(ConAudio& a);

// Queues count frames (0..CON_PIECE_FRAMES), waiting while the queue is full.
// While paused it never waits: what does not fit is dropped (the play loop
// writes nothing while paused).
void con_audio_write(ConAudio& a, const ConFrame* frames, int count);

// Drops every frame written and not yet heard, at once (a seek). Paused or
// playing, the stream stays as it was; the next frame written is the next
// one heard.
void con_audio_flush(ConAudio& a);

// Of frames_written (every frame written since the output was opened or last
// flushed), those the listener has heard: frames_written less what is still
// queued and in the device's delay, never below 0.
uint64_t con_audio_heard_frames(const ConAudio& a, uint64_t frames_written);

// Pause: the sound stops at once; the frames not heard yet stay queued.
// Resume goes on with the very next frame, nothing lost or repeated. Only
// while open.
void con_audio_pause(ConAudio& a);
void con_audio_resume(ConAudio& a);

// No more frames will be written: the queued frames play out (resuming a
// paused stream first) and the stream stops once they have, without waiting
// for it; con_audio_heard_frames goes on counting them as they are heard, and
// the device emptying at the end is not the output running dry. Only while
// open; con_audio_close then waits for what is left.
void con_audio_finish(ConAudio& a);

// Lets the queued frames play out (resuming a paused stream first), stops and
// closes the stream and shuts the library down. Only after a successful open.
// underruns keeps its count.
void con_audio_close(ConAudio& a);

// The notice for an output that ran dry: for a.underruns > 0 one line with
// its newline, e.g. "vmusplay: the audio output ran dry 2 times (the machine
// was busy); try --buffer 800"; for a.stopped_underruns > 0 (after it) "vmusplay:
// the audio output ran dry 1 time while the player was stopped"; empty when
// neither. Returns the length.
int con_audio_underrun_text(const ConAudio& a, char* out, int cap);

// Prints that notice on standard error when the output ran dry; for after the
// display is given back.
void con_audio_report(const ConAudio& a);
