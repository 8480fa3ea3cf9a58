// SPDX-License-Identifier: MIT
// Song facts as --info prints them, from the library's measure of the song.
#include "console/con_info.h"

#include <cstring>

#include "console/con_text.h"
#include "format/file_kind.h"
#include "vmus/vmus.h"

// The unit of a tempo: a tick lasts tempo / 1017450 s.
static constexpr double TEMPO_UNITS_PER_SECOND = 1017450.0;

// A title line as glyphs (UTF-8 or ASCII stand-ins), trailing spaces dropped.
static void print_line(FILE* out, const char* label, const char* line, int utf8) {
    // Trimming shortens the count n rather than the const line itself. A line of spaces alone ends
    // at n = 0 and still takes an output row, so the title keeps its number of lines.
    size_t n = std::strlen(line);
    while (n > 0 && line[n - 1] == ' ') --n;
    // Three bytes for each title column, enough for glyphs of up to three UTF-8 bytes, plus the
    // terminating zero.
    char text[VMUS_TITLE_COLUMNS * 3 + 1];
    con_text_glyphs(line, n, utf8, text, sizeof text);
    std::fprintf(out, "%-9s%s\n", label, text);
}

// Frames as MM:SS.mmm, truncated.
static void clock_text(int64_t frames, char* text, size_t cap) {
    // Multiplying before dividing keeps the milliseconds that whole-number division would lose.
    // Minutes are not wrapped into hours: 3723004 ms comes out as 62:03.004.
    const int64_t ms = frames * 1000 / VMUS_RATE_HZ;
    std::snprintf(text, cap, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
}

// A JSON number, or null for -1.
static void json_number(FILE* out, const char* key, int64_t v) {
    // The separator comes first, so a member must already stand in the open object before this is
    // called.
    std::fprintf(out, ", \"%s\": ", key);
    if (v >= 0)
        std::fprintf(out, "%lld", static_cast<long long>(v));
    else
        std::fputs("null", out);
}

void con_info_print(const vmus_song* song, const char* path, int utf8, FILE* out) {
    char name[1024];
    con_text_name(path, utf8, name, sizeof name);
    std::fprintf(out, "%-9s%s\n", "File:", name);
    for (int i = 0; i < VMUS_TITLE_LINES; ++i) print_line(out, i == 0 ? "Title:" : "", vmus_title_bytes(song, i), utf8);
    std::fprintf(out, "%-9s%d\n", "Voices:", vmus_voice_count(song));
    // A negative length marks a song that does not end; zero still counts as a length.
    const int64_t frames = vmus_length_frames(song);
    if (frames >= 0) {
        // Rounded to the nearest tenth of a second, as people read a length.
        const int64_t tenths = (frames * 10 + VMUS_RATE_HZ / 2) / VMUS_RATE_HZ;
        // Rounding happens before the split into minutes and seconds, so a carry reaches the
        // minutes: 59.96 s becomes 600 tenths and prints as 01:00.0, not 00:60.0.
        std::fprintf(out, "%-9s%02lld:%02lld.%lld\n", "Length:", static_cast<long long>(tenths / 600),
                     static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
        const int plugin_s = static_cast<int>(vmus_plugin_length_ms(song) / 1000);
        std::fprintf(out, "%-9s%02d:%02d (the media-player plug-in's length: whole seconds)\n", "Plug-in:",
                     plugin_s / 60, plugin_s % 60);
    } else {
        // With no length to show, the measured time tells how far the song was followed, cut to
        // whole seconds.
        const int length_s = static_cast<int>(vmus_measured_ms(song) / 1000);
        std::fprintf(out, "%-9snone: the song does not end (stopped after %02d:%02d)\n", "Length:", length_s / 60,
                     length_s % 60);
    }
    // Tested apart from the length, so the loop line depends on the loop start alone. A start of 0
    // is a loop from the very beginning; a negative one means there is none to print.
    const int64_t loop_start = vmus_loop_start_frames(song), loop_frames = vmus_loop_length_frames(song);
    if (loop_start >= 0) {
        char at[48], span[48];
        clock_text(loop_start, at, sizeof at);
        clock_text(loop_frames, span, sizeof span);
        std::fprintf(out, "%-9sfrom %s (frame %lld), %s long (%lld frames, %lld ticks)\n", "Loop:", at,
                     static_cast<long long>(loop_start), span, static_cast<long long>(loop_frames),
                     static_cast<long long>(vmus_loop_length_ticks(song)));
    }
    const int64_t silence = vmus_silence_frames(song);
    if (silence >= 0) {
        char at[48];
        clock_text(silence, at, sizeof at);
        std::fprintf(out, "%-9ssilent for good from %s (frame %lld)\n", "Silence:", at, static_cast<long long>(silence));
    }
    // Shown as the source's TEMPO operand, twice the engine's tempo (the
    // operand's lowest bit is dropped), as the song's text and vmustool show it.
    unsigned lo = 0, hi = 0;
    vmus_tempo_range(song, &lo, &hi);
    // A tempo of 2035 gives 2035 * 1000 / 1017450 = 2.00 ms a tick and is printed as TEMPO 4070. A
    // larger tempo means a longer tick, so lo gives the shortest one.
    const double ms_min = lo * 1000.0 / TEMPO_UNITS_PER_SECOND;
    const double ms_max = hi * 1000.0 / TEMPO_UNITS_PER_SECOND;
    if (lo == hi)
        std::fprintf(out, "%-9sTEMPO %u (ticks of %.2f ms)\n", "Tempo:", 2 * lo, ms_min);
    else
        std::fprintf(out, "%-9sTEMPO %u to %u (ticks of %.2f to %.2f ms)\n", "Tempo:", 2 * lo, 2 * hi, ms_min,
                     ms_max);
}

void con_info_refusal(const char* path, vmus_result r, char* out, size_t cap) {
    const char* reason = vmus_error_string(r);
    // For these four results the file's first bytes are read again to name its kind; any other
    // result goes out with the library's text alone.
    const bool turned_down = r == VMUS_ERR_NO_VOICES || r == VMUS_ERR_TOO_MANY_VOICES || r == VMUS_ERR_TABLE_CUT_SHORT ||
                             r == VMUS_ERR_TOO_LARGE;
    uint8_t head[FILE_KIND_HEAD_BYTES];
    size_t size = 0;
    if (turned_down && path) {
        // A file that cannot be opened, or is empty, leaves size at 0, and the plain reason is
        // used below. A file shorter than head is fine, since size holds the bytes really read and
        // the rest of head stays unset.
        if (FILE* f = std::fopen(path, "rb")) {
            size = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
        }
    }
    if (size > 0)
        file_kind_refusal(head, size, reason, out, cap);
    else
        std::snprintf(out, cap, "%s", reason);
}

void con_info_json_string(FILE* out, const char* s) {
    std::fputc('"', out);
    // Read as unsigned, since with a signed char the bytes from 0x80 up would be negative and pass
    // the c < 0x20 test as control bytes.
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
            const int n = con_text_utf8_sequence(p);
            if (n == 0) {
                // One bad byte gives one replacement and the scan resumes at the very next byte,
                // so valid text after it is kept.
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

// ", "key": value" with null for a length below 0 (a song that does not end).
static void json_length(FILE* out, const char* key, int64_t value) {
    if (value >= 0)
        std::fprintf(out, ", \"%s\": %lld", key, static_cast<long long>(value));
    else
        std::fprintf(out, ", \"%s\": null", key);
}

void con_info_json(FILE* out, int index, const char* path, const vmus_song* song, const char* error) {
    // Index 0 opens the array and later ones write the comma that ends the previous object, so
    // songs must be passed in order from 0. No comma is left after the last.
    std::fputs(index == 0 ? "[\n  {\"file\": " : ",\n  {\"file\": ", out);
    con_info_json_string(out, path);
    if (!song) {
        // The same keys in the same order as for a song that opened, so a reader finds every key
        // in either case.
        std::fputs(", \"title\": null, \"voices\": null, \"length_ms\": null, \"length_frames\": null, "
                   "\"plugin_length_ms\": null, \"exact_length_ms\": null, \"exact_length_frames\": null, "
                   "\"tempo_min\": null, \"tempo_max\": null, \"loop\": null, \"silence\": null, \"error\": ",
                   out);
        con_info_json_string(out, error ? error : "cannot be loaded");
        std::fputc('}', out);
        return;
    }
    std::fputs(", \"title\": [", out);
    for (int i = 0; i < VMUS_TITLE_LINES; ++i) {
        char line[VMUS_TITLE_COLUMNS * 3 + 1];
        // Copied into a local buffer because the trim below cuts the text by writing a zero into
        // it.
        std::snprintf(line, sizeof line, "%s", vmus_title_utf8(song, i));
        size_t n = std::strlen(line);
        while (n > 0 && line[n - 1] == ' ') --n;
        line[n] = 0;
        if (i > 0) std::fputs(", ", out);
        con_info_json_string(out, line);
    }
    std::fprintf(out, "], \"voices\": %d", vmus_voice_count(song));
    const int64_t plugin_ms = vmus_plugin_length_ms(song);
    const int64_t frames = vmus_length_frames(song);
    json_length(out, "length_ms", plugin_ms);
    json_length(out, "length_frames", frames);
    json_length(out, "plugin_length_ms", plugin_ms);
    json_length(out, "exact_length_ms", vmus_length_ms(song));
    json_length(out, "exact_length_frames", frames);
    unsigned lo = 0, hi = 0;
    vmus_tempo_range(song, &lo, &hi);
    // The engine's values go out undoubled here: a tempo of 2035 is 2035 in JSON but TEMPO 4070 in
    // the text form.
    std::fprintf(out, ", \"tempo_min\": %u, \"tempo_max\": %u, \"loop\": ", lo, hi);
    const int64_t loop_start = vmus_loop_start_frames(song), loop_frames = vmus_loop_length_frames(song);
    if (loop_start >= 0) {
        // The first member is written by hand because json_number begins with a comma.
        std::fprintf(out, "{\"start_ms\": %lld", static_cast<long long>(loop_start * 1000 / VMUS_RATE_HZ));
        json_number(out, "start_frames", loop_start);
        json_number(out, "start_ticks", vmus_loop_start_ticks(song));
        // Start and length are truncated separately, so their sum can fall 1 ms short of the
        // loop's end: 10.6 and 20.6 ms give 10 and 20, while the end at 31.2 gives 31. The frame
        // counts are exact.
        json_number(out, "length_ms", loop_frames * 1000 / VMUS_RATE_HZ);
        json_number(out, "length_frames", loop_frames);
        json_number(out, "length_ticks", vmus_loop_length_ticks(song));
        std::fputc('}', out);
    } else {
        std::fputs("null", out);
    }
    std::fputs(", \"silence\": ", out);
    const int64_t silence = vmus_silence_frames(song);
    if (silence >= 0) {
        std::fprintf(out, "{\"ms\": %lld", static_cast<long long>(silence * 1000 / VMUS_RATE_HZ));
        json_number(out, "frames", silence);
        json_number(out, "ticks", vmus_silence_ticks(song));
        std::fputc('}', out);
    } else {
        std::fputs("null", out);
    }
    // Closes the object but not the line, as the next song or con_info_json_end supplies the
    // newline.
    std::fputs(", \"error\": null}", out);
}

// With no songs nothing has opened the array, so both brackets are written here. Otherwise count
// only has to be nonzero.
void con_info_json_end(FILE* out, int count) { std::fputs(count == 0 ? "[]\n" : "\n]\n", out); }
