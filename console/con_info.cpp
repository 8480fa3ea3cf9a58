// Song facts: a dry run with the plug-in's measure of song time.
#include "console/con_info.h"

#include <cstring>

#include "console/con_text.h"

// The plug-in's seconds per tempo unit: the reciprocal of 1017450, rounded to double.
static constexpr double PLUGIN_SECONDS_PER_TEMPO_UNIT = 1.0 / TEMPO_UNITS_PER_SECOND;
static_assert(PLUGIN_SECONDS_PER_TEMPO_UNIT == 9.828492800629023e-7, "the plug-in's constant");

void con_info_measure(Engine& e, ConSongFacts& f) {
    double seconds = 0.0;  // the plug-in's sum
    double bound_s = 0.0;  // this build's sum, for the bound the renderers use
    uint32_t ticks = 0;
    f.ended = 0;
    f.tempo_min = 0xFFFF;
    f.tempo_max = 0;
    while (ticks < SONG_RUN_LIMIT_TICKS && bound_s < SONG_RUN_LIMIT_SECONDS && e.fetched < SONG_RUN_LIMIT_FETCHES) {
        ++ticks;
        const int on = seq_tick(e, 0, &bound_s);
        if (e.tempo < f.tempo_min) f.tempo_min = e.tempo;
        if (e.tempo > f.tempo_max) f.tempo_max = e.tempo;
        if (!on) {
            f.ended = 1;
            break;
        }
        seconds += e.tempo * PLUGIN_SECONDS_PER_TEMPO_UNIT;
    }
    if (ticks == 0) f.tempo_min = f.tempo_max = e.tempo;
    f.ticks = ticks;
    f.length_s = static_cast<int>(seconds);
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
