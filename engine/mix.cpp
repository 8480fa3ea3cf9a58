// Engine start-up and the stereo mixdown.
#include "engine/engine.h"

namespace VMUS_ENGINE_NAMESPACE {

void mix_init(Engine& e) {
    for (int k = 0; k < MIX_CHIPS; ++k) {
        psg_init(e.chips[k], MIX_CLOCK_HZ, MIX_RATE_HZ);
        for (int c = 0; c < PSG_CHANNELS; ++c) e.chip_buffers[k][c] = e.buffers.samples[k][c];
    }
}

// PSGs 0 and 1 are summed on the left, 2 and 3 on the right. Channel samples
// are unipolar, so each side carries a large offset; it is removed block by
// block by moving the midpoint of the block's range to zero. The range is the
// block's true smallest and largest halved sum. Nothing is clipped: a span of
// 65535 or more wraps modulo 65536.
int mix_render(Engine& e, StereoFrame* out, int count) {
    if (count < 0) count = 0;
    if (count > MIX_BUFFER_FRAMES) count = MIX_BUFFER_FRAMES;
    for (int k = 0; k < MIX_CHIPS; ++k) psg_render(e.chips[k], e.chip_buffers[k], count);
    if (count == 0) return 0;

    const auto& s = e.buffers.samples;
    int32_t min_l = INT32_MAX, max_l = INT32_MIN, min_r = INT32_MAX, max_r = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        const int32_t l = (s[0][0][i] + s[0][1][i] + s[0][2][i] + s[1][0][i] + s[1][1][i] + s[1][2][i]) / 2;
        const int32_t r = (s[2][0][i] + s[2][1][i] + s[2][2][i] + s[3][0][i] + s[3][1][i] + s[3][2][i]) / 2;
        if (l < min_l) min_l = l;
        if (l > max_l) max_l = l;
        if (r < min_r) min_r = r;
        if (r > max_r) max_r = r;
        out[i].left = static_cast<int16_t>(l);
        out[i].right = static_cast<int16_t>(r);
    }
    // Arithmetic shift: the centre rounds toward minus infinity.
    const int32_t centre_l = (min_l + max_l) >> 1;
    const int32_t centre_r = (min_r + max_r) >> 1;
    for (int i = 0; i < count; ++i) {
        out[i].left = static_cast<int16_t>(static_cast<uint16_t>(out[i].left - centre_l));
        out[i].right = static_cast<int16_t>(static_cast<uint16_t>(out[i].right - centre_r));
    }
    return count;
}

void mix_skip(Engine& e, int count) {
    if (count < 0) count = 0;
    if (count > MIX_BUFFER_FRAMES) count = MIX_BUFFER_FRAMES;
    for (int k = 0; k < MIX_CHIPS; ++k) psg_render(e.chips[k], e.chip_buffers[k], count);
}

int mix_render_pieces(Engine& e, StereoFrame* out, int count) {
    int done = 0;
    do {
        const int n = count - done < MIX_BUFFER_FRAMES ? count - done : MIX_BUFFER_FRAMES;
        done += mix_render(e, out + done, n);
    } while (done < count);
    return done;
}

}  // namespace VMUS_ENGINE_NAMESPACE
