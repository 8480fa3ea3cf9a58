// SPDX-License-Identifier: MIT
// The audio sink: a ring of our own, fed to PortAudio's blocking interface
// by a thread of the sink's.
//
// Where the sound waits. The device is asked for a latency of the whole
// buffer (buffer_ms): that much sound sits in the device or the sound server,
// beyond the reach of this process, so that the player may be kept from the
// processor for nearly that long (a busy machine, a stopped process) without
// a gap. The ring holds what the device is fed from: up to half the buffer
// again ahead of the device, and behind it every frame handed over that may
// not have been heard yet. The device gets exactly the frames written, never
// silence of ours: when the ring is empty the feeder waits.
//
// Positions are frames counted from con_audio_open over the ring's life:
// `w` the next frame written (the player's), `r` the next frame handed to the
// device (the feeder's), and the frame heard, estimated after every write
// from what the device still holds (`anchor`: the frame heard at stream time
// 0). Pause and flush are requests the feeder carries out between two writes
// (a write never waits for room, so that is at once): it stops the stream,
// dropping what the device holds, and moves `r` back to the frame heard
// (pause: resume starts with it) or up to `w` (flush). The stream starts only
// once the queue is full (or on resume or close), so that it is primed with
// the song.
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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <portaudio.h>

#include "console/con_ring.h"
#include "console/con_stdio.h"
#include "platform/platform_thread.h"

static const char ABORT_OPEN[] =
    "vmusplay: the audio library aborted while looking for an output device; check the sound system's "
    "configuration\n";
static const char ABORT_CLOSE[] = "vmusplay: the audio library aborted while closing the output\n";

namespace {

constexpr unsigned long CHUNK_FRAMES = 512;  // the most one write hands over
constexpr int64_t START_MS = 10;  // twice the spread measured through a sound server

enum Request { REQ_NONE = 0, REQ_PAUSE, REQ_FLUSH, REQ_QUIT };

struct Sink {
    PaStream* stream = nullptr;
    int64_t rate = CON_RATE_HZ;         // frames per second of the stream
    ConRing ring{};                     // what the device is fed from
    uint64_t queue = 0;                 // frames queued at most: the device's share and the ring's
    uint64_t behind = 0;                // frames handed over that the device may still hold
    int64_t extra = 0;                  // frames of latency beyond the device's buffer
    int muted = -1;                     // the mute's token
    std::atomic<uint64_t> w{0};         // next frame written (the player's)
    std::atomic<uint64_t> r{0};         // next frame handed to the device (the feeder's)
    std::atomic<uint64_t> base{0};      // the last flush's position: nothing before it is queued
    std::atomic<int64_t> anchor{0};     // frame heard at stream time 0; valid when timed
    std::atomic<int> timed{0};          // the feeder has set anchor since the stream started
    std::atomic<int64_t> left{0};       // frames that have surely left the device
    std::atomic<int> started{0};        // the PortAudio stream runs (the feeder's)
    std::atomic<int> active{0};         // the player plays (not paused)
    std::atomic<int> go{0};             // start even with the queue not full
    std::atomic<int> draining{0};       // closing: the ring empties, the device plays out
    std::atomic<int> finished{0};       // the feeder has played everything out
    std::atomic<int> failed{0};         // the stream would not start
    std::atomic<int> request{REQ_NONE}; // for the feeder; back to REQ_NONE once done
    std::atomic<int> underruns{0};      // times the device ran dry while the song went on, the process running
    std::atomic<int> stopped{0};        // times it ran dry because the process was stopped from outside
    // An underrun is told from a stop by the continue a stop ends with: one
    // noted before the feeder saw the underrun, or within STOP_WAIT_S after
    // (the handler may run after the feeder resumes). The feeder's.
    uint32_t seen_continues = 0;        // con_audio_continues(0) when the feeder last looked
    uint32_t seen_user = 0;             // con_audio_continues(1) then
    int pending = 0;                    // an underrun not yet told from a stop
    std::chrono::steady_clock::time_point pending_since{};  // when it was seen
    int continued = 0;                  // a continue has been noted since the open
    int continued_by_user = 0;          // the last one ended a suspend the user asked for
    std::chrono::steady_clock::time_point continued_at{};  // when the feeder noted the last one
    long device_frames = 0;             // the device's buffer, as its room when empty (the feeder's)
    int filled = 0;                     // the device has held half its buffer since it last ran dry (the feeder's)
    PlatformThread feeder{};            // the thread that feeds the device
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

// The frame the listener hears now: by the clock since the stream started
// (the device plays at its rate), never before what the device's room says
// has left it, never beyond r, never before the oldest frame kept.
uint64_t heard_now(const Sink& s) {
    const uint64_t r = s.r.load(std::memory_order_acquire);
    if (!s.started.load() || !s.timed.load(std::memory_order_acquire)) return r;
    int64_t at = s.anchor.load(std::memory_order_relaxed) +
                 static_cast<int64_t>(std::llround(Pa_GetStreamTime(s.stream) * s.rate));
    const int64_t left = s.left.load(std::memory_order_relaxed);
    if (at < left) at = left;
    int64_t low = static_cast<int64_t>(s.base.load());
    const uint64_t w = s.w.load(std::memory_order_relaxed);
    if (w > s.ring.cap && static_cast<int64_t>(w - s.ring.cap) > low) low = static_cast<int64_t>(w - s.ring.cap);
    if (at < low) return static_cast<uint64_t>(low);
    return static_cast<uint64_t>(at) > r ? r : static_cast<uint64_t>(at);
}

// The clock's start: the stream plays from frame `from`, after the latency
// beyond the device's buffer and the device's own start, which no host tells:
// START_MS is taken for it, so that a resume after a pause is more likely
// to repeat a few milliseconds than to skip them.
void set_clock(Sink& s, uint64_t from) {
    s.anchor.store(static_cast<int64_t>(from) - s.extra - START_MS * s.rate / 1000 -
                       static_cast<int64_t>(std::llround(Pa_GetStreamTime(s.stream) * s.rate)),
                   std::memory_order_relaxed);
    s.timed.store(1, std::memory_order_release);
}

// How long an underrun waits for the continue of a stop to be noted.
constexpr double STOP_WAIT_S = 0.25;

// Notes a continue that came since the last look (its time, and whether the
// user asked for the stop); then counts the pending underrun, if any, as what
// it was: nothing for a suspend the user asked for (Ctrl-Z), a stop from
// outside for another continue within STOP_WAIT_S of it (before or after),
// else, once STOP_WAIT_S has passed (or when closing), a busy machine.
void settle(Sink& s, bool closing) {
    const auto now = std::chrono::steady_clock::now();
    const uint32_t all = con_audio_continues(0), user = con_audio_continues(1);
    if (all != s.seen_continues) {
        s.continued = 1;
        s.continued_at = now;
        s.continued_by_user = user != s.seen_user;
        s.seen_continues = all;
        s.seen_user = user;
    }
    if (!s.pending) return;
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(STOP_WAIT_S));
    if (s.continued && s.continued_at + wait >= s.pending_since) {
        if (!s.continued_by_user) s.stopped.fetch_add(1);
        s.pending = 0;
    } else if (closing || now - s.pending_since >= wait) {
        s.underruns.fetch_add(1);
        s.pending = 0;
    }
}

// An underrun, counted once for each time the device had been filled and
// then ran dry (a device that never holds anything, like ALSA's null
// device, which takes frames as fast as they come, never counts), and told
// from a stop of the process by settle.
void underrun(Sink& s) {
    if (!s.filled || s.draining.load()) return;
    s.filled = 0;
    if (!s.pending) {
        s.pending = 1;
        s.pending_since = std::chrono::steady_clock::now();
    }
    settle(s, false);
    // The device went on from where it stood, later: the clock again from
    // the frames that have left it.
    set_clock(s, static_cast<uint64_t>(s.left.load() > 0 ? s.left.load() + s.extra : 0));
}

// What the device holds now: the frames that have surely left it; a device
// empty while the song goes on ran dry (not every host says so).
void note_time(Sink& s) {
    const long room = Pa_GetStreamWriteAvailable(s.stream);
    if (room < 0) return;
    if (room > s.device_frames) s.device_frames = room;
    if (room <= s.device_frames / 2) s.filled = 1;
    const int64_t held = static_cast<int64_t>(s.device_frames - room) + s.extra;
    s.left.store(static_cast<int64_t>(s.r.load()) - held, std::memory_order_relaxed);
    if (room >= s.device_frames) underrun(s);
}

void stop_now(Sink& s, int request) {
    const uint64_t heard = heard_now(s);
    if (s.started.load()) {
        Pa_AbortStream(s.stream);
        s.started.store(0);
    }
    if (request == REQ_PAUSE) {
        s.r.store(heard);  // the frame after the last one heard comes first on resume
    } else {
        const uint64_t w = s.w.load();
        s.r.store(w);
        s.base.store(w);
    }
    s.go.store(0);
}

// The feeder: the only thread that touches the stream once it is open.
void feed(Sink& s) {
    for (;;) {
        const int req = s.request.load();
        if (req == REQ_QUIT) {
            settle(s, true);
            return;
        }
        settle(s, false);
        if (req != REQ_NONE) {
            stop_now(s, req);
            s.request.store(REQ_NONE);
            continue;
        }
        const uint64_t r = s.r.load(), w = s.w.load(std::memory_order_acquire);
        const bool draining = s.draining.load() != 0;
        if (!s.active.load() || s.failed.load() || s.finished.load()) {
            Pa_Sleep(1);
            continue;
        }
        if (!s.started.load()) {
            if (w == r && !draining) {
                Pa_Sleep(1);
                continue;
            }
            if (w - r < s.queue && !s.go.load() && !draining) {
                Pa_Sleep(1);
                continue;
            }
            if (w == r) {  // closing with nothing queued
                s.finished.store(1);
                continue;
            }
            s.timed.store(0);
            if (Pa_StartStream(s.stream) != paNoError) {
                s.failed.store(1);
                continue;
            }
            s.started.store(1);
            // The room of the device with nothing in it, as it counts it while running.
            const long empty = Pa_GetStreamWriteAvailable(s.stream);
            if (empty > 0) s.device_frames = empty;
            s.filled = 0;
            s.left.store(static_cast<int64_t>(r) - s.extra);
            set_clock(s, r);
        }
        if (w == r) {
            if (draining) {
                // Played out once the device holds nothing (a stop right away
                // drops the end on some hosts), then stopped.
                const double until =
                    Pa_GetStreamTime(s.stream) + 2.0 * static_cast<double>(s.queue + s.extra) / s.rate;
                long last = Pa_GetStreamWriteAvailable(s.stream);
                while (last >= 0 && last < s.device_frames && Pa_GetStreamTime(s.stream) < until &&
                       s.request.load() == REQ_NONE) {
                    Pa_Sleep(5);
                    last = Pa_GetStreamWriteAvailable(s.stream);
                }
                if (s.request.load() != REQ_NONE) continue;
                Pa_Sleep(static_cast<long>(s.extra * 1000 / s.rate) + 10);
                Pa_StopStream(s.stream);
                s.started.store(0);
                s.finished.store(1);
                continue;
            }
            Pa_Sleep(1);
            note_time(s);
            continue;
        }
        const long room = Pa_GetStreamWriteAvailable(s.stream);
        if (room <= 0) {
            Pa_Sleep(1);
            note_time(s);
            continue;
        }
        uint64_t n = w - r;
        if (n > CHUNK_FRAMES) n = CHUNK_FRAMES;
        if (n > static_cast<uint64_t>(room)) n = static_cast<uint64_t>(room);
        const ConFrame* run = con_ring_run(s.ring, r, &n);
        const PaError err = Pa_WriteStream(s.stream, run, static_cast<unsigned long>(n));
        s.r.store(r + n, std::memory_order_release);
        note_time(s);
        if (err == paOutputUnderflowed) underrun(s);
    }
}

int feed_entry(void* sink) {
    feed(*static_cast<Sink*>(sink));
    return 0;
}

// Hands a request to the feeder and waits until it is carried out.
void ask(Sink& s, int req) {
    s.request.store(req);
    while (s.request.load() == req) Pa_Sleep(1);
}

}  // namespace

int con_audio_open(ConAudio& a) {
    Sink& s = g_sink;
    s.rate = a.rate_hz > 0 ? a.rate_hz : CON_RATE_HZ;
    a.stream = nullptr;
    a.running = 0;
    a.latency_s = 0.0;
    a.underruns = 0;
    a.stopped_underruns = 0;
    a.error[0] = 0;
    const int muted = con_stdio_mute_stderr(ABORT_OPEN);
    PaError err = Pa_Initialize();
    if (err != paNoError) {
        con_stdio_unmute_stderr(muted);
        set_error(a, "cannot start the audio library", err);
        return 1;
    }
    const double buffer_s = con_audio_buffer_ms(a) / 1000.0;
    const uint64_t buffer_frames = static_cast<uint64_t>(buffer_s * s.rate);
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
        err = Pa_OpenStream(&stream, nullptr, &out, static_cast<double>(s.rate), paFramesPerBufferUnspecified,
                            paClipOff, nullptr, nullptr);
        if (err != paNoError) {
            set_error(a, "cannot open the audio output", err);
            stream = nullptr;
        }
    }
    if (err == paNoError) {
        const PaStreamInfo* si = Pa_GetStreamInfo(stream);
        const double latency = si && si->outputLatency > 0.0 ? si->outputLatency : buffer_s;
        // The queue: the buffer in the device and half as much again in the
        // ring, for the feeder to take from when the player is late. The ring
        // keeps, behind r, what the device may hold (its latency, however
        // much more than asked it took).
        const uint64_t margin = buffer_frames / 2 > CON_PIECE_FRAMES * 2 ? buffer_frames / 2 : CON_PIECE_FRAMES * 2;
        s.queue = buffer_frames + margin;
        s.behind = static_cast<uint64_t>(latency * s.rate) + CON_PIECE_FRAMES;
        if (con_ring_open(s.ring, s.behind + s.queue + 2 * CON_PIECE_FRAMES) != 0) {
            std::snprintf(a.error, sizeof a.error, "cannot open the audio output: out of memory");
            Pa_CloseStream(stream);
            err = paInsufficientMemory;
        } else {
            a.latency_s = latency;
        }
    }
    if (err == paNoError) {
        s.stream = stream;
        s.w.store(0);
        s.r.store(0);
        s.base.store(0);
        s.timed.store(0);
        s.started.store(0);
        s.active.store(1);
        s.go.store(0);
        s.draining.store(0);
        s.finished.store(0);
        s.failed.store(0);
        s.request.store(REQ_NONE);
        s.underruns.store(0);
        s.stopped.store(0);
        s.pending = s.continued = 0;
        s.seen_continues = con_audio_continues(0);
        s.seen_user = con_audio_continues(1);
        s.extra = 0;
        // The device's buffer, as its room before anything is written; what
        // the stream's latency gives beyond it lies further on (a server).
        const long room = Pa_GetStreamWriteAvailable(stream);
        s.device_frames = room > 0 ? room : 0;
        const int64_t latency_frames = static_cast<int64_t>(a.latency_s * s.rate);
        if (s.device_frames > 0 && latency_frames > s.device_frames) s.extra = latency_frames - s.device_frames;
        if (platform_thread_start(s.feeder, feed_entry, &s) != 0) {
            std::snprintf(a.error, sizeof a.error, "cannot open the audio output: no thread to feed it");
            Pa_CloseStream(stream);
            con_ring_close(s.ring);
            s.stream = nullptr;
            err = paInsufficientMemory;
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
    a.stream = &s;
    a.running = 1;
    return 0;
}

void con_audio_write(ConAudio& a, const ConFrame* frames, int count) {
    if (!a.stream || count <= 0) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    for (int done = 0; done < count;) {
        if (s.failed.load()) {
            // The device would not start: the song goes on in silence at its pace.
            if (a.running) Pa_Sleep(static_cast<long>((count - done) * 1000 / s.rate));
            return;
        }
        const uint64_t w = s.w.load(std::memory_order_relaxed);
        const uint64_t r = s.r.load(std::memory_order_acquire);
        // Room: the queue not beyond its length, and the ring not over the
        // frames the device may still hold.
        const uint64_t queued = w - heard_now(s);
        uint64_t room = queued < s.queue ? s.queue - queued : 0;
        uint64_t keep = r > s.behind ? r - s.behind : 0;
        if (keep < s.base.load()) keep = s.base.load();
        const uint64_t ring_room = con_ring_room(s.ring, w, keep);
        if (room > ring_room) room = ring_room;
        if (room == 0) {
            if (!a.running) return;  // paused: what does not fit is dropped
            s.go.store(1);
            Pa_Sleep(2);
            continue;
        }
        const uint64_t n = room < static_cast<uint64_t>(count - done) ? room : static_cast<uint64_t>(count - done);
        con_ring_put(s.ring, w, frames + done, n);
        s.w.store(w + n, std::memory_order_release);
        done += static_cast<int>(n);
    }
    a.underruns = s.underruns.load(std::memory_order_relaxed);
    a.stopped_underruns = s.stopped.load(std::memory_order_relaxed);
}

void con_audio_flush(ConAudio& a) {
    if (!a.stream) return;
    ask(*static_cast<Sink*>(a.stream), REQ_FLUSH);
    // Playing, the stream starts again once the queue is full.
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
    s.active.store(0);
    ask(s, REQ_PAUSE);
    a.running = 0;
    a.underruns = s.underruns.load();
    a.stopped_underruns = s.stopped.load();
}

void con_audio_resume(ConAudio& a) {
    if (!a.stream || a.running) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    a.running = 1;
    s.go.store(1);
    s.active.store(1);
}

void con_audio_finish(ConAudio& a) {
    if (!a.stream) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    s.draining.store(1);
    s.active.store(1);
    a.running = 1;
}

void con_audio_close(ConAudio& a) {
    if (!a.stream) return;
    Sink& s = *static_cast<Sink*>(a.stream);
    s.draining.store(1);
    s.active.store(1);
    // The feeder empties the ring, the device plays out; bounded by the
    // queue's length and the latency, twice over, and a second.
    const double limit = 2.0 * (static_cast<double>(s.queue) / s.rate + a.latency_s) + 1.0;
    for (double waited = 0.0; !s.finished.load() && !s.failed.load() && waited < limit; waited += 0.005)
        Pa_Sleep(5);
    s.request.store(REQ_QUIT);
    platform_thread_join(s.feeder);
    if (s.started.load()) Pa_AbortStream(s.stream);
    s.started.store(0);
    a.underruns = s.underruns.load();
    a.stopped_underruns = s.stopped.load();
    con_stdio_unmute_stderr(s.muted);
    s.muted = -1;
    const int muted = con_stdio_mute_stderr(ABORT_CLOSE);
    Pa_CloseStream(s.stream);
    Pa_Terminate();
    con_stdio_unmute_stderr(muted);
    con_ring_close(s.ring);
    s.stream = nullptr;
    a.stream = nullptr;
    a.running = 0;
}
