// SPDX-License-Identifier: MIT
// The raw sink: headerless PCM in a file created (or replaced) for it,
// 16-bit or 32-bit float little-endian samples. The standard-output and WAV
// sinks write their frames the same way.
#include <cstring>

#include "console/con_render.h"

// Opening sets up the stream, its buffer and the two callbacks in the ConSink; s.write then stores
// each piece and s.finish flushes and closes. Both writers turn stereo frames into little-endian
// bytes by shifting, so the output does not depend on the host's byte order. They cut a piece into
// runs of at most CON_RENDER_PIECE_FRAMES to fit the stack buffer, and return 1 on a short write.
static int write_pcm16(ConSink& s, const ConPiece& p) {
    uint8_t bytes[4 * CON_RENDER_PIECE_FRAMES];
    size_t done = 0;
    while (done < p.frames) {
        const size_t n = p.frames - done < CON_RENDER_PIECE_FRAMES ? p.frames - done : CON_RENDER_PIECE_FRAMES;
        for (size_t i = 0; i < 2 * n; ++i) {
            // Through uint16_t a negative sample keeps its two's complement bits: -2 becomes
            // 0xFFFE and is stored as FE FF.
            const uint16_t v = static_cast<uint16_t>(p.pcm[2 * done + i]);
            bytes[2 * i] = static_cast<uint8_t>(v);
            bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
        if (std::fwrite(bytes, 4, n, s.out) != n) return 1;
        done += n;
    }
    return 0;
}

static int write_float(ConSink& s, const ConPiece& p) {
    uint8_t bytes[8 * CON_RENDER_PIECE_FRAMES];
    size_t done = 0;
    while (done < p.frames) {
        const size_t n = p.frames - done < CON_RENDER_PIECE_FRAMES ? p.frames - done : CON_RENDER_PIECE_FRAMES;
        for (size_t i = 0; i < 2 * n; ++i) {
            uint32_t v;
            // The float's bit pattern, unconverted: 1.0f is 0x3F800000, stored as 00 00 80 3F.
            std::memcpy(&v, &p.f[2 * done + i], 4);
            for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        if (std::fwrite(bytes, 8, n, s.out) != n) return 1;
        done += n;
    }
    return 0;
}

// The write of a stdio sink for its sample type.
void con_sink_stdio_writes(ConSink& s, int float_output) {
    s.takes_float = float_output ? 1 : 0;
    s.write = float_output ? write_float : write_pcm16;
}

static int finish_raw(ConSink& s, uint64_t) {
    // ferror also reports a write that failed earlier, which a successful flush would hide.
    int failed = std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0;
    if (std::fclose(s.out) != 0) failed = 1;
    s.out = nullptr;
    return failed;
}

int con_sink_raw_open_setup(ConSink& s, const char* path, const ConSinkSetup& setup) {
    s.error[0] = 0;
    s.rate_hz = setup.rate_hz;
    s.out = std::fopen(path, "wb");
    if (!s.out) return 1;
    // Must come before any other operation on the stream. The buffer lives in s, so s has to stay
    // in place until fclose.
    std::setvbuf(s.out, s.buffer, _IOFBF, sizeof s.buffer);
    s.finish = finish_raw;
    con_sink_stdio_writes(s, setup.float_output);
    s.loop_start = s.loop_frames = -1;
    return 0;
}

int con_sink_raw_open(ConSink& s, const char* path) {
    return con_sink_raw_open_setup(s, path, ConSinkSetup{VMUS_RATE_HZ, 0, 0.0, nullptr});
}
