// SPDX-License-Identifier: MIT
// The WAV sink: a header with sizes 0 before the frames, filled in with the
// sizes of the frames written when the render finishes or stops; after the
// frames, a smpl chunk with one forward loop over the song's first loop
// where the file holds all of it. 16-bit frames get the canonical 44-byte
// header, float ones the 58-byte one.
#include "console/con_render.h"

#include <cstring>

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The smpl chunk: its header, nine words of sampler facts (a sample period of
// 10^9 / rate ns truncated, 22675 at 44100 Hz; unity note 60), one loop of
// four words and a play count of 0 (for ever). The loop's end is its last frame.
static void smpl_chunk(uint8_t out[CON_WAV_SMPL_BYTES], uint32_t start, uint32_t frames, int32_t rate_hz) {
    const uint32_t period_ns = 1000000000u / static_cast<uint32_t>(rate_hz);
    const uint32_t words[] = {0, 0, period_ns, 60, 0, 0, 0, 1, 0, 0, 0, start, start + frames - 1, 0, 0};
    static_assert(sizeof words == CON_WAV_SMPL_BYTES - 8, "the chunk's body");
    std::memcpy(out, "smpl", 4);
    put32(out + 4, sizeof words);
    for (size_t i = 0; i < sizeof words / 4; ++i) put32(out + 8 + 4 * i, words[i]);
}

static int finish_wav(ConSink& s, uint64_t frames) {
    int failed = std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0;
    uint8_t header[CON_WAV_FLOAT_HEADER_BYTES];
    size_t size = CON_WAV_HEADER_BYTES;
    const uint64_t frame_bytes = s.takes_float ? 8 : 4;
    if (s.takes_float) {
        con_wav_float_header(header, static_cast<uint32_t>(frames * frame_bytes), s.rate_hz);
        size = CON_WAV_FLOAT_HEADER_BYTES;
    } else {
        con_wav_header(header, static_cast<uint32_t>(frames * frame_bytes), s.rate_hz);
    }
    if (s.loop_start >= 0 && s.loop_frames > 0 && static_cast<uint64_t>(s.loop_start + s.loop_frames) <= frames) {
        uint8_t smpl[CON_WAV_SMPL_BYTES];
        smpl_chunk(smpl, static_cast<uint32_t>(s.loop_start), static_cast<uint32_t>(s.loop_frames), s.rate_hz);
        if (std::fwrite(smpl, 1, sizeof smpl, s.out) != sizeof smpl) failed = 1;
        // The RIFF size holds it.
        put32(header + 4, static_cast<uint32_t>(size - 8 + frames * frame_bytes + sizeof smpl));
    }
    if (std::fseek(s.out, 0, SEEK_SET) != 0 || std::fwrite(header, 1, size, s.out) != size) failed = 1;
    if (std::fclose(s.out) != 0) failed = 1;
    s.out = nullptr;
    return failed;
}

int con_sink_wav_open_setup(ConSink& s, const char* path, const ConSinkSetup& setup) {
    // The file as the raw sink opens it, with the header in front of the frames.
    if (con_sink_raw_open_setup(s, path, setup) != 0) return 1;
    s.finish = finish_wav;
    uint8_t header[CON_WAV_FLOAT_HEADER_BYTES];
    size_t size = CON_WAV_HEADER_BYTES;
    if (s.takes_float) {
        con_wav_float_header(header, 0, s.rate_hz);
        size = CON_WAV_FLOAT_HEADER_BYTES;
    } else {
        con_wav_header(header, 0, s.rate_hz);
    }
    std::fwrite(header, 1, size, s.out);
    return 0;
}

int con_sink_wav_open(ConSink& s, const char* path) {
    return con_sink_wav_open_setup(s, path, ConSinkSetup{VMUS_RATE_HZ, 0, 0.0, nullptr});
}
