// The standard-output sink: raw PCM for a pipe. The stream stays open.
#include "console/con_render.h"
#include "console/con_stdio.h"

static int finish_stdout(ConSink& s, uint64_t) { return std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0; }

int con_sink_stdout_open(ConSink& s) {
    con_stdio_binary_stdout();
    s.out = stdout;
    s.finish = finish_stdout;
    s.loop_start = s.loop_frames = -1;
    return 0;
}
