// Song facts: a dry run with the plug-in's measure of song time.
#include "console/con_info.h"

#include <cstring>

#include "console/con_text.h"

struct Measure {
    ConSongFacts* f;
    double seconds;  // the plug-in's sum; the run's own sum (this build's) decides the bound
};

static int measure_tick(void* ctx, Engine& e, int going, const SongRun&) {
    Measure& m = *static_cast<Measure*>(ctx);
    if (e.tempo < m.f->tempo_min) m.f->tempo_min = e.tempo;
    if (e.tempo > m.f->tempo_max) m.f->tempo_max = e.tempo;
    if (going) m.seconds += e.tempo * PLUGIN_SECONDS_PER_TEMPO_UNIT;
    return 1;
}

void con_info_measure(Engine& e, ConSongFacts& f) {
    f.tempo_min = 0xFFFF;
    f.tempo_max = 0;
    Measure m = {&f, 0.0};
    SongRun run;
    f.ended = song_run_bounded(e, 0, run, measure_tick, &m);
    if (run.ticks == 0) f.tempo_min = f.tempo_max = e.tempo;
    f.ticks = run.ticks;
    f.length_s = static_cast<int>(m.seconds);
}

// A title line as glyphs (UTF-8 or ASCII stand-ins), trailing spaces dropped.
static void print_line(FILE* out, const char* label, const char* line, int utf8) {
    size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == ' ') --n;
    char text[TITLE_COLUMNS * 3 + 1];
    con_text_glyphs(line, n, utf8, text, sizeof text);
    std::fprintf(out, "%-9s%s\n", label, text);
}

void con_info_print(Engine& e, const char* path, const ConSongFacts& f, int utf8, FILE* out) {
    char name[1024];
    con_text_name(path, utf8, name, sizeof name);
    std::fprintf(out, "%-9s%s\n", "File:", name);
    for (int i = 0; i < TITLE_LINES; ++i) print_line(out, i == 0 ? "Title:" : "", e.title.lines[i], utf8);
    std::fprintf(out, "%-9s%d\n", "Voices:", e.voice_count);
    if (f.ended)
        std::fprintf(out, "%-9s%02d:%02d\n", "Length:", f.length_s / 60, f.length_s % 60);
    else
        std::fprintf(out, "%-9snone: the song does not end (stopped after %02d:%02d)\n", "Length:", f.length_s / 60,
                     f.length_s % 60);
    const double ms_min = f.tempo_min * 1000.0 / TEMPO_UNITS_PER_SECOND;
    const double ms_max = f.tempo_max * 1000.0 / TEMPO_UNITS_PER_SECOND;
    if (f.tempo_min == f.tempo_max)
        std::fprintf(out, "%-9s%u (ticks of %.2f ms)\n", "Tempo:", f.tempo_min, ms_min);
    else
        std::fprintf(out, "%-9s%u to %u (ticks of %.2f to %.2f ms)\n", "Tempo:", f.tempo_min, f.tempo_max, ms_min,
                     ms_max);
}
