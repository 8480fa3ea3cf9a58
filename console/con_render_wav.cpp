// The WAV sink: a 44-byte header with sizes 0 before the frames, filled in
// with the sizes of the frames written when the render finishes or stops;
// after the frames, a smpl chunk with one forward loop over the song's first
// loop where the file holds all of it.
#include "console/con_render.h"

#include <cstring>

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The smpl chunk: its header, nine words of sampler facts (a sample period of
// 22675 ns, 10^9 / 44100 truncated; unity note 60), one loop of four words
// and a play count of 0 (for ever). The loop's end is its last frame.
static void smpl_chunk(uint8_t out[CON_WAV_SMPL_BYTES], uint32_t start, uint32_t frames) {
    const uint32_t words[] = {0, 0, 1000000000u / VMUS_RATE_HZ, 60, 0, 0, 0, 1, 0, 0, 0, start, start + frames - 1, 0, 0};
    static_assert(sizeof words == CON_WAV_SMPL_BYTES - 8, "the chunk's body");
    std::memcpy(out, "smpl", 4);
    put32(out + 4, sizeof words);
    for (size_t i = 0; i < sizeof words / 4; ++i) put32(out + 8 + 4 * i, words[i]);
}

static int finish_wav(ConSink& s, uint64_t frames) {
    int failed = std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0;
    uint8_t header[CON_WAV_HEADER_BYTES];
    con_wav_header(header, static_cast<uint32_t>(frames * 4));
    if (s.loop_start >= 0 && s.loop_frames > 0 && static_cast<uint64_t>(s.loop_start + s.loop_frames) <= frames) {
        uint8_t smpl[CON_WAV_SMPL_BYTES];
        smpl_chunk(smpl, static_cast<uint32_t>(s.loop_start), static_cast<uint32_t>(s.loop_frames));
        if (std::fwrite(smpl, 1, sizeof smpl, s.out) != sizeof smpl) failed = 1;
        put32(header + 4, static_cast<uint32_t>(36 + frames * 4 + sizeof smpl));  // the RIFF size holds it
    }
    if (std::fseek(s.out, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, s.out) != sizeof header)
        failed = 1;
    if (std::fclose(s.out) != 0) failed = 1;
    s.out = nullptr;
    return failed;
}

int con_sink_wav_open(ConSink& s, const char* path) {
    // The file as the raw sink opens it, with the header in front of the frames.
    if (con_sink_raw_open(s, path) != 0) return 1;
    s.finish = finish_wav;
    uint8_t header[CON_WAV_HEADER_BYTES];
    con_wav_header(header, 0);
    std::fwrite(header, 1, sizeof header, s.out);
    return 0;
}
