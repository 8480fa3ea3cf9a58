// Song facts as --info prints them, from the library's measure of the song.
#include "console/con_info.h"

#include <cstring>

#include "console/con_text.h"
#include "engine/engine.h"  // TEMPO_UNITS_PER_SECOND: a tick's length in ms for the tempo line
#include "vmus/vmus.h"

// A title line as glyphs (UTF-8 or ASCII stand-ins), trailing spaces dropped.
static void print_line(FILE* out, const char* label, const char* line, int utf8) {
    size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == ' ') --n;
    char text[VMUS_TITLE_COLUMNS * 3 + 1];
    con_text_glyphs(line, n, utf8, text, sizeof text);
    std::fprintf(out, "%-9s%s\n", label, text);
}

void con_info_print(const vmus_song* song, const char* path, int utf8, FILE* out) {
    char name[1024];
    con_text_name(path, utf8, name, sizeof name);
    std::fprintf(out, "%-9s%s\n", "File:", name);
    for (int i = 0; i < VMUS_TITLE_LINES; ++i) print_line(out, i == 0 ? "Title:" : "", vmus_title_bytes(song, i), utf8);
    std::fprintf(out, "%-9s%d\n", "Voices:", vmus_voice_count(song));
    const int length_s = static_cast<int>(vmus_measured_ms(song) / 1000);
    if (vmus_length_frames(song) >= 0)
        std::fprintf(out, "%-9s%02d:%02d\n", "Length:", length_s / 60, length_s % 60);
    else
        std::fprintf(out, "%-9snone: the song does not end (stopped after %02d:%02d)\n", "Length:", length_s / 60,
                     length_s % 60);
    unsigned lo = 0, hi = 0;
    vmus_tempo_range(song, &lo, &hi);
    const double ms_min = lo * 1000.0 / TEMPO_UNITS_PER_SECOND;
    const double ms_max = hi * 1000.0 / TEMPO_UNITS_PER_SECOND;
    if (lo == hi)
        std::fprintf(out, "%-9s%u (ticks of %.2f ms)\n", "Tempo:", lo, ms_min);
    else
        std::fprintf(out, "%-9s%u to %u (ticks of %.2f to %.2f ms)\n", "Tempo:", lo, hi, ms_min, ms_max);
}

// The length of the UTF-8 sequence at p (1..4), or 0 when it is not one.
static int utf8_sequence(const unsigned char* p) {
    const unsigned char c = p[0];
    int n;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

void con_info_json_string(FILE* out, const char* s) {
    std::fputc('"', out);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            std::fputc('\\', out);
            std::fputc(c, out);
            ++p;
        } else if (c < 0x20 || c == 0x7F) {
            std::fprintf(out, "\\u%04x", c);
            ++p;
        } else {
            const int n = utf8_sequence(p);
            if (n == 0) {
                std::fputs("\\ufffd", out);
                ++p;
            } else {
                std::fwrite(p, 1, static_cast<size_t>(n), out);
                p += n;
            }
        }
    }
    std::fputc('"', out);
}

void con_info_json(FILE* out, int index, const char* path, const vmus_song* song, const char* error) {
    std::fputs(index == 0 ? "[\n  {\"file\": " : ",\n  {\"file\": ", out);
    con_info_json_string(out, path);
    if (!song) {
        std::fputs(", \"title\": null, \"voices\": null, \"length_ms\": null, \"length_frames\": null, "
                   "\"tempo_min\": null, \"tempo_max\": null, \"error\": ",
                   out);
        con_info_json_string(out, error ? error : "cannot be loaded");
        std::fputc('}', out);
        return;
    }
    std::fputs(", \"title\": [", out);
    for (int i = 0; i < VMUS_TITLE_LINES; ++i) {
        char line[VMUS_TITLE_COLUMNS * 3 + 1];
        std::snprintf(line, sizeof line, "%s", vmus_title_utf8(song, i));
        size_t n = std::strlen(line);
        while (n > 0 && line[n - 1] == ' ') --n;
        line[n] = 0;
        if (i > 0) std::fputs(", ", out);
        con_info_json_string(out, line);
    }
    std::fprintf(out, "], \"voices\": %d, \"length_ms\": ", vmus_voice_count(song));
    const int64_t plugin_ms = vmus_plugin_length_ms(song);
    if (plugin_ms >= 0)
        std::fprintf(out, "%lld", static_cast<long long>(plugin_ms));
    else
        std::fputs("null", out);
    std::fputs(", \"length_frames\": ", out);
    const int64_t frames = vmus_length_frames(song);
    if (frames >= 0)
        std::fprintf(out, "%lld", static_cast<long long>(frames));
    else
        std::fputs("null", out);
    unsigned lo = 0, hi = 0;
    vmus_tempo_range(song, &lo, &hi);
    std::fprintf(out, ", \"tempo_min\": %u, \"tempo_max\": %u, \"error\": null}", lo, hi);
}

void con_info_json_end(FILE* out, int count) { std::fputs(count == 0 ? "[]\n" : "\n]\n", out); }
