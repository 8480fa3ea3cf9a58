// The audio sink over PortAudio's blocking interface.
//
// The library prints its own and the sound system's diagnostics on standard
// error while it probes devices (ALSA lists every configuration it cannot
// open); standard error is muted while the library starts, opens the stream
// and shuts down, and the player prints one line of its own instead. Some
// configurations make the library abort on an assertion (ALSA with no devices
// at all, in its device scan): while muted, that abort prints one line of ours
// and ends the player with status 1. The keyboard is never in raw mode then.
#include "console/con_audio.h"

#include <cstdio>
#include <cstring>
#include <portaudio.h>

#include "console/con_stdio.h"

static const char ABORT_OPEN[] =
    "vmusplay: the audio library aborted while looking for an output device; check the sound system's "
    "configuration\n";
static const char ABORT_CLOSE[] = "vmusplay: the audio library aborted while closing the output\n";

static void set_error(ConAudio& a, const char* what, PaError err) {
    const char* reason = Pa_GetErrorText(err);
    if (err == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && host->errorText[0]) reason = host->errorText;
    }
    std::snprintf(a.error, sizeof a.error, "%s: %s", what, reason);
}

int con_audio_open(ConAudio& a) {
    a.stream = nullptr;
    a.running = 0;
    a.latency_s = 0.0;
    a.dry_runs = 0;
    a.error[0] = 0;
    const int muted = con_stdio_mute_stderr(ABORT_OPEN);
    PaError err = Pa_Initialize();
    if (err != paNoError) {
        con_stdio_unmute_stderr(muted);
        set_error(a, "cannot start the audio library", err);
        return 1;
    }
    PaStream* stream = nullptr;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        std::snprintf(a.error, sizeof a.error, "no audio output device (no sound card or sound server found)");
        err = paNoDevice;
    } else {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        PaStreamParameters out;
        std::memset(&out, 0, sizeof out);
        out.device = device;
        out.channelCount = 2;
        out.sampleFormat = paInt16;
        out.suggestedLatency = info ? info->defaultHighOutputLatency : 0.1;
        err = Pa_OpenStream(&stream, nullptr, &out, MIX_RATE_HZ, paFramesPerBufferUnspecified, paClipOff, nullptr,
                            nullptr);
        if (err != paNoError) {
            set_error(a, "cannot open the audio output", err);
            stream = nullptr;
        } else {
            err = Pa_StartStream(stream);
            if (err != paNoError) {
                set_error(a, "cannot start the audio output", err);
                Pa_CloseStream(stream);
                stream = nullptr;
            }
        }
    }
    if (err != paNoError) {
        // The one way out of a failed open: nothing stays open, the library is shut down.
        Pa_Terminate();
        con_stdio_unmute_stderr(muted);
        return 1;
    }
    con_stdio_unmute_stderr(muted);
    const PaStreamInfo* si = Pa_GetStreamInfo(stream);
    a.latency_s = si ? si->outputLatency : 0.0;
    a.stream = stream;
    a.running = 1;
    return 0;
}

void con_audio_write(ConAudio& a, const StereoFrame* frames, int count) {
    if (!a.stream || !a.running || count <= 0) return;
    if (Pa_WriteStream(static_cast<PaStream*>(a.stream), frames, static_cast<unsigned long>(count)) ==
        paOutputUnderflowed)
        ++a.dry_runs;
}

void con_audio_flush(ConAudio& a) {
    if (!a.stream || !a.running) return;
    PaStream* s = static_cast<PaStream*>(a.stream);
    Pa_AbortStream(s);  // drops what is queued
    Pa_StartStream(s);
}

uint64_t con_audio_heard_frames(const ConAudio& a, uint64_t frames_written) {
    if (!a.running) return frames_written;  // paused: the queue played out before the stream stopped
    const uint64_t delay = static_cast<uint64_t>(a.latency_s * MIX_RATE_HZ);
    return frames_written > delay ? frames_written - delay : 0;
}

void con_audio_pause(ConAudio& a) {
    if (!a.stream || !a.running) return;
    Pa_StopStream(static_cast<PaStream*>(a.stream));  // plays out what is queued
    a.running = 0;
}

void con_audio_resume(ConAudio& a) {
    if (!a.stream || a.running) return;
    Pa_StartStream(static_cast<PaStream*>(a.stream));
    a.running = 1;
}

void con_audio_close(ConAudio& a) {
    if (!a.stream) return;
    PaStream* s = static_cast<PaStream*>(a.stream);
    if (a.running) Pa_StopStream(s);  // waits until the queued frames have played
    const int muted = con_stdio_mute_stderr(ABORT_CLOSE);
    Pa_CloseStream(s);
    Pa_Terminate();
    con_stdio_unmute_stderr(muted);
    a.stream = nullptr;
    a.running = 0;
}
