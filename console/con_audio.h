// The audio sink of the play loop: the default output device, 44100 Hz,
// two interleaved 16-bit channels, written with a blocking call that paces
// the loop. con_portaudio.cpp is the player's sink; tests link a recording one.
#pragma once

#include "engine/engine.h"

struct ConAudio {
    void* stream;       // the open stream; null while closed
    int running;        // 1 while the stream plays (not paused)
    double latency_s;   // how far the written frames run ahead of the sound heard
    char error[160];    // why con_audio_open failed: one line, no newline
};

// Opens and starts the default output. 0 when it plays; 1 when no output can
// be opened, with a.error set and nothing left open (no library is left
// initialised, nothing may be written or closed). Prints nothing.
int con_audio_open(ConAudio& a);

// Queues count frames (0..MIX_BUFFER_FRAMES), waiting while the queue is full.
void con_audio_write(ConAudio& a, const StereoFrame* frames, int count);

// Pause: lets the queued frames play out, then stops the stream (no more
// frames reach the device). Resume starts it again. Only while open.
void con_audio_pause(ConAudio& a);
void con_audio_resume(ConAudio& a);

// Lets the queued frames play out, stops and closes the stream and shuts the
// library down. Only after a successful open.
void con_audio_close(ConAudio& a);
