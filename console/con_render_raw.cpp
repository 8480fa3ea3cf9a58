// The raw sink: headerless PCM in a file created (or replaced) for it.
#include "console/con_render.h"

static int finish_raw(ConSink& s, uint64_t) {
    int failed = std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0;
    if (std::fclose(s.out) != 0) failed = 1;
    s.out = nullptr;
    return failed;
}

int con_sink_raw_open(ConSink& s, const char* path) {
    s.out = std::fopen(path, "wb");
    if (!s.out) return 1;
    std::setvbuf(s.out, s.buffer, _IOFBF, sizeof s.buffer);
    s.finish = finish_raw;
    s.loop_start = s.loop_frames = -1;
    return 0;
}
