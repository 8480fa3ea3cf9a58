// SPDX-License-Identifier: MIT
// Engine start-up and the stereo mixdown.
#include "engine/engine.h"

// The fold runs eight frames a step with SSE2 on x86-64. Elsewhere (the
// 32-bit plug-in, other processors) the plain loop serves.
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define VMUS_FOLD_SSE2 1
#endif

inline namespace VMUS_ENGINE_NAMESPACE {

void mix_init(Engine& e) { mix_init_rate(e, MIX_RATE_HZ); }

int mix_init_rate(Engine& e, int32_t rate_hz) {
    const bool in_range =
        VARIANT_PLUGIN ? rate_hz == MIX_RATE_HZ : rate_hz >= MIX_RATE_MIN_HZ && rate_hz <= MIX_RATE_MAX_HZ;
    if (!in_range) {
        e.error = VARIANT_PLUGIN ? "the plug-in engine renders at 44100 Hz only" : "rate outside 8000..192000 Hz";
        return 1;
    }
    e.rate_hz = rate_hz;
    // Rounded to double once, the divisor of every tick's frames: at 44100 Hz
    // 23.071428571428573, TEMPO_UNITS_PER_FRAME.
    e.tempo_units_per_frame = static_cast<double>(TEMPO_UNITS_PER_SECOND) / rate_hz;
    for (int k = 0; k < MIX_CHIPS; ++k) {
        psg_init(e.chips[k], MIX_CLOCK_HZ, rate_hz);
        for (int c = 0; c < PSG_CHANNELS; ++c) e.chip_buffers[k][c] = e.buffers.samples[k][c];
    }
    return 0;
}

namespace {

// Halved sum of frame i on the side of chips k and k + 1: six samples of
// 0..32767 give 0..196602, halved 0..98301. Samples are never negative, so
// the shift is the halving.
inline int32_t side_sum(const ChannelBuffers& b, int k, int i) {
    const auto& s = b.samples;
    return (s[k][0][i] + s[k][1][i] + s[k][2][i] + s[k + 1][0][i] + s[k + 1][1][i] + s[k + 1][2][i]) >> 1;
}

// Frame of two halved sums, wrapped to 16 bits each.
inline StereoFrame frame_of(int32_t l, int32_t r) {
    return {static_cast<int16_t>(static_cast<uint16_t>(l)), static_cast<int16_t>(static_cast<uint16_t>(r))};
}

// Each side moved by its centre, modulo 65536.
inline StereoFrame centred(StereoFrame f, int32_t centre_l, int32_t centre_r) {
    return frame_of(f.left - centre_l, f.right - centre_r);
}

#ifdef VMUS_FOLD_SSE2

// Eight samples of channel c of chip k from frame i.
inline __m128i load8(const ChannelBuffers& b, int k, int c, int i) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&b.samples[k][c][i]));
}

// Halved sums of the side of chips k and k + 1 for frames i..i+3 (lo) and
// i+4..i+7 (hi). A sum of two samples (at most 65534) fits 16 bits
// unsigned; three such sums are added zero-extended to 32 bits.
inline void side_sums8(const ChannelBuffers& b, int k, int i, __m128i& lo, __m128i& hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i p0 = _mm_add_epi16(load8(b, k, 0, i), load8(b, k, 1, i));
    const __m128i p1 = _mm_add_epi16(load8(b, k, 2, i), load8(b, k + 1, 0, i));
    const __m128i p2 = _mm_add_epi16(load8(b, k + 1, 1, i), load8(b, k + 1, 2, i));
    lo = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(p0, zero), _mm_unpacklo_epi16(p1, zero)),
                       _mm_unpacklo_epi16(p2, zero));
    hi = _mm_add_epi32(_mm_add_epi32(_mm_unpackhi_epi16(p0, zero), _mm_unpackhi_epi16(p1, zero)),
                       _mm_unpackhi_epi16(p2, zero));
    lo = _mm_srli_epi32(lo, 1);
    hi = _mm_srli_epi32(hi, 1);
}

inline float lane_min(__m128 v) {
    v = _mm_min_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
}

inline float lane_max(__m128 v) {
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}

// The same frames as mix_fold_plain. SSE2 has no 32-bit minimum or maximum,
// but the halved sums (below 2^17) convert to float exactly, where it has
// them. A frame is left in the low 16 bits and right in the high 16 bits
// of a 32-bit lane (StereoFrame on a little-endian machine).
void fold_sse2(const ChannelBuffers& b, StereoFrame* out, int count) {
    static_assert(sizeof(StereoFrame) == 4 && offsetof(StereoFrame, left) == 0, "left in the low half");
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    __m128 min_l = _mm_set1_ps(262144.0f), max_l = _mm_set1_ps(-1.0f);
    __m128 min_r = min_l, max_r = max_l;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i l_lo, l_hi, r_lo, r_hi;
        side_sums8(b, 0, i, l_lo, l_hi);
        side_sums8(b, 2, i, r_lo, r_hi);
        const __m128 fl_lo = _mm_cvtepi32_ps(l_lo), fl_hi = _mm_cvtepi32_ps(l_hi);
        const __m128 fr_lo = _mm_cvtepi32_ps(r_lo), fr_hi = _mm_cvtepi32_ps(r_hi);
        min_l = _mm_min_ps(min_l, _mm_min_ps(fl_lo, fl_hi));
        max_l = _mm_max_ps(max_l, _mm_max_ps(fl_lo, fl_hi));
        min_r = _mm_min_ps(min_r, _mm_min_ps(fr_lo, fr_hi));
        max_r = _mm_max_ps(max_r, _mm_max_ps(fr_lo, fr_hi));
        const __m128i f_lo = _mm_or_si128(_mm_and_si128(l_lo, low16), _mm_slli_epi32(r_lo, 16));
        const __m128i f_hi = _mm_or_si128(_mm_and_si128(l_hi, low16), _mm_slli_epi32(r_hi, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), f_lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), f_hi);
    }
    int32_t lo_l = INT32_MAX, hi_l = INT32_MIN, lo_r = INT32_MAX, hi_r = INT32_MIN;
    if (i > 0) {
        lo_l = static_cast<int32_t>(lane_min(min_l));
        hi_l = static_cast<int32_t>(lane_max(max_l));
        lo_r = static_cast<int32_t>(lane_min(min_r));
        hi_r = static_cast<int32_t>(lane_max(max_r));
    }
    for (; i < count; ++i) {
        const int32_t l = side_sum(b, 0, i);
        const int32_t r = side_sum(b, 2, i);
        if (l < lo_l) lo_l = l;
        if (l > hi_l) hi_l = l;
        if (r < lo_r) lo_r = r;
        if (r > hi_r) hi_r = r;
        out[i] = frame_of(l, r);
    }
    const int32_t centre_l = (lo_l + hi_l) >> 1;
    const int32_t centre_r = (lo_r + hi_r) >> 1;
    // 16-bit lanes subtract modulo 65536, as the plain loop does.
    const __m128i centre = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(centre_l) |
                                                                 static_cast<uint32_t>(centre_r) << 16));
    for (i = 0; i + 4 <= count; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(p, _mm_sub_epi16(_mm_loadu_si128(p), centre));
    }
    for (; i < count; ++i) out[i] = centred(out[i], centre_l, centre_r);
}

#endif

// count samples of a channel buffer set to 0, eight a step with SSE2 where
// there are (memset's string store starts slowly for so few bytes).
void zero_samples(int16_t* p, int count) {
    int i = 0;
#ifdef VMUS_FOLD_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), zero);
#endif
    for (; i < count; ++i) p[i] = 0;
}

}  // namespace

void mix_fold_plain(const ChannelBuffers& b, StereoFrame* out, int count) {
    int32_t min_l = INT32_MAX, max_l = INT32_MIN, min_r = INT32_MAX, max_r = INT32_MIN;
    for (int i = 0; i < count; ++i) {
        const int32_t l = side_sum(b, 0, i);
        const int32_t r = side_sum(b, 2, i);
        if (l < min_l) min_l = l;
        if (l > max_l) max_l = l;
        if (r < min_r) min_r = r;
        if (r > max_r) max_r = r;
        out[i] = frame_of(l, r);
    }
    // Arithmetic shift: the centre rounds toward minus infinity.
    const int32_t centre_l = (min_l + max_l) >> 1;
    const int32_t centre_r = (min_r + max_r) >> 1;
    for (int i = 0; i < count; ++i) out[i] = centred(out[i], centre_l, centre_r);
}

void mix_channel_frames(const ChannelBuffers& b, int16_t (*out)[MIX_CHANNELS], int count) {
    if (count > MIX_BUFFER_FRAMES) count = MIX_BUFFER_FRAMES;
    int i = 0;
#ifdef VMUS_FOLD_SSE2
    // Four frames a step: each four-channel group (chips 0, 1 and 2, 3 cut
    // as channels 0..3, 4..7, 8..11) is a 4x4 transpose of 16-bit samples,
    // giving each frame's group as 8 bytes; a frame is its three groups in
    // order, so the four frames' 96 bytes are six 16-byte stores.
    const int16_t* ch[MIX_CHANNELS];
    for (int j = 0; j < MIX_CHANNELS; ++j) ch[j] = b.samples[j / PSG_CHANNELS][j % PSG_CHANNELS];
    for (; i + 4 <= count; i += 4) {
        __m128i g01[3], g23[3];  // per group: frames i, i+1 and i+2, i+3
        for (int g = 0; g < 3; ++g) {
            auto load4 = [&](int j) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ch[4 * g + j] + i)); };
            const __m128i a = _mm_unpacklo_epi16(load4(0), load4(1));  // c0 c1 of frames 0..3
            const __m128i c = _mm_unpacklo_epi16(load4(2), load4(3));  // c2 c3 of frames 0..3
            g01[g] = _mm_unpacklo_epi32(a, c);
            g23[g] = _mm_unpackhi_epi32(a, c);
        }
        // Blends of one register's low half and another's high half.
        auto low_high = [](__m128i lo, __m128i hi) {
            return _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(hi), _mm_castsi128_pd(lo)));
        };
        __m128i* to = reinterpret_cast<__m128i*>(out[i]);
        _mm_storeu_si128(to + 0, _mm_unpacklo_epi64(g01[0], g01[1]));
        _mm_storeu_si128(to + 1, low_high(g01[2], g01[0]));
        _mm_storeu_si128(to + 2, _mm_unpackhi_epi64(g01[1], g01[2]));
        _mm_storeu_si128(to + 3, _mm_unpacklo_epi64(g23[0], g23[1]));
        _mm_storeu_si128(to + 4, low_high(g23[2], g23[0]));
        _mm_storeu_si128(to + 5, _mm_unpackhi_epi64(g23[1], g23[2]));
    }
#endif
    for (; i < count; ++i)
        for (int j = 0; j < MIX_CHANNELS; ++j) out[i][j] = b.samples[j / PSG_CHANNELS][j % PSG_CHANNELS][i];
}

void mix_fold(const ChannelBuffers& b, StereoFrame* out, int count) {
#ifdef VMUS_FOLD_SSE2
    fold_sse2(b, out, count);
#else
    mix_fold_plain(b, out, count);
#endif
}

// PSGs 0 and 1 are summed on the left, 2 and 3 on the right. Channel samples
// are unipolar, so each side carries a large offset; it is removed block by
// block by moving the midpoint of the block's range to zero. The range is the
// block's true smallest and largest halved sum. Nothing is clipped: a span of
// 65535 or more wraps modulo 65536.
int mix_render(Engine& e, StereoFrame* out, int count) {
    if (count < 0) count = 0;
    if (count > MIX_BUFFER_FRAMES) count = MIX_BUFFER_FRAMES;
    if (e.muted_voices == 0) {
        for (int k = 0; k < MIX_CHIPS; ++k) psg_render(e.chips[k], e.chip_buffers[k], count);
        e.zeroed_channels = 0;
    } else {
        // The chips run as ever (their counters and phases go on); only what
        // the fold reads is silenced. A silenced channel renders into the
        // discarded samples, and its buffer is zeroed once, when it becomes
        // silenced: a mask costs a few tests a piece, not a store a sample.
        for (int k = 0; k < MIX_CHIPS; ++k) {
            int16_t* to[PSG_CHANNELS];
            for (int c = 0; c < PSG_CHANNELS; ++c) {
                const uint16_t bit = static_cast<uint16_t>(1u << (k * PSG_CHANNELS + c));
                if (!mix_channel_silenced(e, k, c)) {
                    to[c] = e.chip_buffers[k][c];
                    e.zeroed_channels = static_cast<uint16_t>(e.zeroed_channels & ~bit);
                    continue;
                }
                to[c] = e.silenced_samples;
                if (!(e.zeroed_channels & bit)) {
                    zero_samples(e.buffers.samples[k][c], MIX_BUFFER_FRAMES);
                    e.zeroed_channels = static_cast<uint16_t>(e.zeroed_channels | bit);
                }
            }
            psg_render(e.chips[k], to, count);
        }
    }
    if (count == 0) return 0;
    mix_fold(e.buffers, out, count);
    return count;
}

void mix_skip(Engine& e, int count) {
    if (count < 0) count = 0;
    if (count > MIX_BUFFER_FRAMES) count = MIX_BUFFER_FRAMES;
    for (int k = 0; k < MIX_CHIPS; ++k) psg_skip(e.chips[k], count);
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
