// SPDX-License-Identifier: MIT
// The standard-output sink: raw PCM for a pipe. The stream stays open.
#include "console/con_render.h"
#include "console/con_stdio.h"

static int finish_stdout(ConSink& s, uint64_t) { return std::fflush(s.out) != 0 || std::ferror(s.out) ? 1 : 0; }

int con_sink_stdout_open_setup(ConSink& s, const ConSinkSetup& setup) {
    con_stdio_binary_stdout();
    s.error[0] = 0;
    s.rate_hz = setup.rate_hz;
    s.out = stdout;
    s.finish = finish_stdout;
    con_sink_stdio_writes(s, setup.float_output);
    s.loop_start = s.loop_frames = -1;
    return 0;
}

int con_sink_stdout_open(ConSink& s) { return con_sink_stdout_open_setup(s, ConSinkSetup{VMUS_RATE_HZ, 0, 0.0, nullptr}); }
