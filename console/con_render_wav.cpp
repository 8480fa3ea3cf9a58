// The WAV sink: a 44-byte header with sizes 0 before the frames, filled in
// with the sizes of the frames written when the render finishes or stops.
#include "console/con_render.h"

static int finish_wav(ConSink& s, uint64_t frames) {
    int failed = std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0;
    uint8_t header[CON_WAV_HEADER_BYTES];
    con_wav_header(header, static_cast<uint32_t>(frames * 4));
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
