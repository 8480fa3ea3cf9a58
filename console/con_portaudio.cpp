// The audio sink over PortAudio's callback interface, with a ring of our own.
//
// Where the sound waits. The device is asked for a latency of the whole
// buffer (buffer_ms): that much sound sits in the device or the sound server,
// beyond the reach of this process, so that the player may be kept from the
// processor for nearly that long (a busy machine, a stopped process) without
// a gap. The ring holds what the device is fed from: up to half the buffer
// again ahead of the device, and behind it every frame handed over that may
// not have been heard yet. A callback that finds the ring short waits for the
// player for up to half the device's latency before it hands over silence.
//
// Positions are frames counted from con_audio_open over the ring's life:
// `w` the next frame written, `r` the next frame handed to the device, and
// the frame heard, estimated from the device's clock: each callback notes at
// which stream time the first frame it hands over reaches the listener
// (`anchor`: the frame heard at stream time 0). Pause stops the stream at
// once, dropping what the device holds, and moves `r` back to the frame heard,
// so that resume starts with it; flush moves `r` up to `w`. `r` moves only
// while the stream is stopped or in the callback, never both at once.
//
// The stream starts only once the queue is full (or on close or resume), so
// that the device is primed with the song, never with silence; a callback
// that finds the ring empty while the song goes on is a dry run, as is one
// that comes after the device has played all it held, or one the host says
// came too late.
//
// Standard error. The library prints its own and the sound system's
// diagnostics on standard error: while it probes devices (ALSA lists every
// configuration it cannot open) and while it plays (ALSA reports every
// underrun). Standard error is muted from con_audio_open until
// con_audio_close has shut the library down, and the player prints lines of
// its own instead. Some configurations make the library abort on an
// assertion (ALSA with no devices at all, in its device scan): an abort while
// opening or closing prints one line of ours and ends the player with status
// 1 (the keyboard is never in raw mode then); while playing, the keyboard
// layer's handler gives the terminal back first.
#include "console/con_audio.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <portaudio.h>

#include "console/con_stdio.h"

static const char ABORT_OPEN[] =
    "vmusplay: the audio library aborted while looking for an output device; check the sound system's "
    "configuration\n";
static const char ABORT_CLOSE[] = "vmusplay: the audio library aborted while closing the output\n";

namespace {

struct Sink {
    PaStream* stream = nullptr;
    StereoFrame* ring = nullptr;
    uint64_t cap = 0;               // frames the ring holds
    uint64_t queue = 0;             // frames queued at most: the device's share and the ring's
    uint64_t behind = 0;            // frames handed over that the device may still hold
    int muted = -1;                 // the mute's token
    int started = 0;                // the PortAudio stream runs
    std::atomic<uint64_t> w{0};     // next frame written (the main thread's)
    std::atomic<uint64_t> r{0};     // next frame handed to the device (the callback's while started)
    uint64_t base = 0;              // the last flush's position: nothing before it is queued
    std::atomic<int64_t> anchor{0}; // frame heard at stream time 0, in frames; valid when timed
    std::atomic<int> timed{0};      // a callback has set anchor since the stream started
    std::atomic<int> draining{0};   // closing: an empty ring is the end, not a dry run
    std::atomic<int> stopping{0};   // a stop is under way: the callback waits for nothing
    std::atomic<uint64_t> silence{0};  // frames of silence handed over while draining
    double wait_s = 0.0;            // how long a callback waits for a late player
    int failed = 0;                 // the stream would not start: writes only keep the pace
    double held_until = 0.0;        // stream time the device runs dry without another callback (the callback's)
    std::atomic<int> dry{0};        // dry runs seen
    std::atomic<int> in_dry{0};     // the last callback was short of frames or late
    double latency_s = 0.0;         // the device's latency, for a callback without timing
};

Sink g_sink;

void set_error(ConAudio& a, const char* what, PaError err) {
    const char* reason = Pa_GetErrorText(err);
    if (err == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && host->errorText[0]) reason = host->errorText;
    }
    std::snprintf(a.error, sizeof a.error, "%s: %s", what, reason);
}

int on_output(const void*, void* output, unsigned long count, const PaStreamCallbackTimeInfo* time,
              PaStreamCallbackFlags flags, void* user) {
    Sink& s = *static_cast<Sink*>(user);
    StereoFrame* out = static_cast<StereoFrame*>(output);
    const uint64_t r = s.r.load(std::memory_order_relaxed);
    uint64_t w = s.w.load(std::memory_order_acquire);
    // Short of frames while the song goes on: the player is late. Silence now
    // would be a gap for certain; waiting uses up some of what the device
    // holds, and the player may yet catch up. (A device that takes frames as
    // fast as they come, like ALSA's null device, is paced by the player so.)
    if (w - r < count) {
        const double until = Pa_GetStreamTime(s.stream) + s.wait_s;
        while (w - r < count && !s.draining.load(std::memory_order_relaxed) &&
               !s.stopping.load(std::memory_order_relaxed) && Pa_GetStreamTime(s.stream) < until) {
            Pa_Sleep(1);
            w = s.w.load(std::memory_order_acquire);
        }
    }
    const uint64_t take = w - r < count ? w - r : count;
    if (take < count && s.draining.load(std::memory_order_relaxed))
        s.silence.fetch_add(count - take, std::memory_order_relaxed);
    for (uint64_t i = 0; i < take;) {
        const uint64_t at = (r + i) % s.cap;
        uint64_t run = s.cap - at;
        if (run > take - i) run = take - i;
        std::memcpy(out + i, s.ring + at, static_cast<size_t>(run) * sizeof(StereoFrame));
        i += run;
    }
    if (take < count) std::memset(out + take, 0, static_cast<size_t>(count - take) * sizeof(StereoFrame));

    // When this buffer's first frame reaches the listener (silence alone
    // tells nothing: the last frames of the song keep their times).
    if (take > 0) {
        double now = time ? time->currentTime : 0.0;
        if (now <= 0.0) now = Pa_GetStreamTime(s.stream);
        double dac = time ? time->outputBufferDacTime : 0.0;
        if (dac <= 0.0) dac = now + s.latency_s;
        s.anchor.store(static_cast<int64_t>(r) - static_cast<int64_t>(std::llround(dac * MIX_RATE_HZ)),
                       std::memory_order_relaxed);
        s.timed.store(1, std::memory_order_release);
    }

    // A callback later than the end of what the device held: it ran dry
    // (some hosts say so, others, like ALSA's sound server plug-in, do not).
    double now = time ? time->currentTime : 0.0;
    if (now <= 0.0) now = Pa_GetStreamTime(s.stream);
    const bool late = s.held_until > 0.0 && now > s.held_until + 0.005;
    double dac = time ? time->outputBufferDacTime : 0.0;
    if (dac <= now) dac = now;
    s.held_until = dac + static_cast<double>(count) / MIX_RATE_HZ;

    const bool short_of_frames = take < count && !s.draining.load(std::memory_order_relaxed);
    if (short_of_frames || late || (flags & paOutputUnderflow)) {
        if (!s.in_dry.exchange(1, std::memory_order_relaxed)) s.dry.fetch_add(1, std::memory_order_relaxed);
    } else {
        s.in_dry.store(0, std::memory_order_relaxed);
    }
    s.r.store(r + take, std::memory_order_release);
    return paContinue;
}

// The frame the listener hears now: between base and r.
uint64_t heard_now(const Sink& s) {
    const uint64_t r = s.r.load(std::memory_order_acquire);
    if (!s.started || !s.timed.load(std::memory_order_acquire)) return r;
    const int64_t at = s.anchor.load(std::memory_order_relaxed) +
                       static_cast<int64_t>(std::llround(Pa_GetStreamTime(s.stream) * MIX_RATE_HZ));
    // Nothing is kept of frames older than the ring's capacity allows.
    int64_t low = static_cast<int64_t>(s.base);
    const uint64_t w = s.w.load(std::memory_order_relaxed);
    if (w > s.cap && static_cast<int64_t>(w - s.cap) > low) low = static_cast<int64_t>(w - s.cap);
    if (at < low) return static_cast<uint64_t>(low);
    return static_cast<uint64_t>(at) > r ? r : static_cast<uint64_t>(at);
}

void start(Sink& s) {
    if (s.started || !s.stream) return;
    s.stopping.store(0, std::memory_order_relaxed);
    s.held_until = 0.0;
    s.timed.store(0, std::memory_order_relaxed);
    s.in_dry.store(0, std::memory_order_relaxed);
    if (Pa_StartStream(s.stream) == paNoError)
        s.started = 1;
    else
        s.failed = 1;
}

// Stops at once, dropping what the device holds; returns the frame heard.
uint64_t stop_now(Sink& s) {
    if (!s.started) return s.r.load(std::memory_order_relaxed);
    const uint64_t heard = heard_now(s);
    s.stopping.store(1);
    Pa_AbortStream(s.stream);
    s.started = 0;
    return heard;
}

}  // namespace

int con_audio_open(ConAudio& a) {
    Sink& s = g_sink;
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
    const double buffer_s = con_audio_buffer_ms(a) / 1000.0;
    const uint64_t buffer_frames = static_cast<uint64_t>(buffer_s * MIX_RATE_HZ);
    PaStream* stream = nullptr;
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        std::snprintf(a.error, sizeof a.error, "no audio output device (no sound card or sound server found)");
        err = paNoDevice;
    } else {
        PaStreamParameters out;
        std::memset(&out, 0, sizeof out);
        out.device = device;
        out.channelCount = 2;
        out.sampleFormat = paInt16;
        out.suggestedLatency = buffer_s;
        err = Pa_OpenStream(&stream, nullptr, &out, MIX_RATE_HZ, paFramesPerBufferUnspecified,
                            paClipOff | paPrimeOutputBuffersUsingStreamCallback, on_output,
                            &s);
        if (err != paNoError) {
            set_error(a, "cannot open the audio output", err);
            stream = nullptr;
        }
    }
    if (err == paNoError) {
        const PaStreamInfo* si = Pa_GetStreamInfo(stream);
        const double latency = si && si->outputLatency > 0.0 ? si->outputLatency : buffer_s;
        // The queue: the buffer in the device and half as much again in the
        // ring, for the callback to take from when the player is late. The
        // ring keeps, behind r, what the device may hold (its latency, however
        // much more than asked it took).
        const uint64_t margin = buffer_frames / 2 > MIX_BUFFER_FRAMES * 2 ? buffer_frames / 2 : MIX_BUFFER_FRAMES * 2;
        s.queue = buffer_frames + margin;
        s.behind = static_cast<uint64_t>(latency * MIX_RATE_HZ) + MIX_BUFFER_FRAMES;
        s.cap = s.behind + s.queue + 2 * MIX_BUFFER_FRAMES;
        s.ring = new (std::nothrow) StereoFrame[s.cap];
        if (!s.ring) {
            std::snprintf(a.error, sizeof a.error, "cannot open the audio output: out of memory");
            Pa_CloseStream(stream);
            err = paInsufficientMemory;
        } else {
            s.latency_s = latency;
            a.latency_s = latency;
            s.wait_s = latency / 2.0;
        }
    }
    if (err != paNoError) {
        // The one way out of a failed open: nothing stays open, the library is shut down.
        Pa_Terminate();
        con_stdio_unmute_stderr(muted);
        return 1;
    }
    // Muted until the close: the library's messages while playing stay off
    // the display. An abort meanwhile is the keyboard layer's to handle (it
    // gives the terminal back), so this mute leaves SIGABRT alone.
    con_stdio_unmute_stderr(muted);
    s.muted = con_stdio_mute_stderr(nullptr);
    s.stream = stream;
    s.started = 0;
    s.failed = 0;
    s.w.store(0);
    s.r.store(0);
    s.base = 0;
    s.draining.store(0);
    s.dry.store(0);
    s.in_dry.store(0);
    a.stream = &s;
    a.running = 1;
    return 0;
}

void con_audio_write(ConAudio& a, const StereoFrame* frames, int count) {
    if (!a.stream || count <= 0) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    if (s.failed) {
        // The device stopped taking frames: the song goes on in silence at its pace.
        if (a.running) Pa_Sleep(static_cast<long>(count * 1000 / MIX_RATE_HZ));
        return;
    }
    for (int done = 0; done < count;) {
        const uint64_t w = s.w.load(std::memory_order_relaxed);
        const uint64_t r = s.r.load(std::memory_order_acquire);
        // Room: the queue not beyond its length, and the ring not over the
        // frames the device may still hold.
        const uint64_t queued = w - heard_now(s);
        uint64_t room = queued < s.queue ? s.queue - queued : 0;
        uint64_t keep = r > s.behind ? r - s.behind : 0;
        if (keep < s.base) keep = s.base;
        const uint64_t ring_room = s.cap - (w - keep);
        if (room > ring_room) room = ring_room;
        if (room == 0) {
            if (!a.running) return;  // paused: what does not fit is dropped
            if (!s.started) start(s);
            if (s.failed) return;
            Pa_Sleep(2);
            continue;
        }
        const uint64_t n = room < static_cast<uint64_t>(count - done) ? room : static_cast<uint64_t>(count - done);
        for (uint64_t i = 0; i < n;) {
            const uint64_t at = (w + i) % s.cap;
            uint64_t run = s.cap - at;
            if (run > n - i) run = n - i;
            std::memcpy(s.ring + at, frames + done + i, static_cast<size_t>(run) * sizeof(StereoFrame));
            i += run;
        }
        s.w.store(w + n, std::memory_order_release);
        done += static_cast<int>(n);
    }
    a.dry_runs = s.dry.load(std::memory_order_relaxed);
}

void con_audio_flush(ConAudio& a) {
    if (!a.stream) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    stop_now(s);
    const uint64_t w = s.w.load();
    s.r.store(w);
    s.base = w;
    // Playing, the stream starts again once the ring holds its share.
}

uint64_t con_audio_heard_frames(const ConAudio& a, uint64_t frames_written) {
    if (!a.stream) return frames_written;
    const Sink& s = *static_cast<const Sink*>(a.stream);
    const uint64_t queued = s.w.load(std::memory_order_relaxed) - heard_now(s);
    return frames_written > queued ? frames_written - queued : 0;
}

void con_audio_pause(ConAudio& a) {
    if (!a.stream || !a.running) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    s.r.store(stop_now(s));  // the frame after the last one heard comes first on resume
    a.running = 0;
    a.dry_runs = s.dry.load();
}

void con_audio_resume(ConAudio& a) {
    if (!a.stream || a.running) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    a.running = 1;
    if (s.w.load() != s.r.load()) start(s);
}

void con_audio_close(ConAudio& a) {
    if (!a.stream) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    s.draining.store(1);
    const uint64_t w = s.w.load();
    if (w != s.r.load()) start(s);
    // The ring empties into the device; then silence follows until the
    // device has taken enough of it to have handed on every frame of the
    // song (its latency, with a margin for a sound server behind it), and a
    // stop lets the device play out what it holds. (Some hosts' stop drops the
    // last part of what the device holds: that part is silence then.) The
    // wait is bounded by the queue's length and the device's latency, twice.
    s.silence.store(0);
    const uint64_t push_out = static_cast<uint64_t>((s.latency_s + 0.15) * MIX_RATE_HZ);
    const double limit = Pa_GetStreamTime(s.stream) + 2.0 * (static_cast<double>(s.queue) / MIX_RATE_HZ + s.latency_s);
    while (s.started && Pa_GetStreamTime(s.stream) < limit &&
           (s.r.load(std::memory_order_acquire) != w || s.silence.load(std::memory_order_relaxed) < push_out))
        Pa_Sleep(5);
    if (s.started) Pa_StopStream(s.stream);
    s.started = 0;
    a.dry_runs = s.dry.load();
    con_stdio_unmute_stderr(s.muted);
    s.muted = -1;
    const int muted = con_stdio_mute_stderr(ABORT_CLOSE);
    Pa_CloseStream(s.stream);
    Pa_Terminate();
    con_stdio_unmute_stderr(muted);
    delete[] s.ring;
    s.ring = nullptr;
    s.stream = nullptr;
    a.stream = nullptr;
    a.running = 0;
}
