// The WAV sink: a header with sizes 0 before the frames, filled in with the
// sizes of the frames written when the render finishes or stops. 16-bit
// frames get the canonical 44-byte header, float ones the 58-byte one.
#include "console/con_render.h"

static int finish_wav(ConSink& s, uint64_t frames) {
    int failed = std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0;
    uint8_t header[CON_WAV_FLOAT_HEADER_BYTES];
    size_t size = CON_WAV_HEADER_BYTES;
    if (s.takes_float) {
        con_wav_float_header(header, static_cast<uint32_t>(frames * 8), s.rate_hz);
        size = CON_WAV_FLOAT_HEADER_BYTES;
    } else {
        con_wav_header(header, static_cast<uint32_t>(frames * 4), s.rate_hz);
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
