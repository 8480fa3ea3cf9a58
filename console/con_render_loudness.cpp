// SPDX-License-Identifier: MIT
// The loudness meter: EBU R128 integrated loudness and true peak of a
// render, through libebur128, over the same samples the sink gets.
#include <ebur128.h>

#include <cstdio>
#include <new>

#include "console/con_render.h"

// A failure while adding is remembered here, since con_meter_add returns nothing; con_meter_end
// reports it.
struct ConMeter {
    ebur128_state* state;
    int failed;  // 1 once adding frames failed
};

ConMeter* con_meter_new(int32_t rate_hz) {
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate_hz), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (!st) return nullptr;
    ConMeter* m = new (std::nothrow) ConMeter{st, 0};
    // Without a wrapper nobody else would own the library state, so it is freed here and the
    // caller sees the same null as for a failed init.
    if (!m) ebur128_destroy(&st);
    return m;
}

void con_meter_add(ConMeter* m, const ConPiece& p, int as_float) {
    // The count is in frames, not samples: 576 stands for 1152 interleaved values.
    const int r = as_float ? ebur128_add_frames_float(m->state, p.f, p.frames)
                           : ebur128_add_frames_short(m->state, p.pcm, p.frames);
    if (r != EBUR128_SUCCESS) m->failed = 1;
}

// Frees the meter on success and failure alike, so m must not be used afterwards. The results are
// read before the state is destroyed, and t.loudness stays 0 unless all of them succeeded, leaving
// the other two fields untouched on failure.
int con_meter_end(ConMeter* m, ConTags& t) {
    t.loudness = 0;
    double lufs = 0.0, peak_l = 0.0, peak_r = 0.0;
    const int failed = m->failed || ebur128_loudness_global(m->state, &lufs) != EBUR128_SUCCESS ||
                       ebur128_true_peak(m->state, 0, &peak_l) != EBUR128_SUCCESS ||
                       ebur128_true_peak(m->state, 1, &peak_r) != EBUR128_SUCCESS;
    ebur128_destroy(&m->state);
    delete m;
    if (failed) return 1;
    t.loudness = 1;
    t.integrated_lufs = lufs;  // -HUGE_VAL when every block is below the absolute gate (silence)
    // The louder channel counts: peaks of 0.5 and 0.8 give 0.8.
    t.true_peak = peak_l > peak_r ? peak_l : peak_r;
    return 0;
}

// Runs the same steps as a render but feeds the meter instead of a sink. The handle is moved along
// by this, so it has to be back at its start before the real render. After a signal the frames
// measured so far still give a result and possibly a return of 0, so the caller must look at
// *signal as well.
int con_render_loudness(vmus_song* song, const ConRenderOptions& o, int as_float, ConTags& t, int* signal) {
    t.loudness = 0;
    if (signal) *signal = 0;
    ConMeter* m = con_meter_new(o.rate_hz > 0 ? o.rate_hz : VMUS_RATE_HZ);
    if (!m) return 1;
    const int64_t stop = con_render_stop(song, o);
    int64_t at = con_render_begin(song, o);
    // Being static, the buffers are shared by all calls, which therefore must not overlap.
    static ConPieceBuffers b;
    const int32_t rate = o.rate_hz > 0 ? o.rate_hz : VMUS_RATE_HZ;
    // Starts at -1 so that second 0 is shown too.
    int shown_s = -1;
    while (con_render_stop_signal() == 0) {
        const size_t n = con_render_piece(song, o, stop, at, as_float, b, nullptr);
        if (n == 0) break;
        con_meter_add(m, ConPiece{b.pcm, b.f, n}, as_float);
        at += static_cast<int64_t>(n);
        // Prints only when the whole second changes. At 48000 Hz from frame 0, 83 full pieces
        // reach frame 47808, still second 0; the 84th reaches 48384 and shows 00:01. The time is
        // the position in the song, so a range starting later begins with a later time.
        if (o.progress && at / rate != shown_s) {
            shown_s = static_cast<int>(at / rate);
            std::fprintf(o.progress, "\rmeasuring the loudness %02d:%02d", shown_s / 60, shown_s % 60);
            std::fflush(o.progress);
        }
    }
    // Blanks out the progress text and returns the cursor to the line's start for whatever is
    // printed next.
    if (o.progress) std::fputs("\r                              \r", o.progress);
    if (signal) *signal = con_render_stop_signal();
    return con_meter_end(m, t);
}
