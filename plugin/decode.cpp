// SPDX-License-Identifier: MIT
// Playback: Play, Stop, GetOutputTime and the decode thread.
//
// The thread steps the engine tick by tick and gathers whole ticks into a
// block of at least PLUGIN_BLOCK_MIN_FRAMES frames (the tick that finds the
// end renders nothing), waits until the output has room for it (twice the
// bytes while a DSP is active), hands it to the visualisation and the DSP and
// writes what the DSP returns. At the song's end it waits for the output to
// play out, closes it and posts HOST_MSG_END_OF_SONG to the host's window.
//
// Chosen behaviour where the plain loop would go wrong:
// - every wait (for room, on a refused write, while draining) also watches the
//   stop request, so Stop returns promptly even while the output is paused and
//   never has to kill the thread; a thread that sees a stop request after the
//   song's last block (while draining, or as the output finishes) posts nothing;
// - the output takes at most PLUGIN_WRITE_MAX_BYTES per Write, so a larger
//   block (a long tick, or a block the DSP doubled) goes in pieces, each
//   written again after a refusal; after PLUGIN_WRITE_YIELDS refusals in a row
//   the retries sleep 1 ms instead of yielding, so a refusing output never has
//   the thread spin a core;
// - plugin_block has room for a DSP that doubles the largest block;
// - Play stops a running decode thread first (two threads on one engine would
//   corrupt it), and closes the output again and returns 1 when the thread
//   cannot be created.
#include <cstring>

#include "plugin/plugin.h"

PlatformThread plugin_thread;
std::atomic<int> plugin_stop_requested{0};
std::atomic<double> plugin_elapsed_seconds{0.0};
StereoFrame plugin_block[PLUGIN_BLOCK_CAPACITY];

static bool stop_seen(const std::atomic<int>& stop) { return stop.load(std::memory_order_acquire) != 0; }

// Writes bytes of data in pieces of at most PLUGIN_WRITE_MAX_BYTES; a block of
// 0 bytes is still one Write. 0 when done; 1 when a stop request ended it.
static int write_block(OutModule& out, char* data, int bytes, const std::atomic<int>& stop) {
    int done = 0;
    do {
        const int n = bytes - done < PLUGIN_WRITE_MAX_BYTES ? bytes - done : PLUGIN_WRITE_MAX_BYTES;
        int refusals = 0;
        // 1 means "not accepted yet"; any other result ends the attempts.
        while (out.Write(data + done, n) == 1) {
            if (stop_seen(stop)) return 1;
            if (++refusals <= PLUGIN_WRITE_YIELDS)
                platform_yield();
            else
                platform_sleep_ms(1);
        }
        done += n;
    } while (done < bytes);
    return 0;
}

int plugin_decode_thread(void* stop_flag) {
    const std::atomic<int>& stop = *static_cast<const std::atomic<int>*>(stop_flag);
    Engine& e = plugin_engine;
    InModule& m = plugin_module;
    OutModule& out = *m.outMod;
    double elapsed_s = 0.0;
    plugin_elapsed_seconds.store(elapsed_s);

    while (!stop_seen(stop)) {
        int frames = 0;
        int playing = 1;
        while (frames < PLUGIN_BLOCK_MIN_FRAMES) {
            playing = seq_tick(e, 0, &elapsed_s);
            plugin_elapsed_seconds.store(elapsed_s);
            if (!playing) break;
            // Read after the tick: a TEMPO command sets this tick's length.
            // A tick of 0 frames still runs the chips' render with 0.
            frames += mix_render_pieces(e, plugin_block + frames, seq_tick_frames(e));
        }

        const int bytes = frames * PLUGIN_FRAME_BYTES;
        for (;;) {
            const int room = m.dsp_isactive() ? 2 * bytes : bytes;
            if (out.CanWrite() >= room) break;
            if (stop_seen(stop)) return 0;
            platform_sleep_ms(PLUGIN_ROOM_POLL_MS);
        }

        // Song time at the end of this block, truncated to whole ms.
        const int time_ms = static_cast<int>(elapsed_s * 1000.0);
        m.SAAddPCMData(plugin_block, PLUGIN_OUTPUT_CHANNELS, PLUGIN_OUTPUT_BITS, time_ms);
        m.VSAAddPCMData(plugin_block, PLUGIN_OUTPUT_CHANNELS, PLUGIN_OUTPUT_BITS, time_ms);
        int k = m.dsp_dosamples(reinterpret_cast<short*>(plugin_block), frames, PLUGIN_OUTPUT_BITS,
                                PLUGIN_OUTPUT_CHANNELS, PLUGIN_OUTPUT_RATE_HZ);
        // Never read past the block, whatever the DSP reports.
        if (k < 0) k = 0;
        if (k > PLUGIN_BLOCK_CAPACITY) k = PLUGIN_BLOCK_CAPACITY;
        if (write_block(out, reinterpret_cast<char*>(plugin_block), k * PLUGIN_FRAME_BYTES, stop) != 0) return 0;

        if (!playing) {
            // A stop request seen here, even one that comes as the output
            // plays its last frames, ends the thread without the end message:
            // the host has already moved on.
            for (;;) {
                if (stop_seen(stop)) return 0;
                out.CanWrite();  // some outputs move their data along only when asked
                if (!out.IsPlaying()) {
                    if (stop_seen(stop)) return 0;
                    out.Close();
                    m.SAVSADeInit();
                    plugin_post_message(m.hMainWindow, HOST_MSG_END_OF_SONG);
                    return 0;
                }
                platform_sleep_ms(PLUGIN_DRAIN_POLL_MS);
            }
        }
    }
    return 0;
}

// The host's name, or its last PLUGIN_PATH_CAPACITY - 1 characters when it is
// longer, so that the file's own name, the title, survives.
static void keep_current_file(const char* name) {
    size_t n = std::strlen(name);
    const char* from = name;
    if (n > PLUGIN_PATH_CAPACITY - 1) {
        from = name + (n - (PLUGIN_PATH_CAPACITY - 1));
        n = PLUGIN_PATH_CAPACITY - 1;
    }
    std::memcpy(plugin_current_file, from, n);
    plugin_current_file[n] = '\0';
}

int HOST_CALL Play(char* name) {
    if (plugin_thread.started) Stop();
    Engine& e = plugin_engine;
    InModule& m = plugin_module;
    mix_init(e);
    e.dry_run_yield = platform_yield;
    const int loaded = song_load(e, name);
    plugin_note_load(e, loaded);
    if (loaded != 0) return 1;
    keep_current_file(name);
    e.paused = 0;
    plugin_elapsed_seconds.store(0.0);

    OutModule& out = *m.outMod;
    const int latency_ms = out.Open(PLUGIN_OUTPUT_RATE_HZ, PLUGIN_OUTPUT_CHANNELS, PLUGIN_OUTPUT_BITS, -1, -1);
    if (latency_ms < 0) return 1;
    // 1411 kbit/s, 44 kHz, stereo, -1: not synchronised.
    m.SetInfo(1411, 44, 2, -1);
    m.SAVSAInit(latency_ms, PLUGIN_OUTPUT_RATE_HZ);
    m.VSASetInfo(PLUGIN_OUTPUT_RATE_HZ, PLUGIN_OUTPUT_CHANNELS);
    out.SetVolume(-666);  // the host's value for "the current volume"

    plugin_stop_requested.store(0, std::memory_order_release);
    if (platform_thread_start(plugin_thread, plugin_decode_thread, &plugin_stop_requested) != 0) {
        out.Close();
        m.SAVSADeInit();
        return 1;
    }
    return 0;
}

void HOST_CALL Stop() {
    if (plugin_thread.started) {
        plugin_stop_requested.store(1, std::memory_order_release);
        platform_thread_join(plugin_thread);
    }
    plugin_module.outMod->Close();
    plugin_module.SAVSADeInit();
}

int HOST_CALL GetOutputTime() {
    OutModule& out = *plugin_module.outMod;
    const int written_ms = out.GetWrittenTime();
    const int output_ms = out.GetOutputTime();
    // Song time rendered less the output's backlog, truncated toward zero.
    return static_cast<int>((output_ms - written_ms) + plugin_elapsed_seconds.load() * 1000.0);
}
