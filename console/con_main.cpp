// vmusplay: plays VMUS songs through the default audio output with the voice
// display, renders one into a raw or WAV file or onto standard output, or
// tells what a song is.
//
// Exit status: 0 after playing or rendering; 1 for a usage error, a song that
// cannot be loaded, an audio output that cannot be opened or an output file
// that cannot be written; 128 + the signal number after Ctrl-C, SIGTERM or SIGHUP.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "console/con_audio.h"
#include "console/con_display.h"
#include "console/con_info.h"
#include "console/con_options.h"
#include "console/con_play.h"
#include "console/con_render.h"
#include "console/con_stdio.h"
#include "console/con_term.h"
#include "console/con_text.h"
#include "engine/engine.h"


static Engine g_engine;  // the player's engine
static Engine g_probe;   // measures a song's length before it plays
static ConDisplay g_display;
static ConAudio g_audio;
static int g_utf8 = 1;  // the terminal takes UTF-8 (con_stdio_utf8)

// "vmusplay: SUBJECT: WHAT" (or "vmusplay: WHAT" without a subject) on
// standard error. Both may come from outside (a file name from the command
// line, a library's message) and are printed as safe text: no byte of them
// reaches the terminal as a control code.
static void report(const char* subject, const char* what) {
    char s[1024], w[1024];
    con_text_name(what, g_utf8, w, sizeof w);
    if (subject) {
        con_text_name(subject, g_utf8, s, sizeof s);
        std::fprintf(stderr, "vmusplay: %s: %s\n", s, w);
    } else {
        std::fprintf(stderr, "vmusplay: %s\n", w);
    }
}

// "Error loading file" on standard output, the reason on standard error.
static int load_song(Engine& e, const char* path) {
    if (song_load(e, path) == 0) return 0;
    std::fputs("Error loading file\n", stdout);
    std::fflush(stdout);
    report(path, e.error ? e.error : "cannot be loaded");
    return 1;
}

static int show_info(const ConOptions& o) {
    int status = 0;
    for (size_t i = 0; i < o.songs.size(); ++i) {
        if (load_song(g_engine, o.songs[i]) != 0) {
            status = 1;
            continue;
        }
        if (i > 0) std::fputc('\n', stdout);
        song_decode_title(g_engine);  // before the run moves the voices to their ends
        ConSongFacts f;
        con_info_measure(g_engine, f);
        con_info_print(g_engine, o.songs[i], f, g_utf8, stdout);
    }
    return status;
}

static int measure_length(const char* path) {
    if (song_load(g_probe, path) != 0) return -1;
    ConSongFacts f;
    con_info_measure(g_probe, f);
    return f.ended ? f.length_s : -1;
}

// Other tests read this line: keep its wording.
static void report_bound(const ConRenderResult& r) {
    if (r.bounded)
        std::fprintf(stderr,
                     "vmusplay: the song does not end; rendering stopped at the run limit after %u ticks "
                     "(%.1f s of audio)\n",
                     r.ticks, static_cast<double>(r.frames) / MIX_RATE_HZ);
}

static int render(const ConOptions& o) {
    const char* song = o.songs[0];
    if (o.ignored) report(nullptr, "words after the output file are ignored");
    if (o.output != CON_OUT_STDOUT && con_stdio_same_file(song, o.output_path)) {
        report(o.output_path, "refusing to write the output over the song file");
        return 1;
    }
    if (o.output == CON_OUT_STDOUT && con_stdio_is_terminal(stdout)) {
        report(nullptr, "standard output is a terminal; send the PCM to a file or a pipe");
        return 1;
    }
    if (load_song(g_engine, song) != 0) return 1;

    ConRenderOptions ro = {o.trace, o.output == CON_OUT_WAV, nullptr, -1};
    FILE* out = nullptr;
    if (o.output == CON_OUT_STDOUT) {
        ro.trace = 0;  // standard output carries the PCM
        con_stdio_binary_stdout();
        out = stdout;
    } else {
        out = std::fopen(o.output_path, "wb");
        if (!out) {
            char what[256];
            std::snprintf(what, sizeof what, "cannot create the file: %s", std::strerror(errno));
            report(o.output_path, what);
            return 1;
        }
        static char buffer[65536];
        std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
        // A progress line on a terminal, unless the trace lines already go there.
        if (con_stdio_is_terminal(stderr) && !(ro.trace && con_stdio_is_terminal(stdout))) {
            ro.progress = stderr;
            ro.length_s = measure_length(song);
        }
    }
    ConRenderResult r;
    int failed = con_render_stream(g_engine, out, ro, &r);
    if (ro.trace) std::fputc('\n', stdout);
    if (out != stdout && std::fclose(out) != 0) failed = 1;
    report_bound(r);
    if (failed) {
        report(o.output == CON_OUT_STDOUT ? "standard output" : o.output_path, "could not write the whole output");
        return 1;
    }
    return 0;
}

// The keyboard is taken by con_play once the audio output plays, and given
// back before the output closes.
static int play(const ConOptions& o) {
    int status = 0;
    const int count = static_cast<int>(o.songs.size());
    for (int i = 0; i < count; ++i) {
        if (load_song(g_engine, o.songs[i]) != 0) {
            status = 1;
            continue;
        }
        // A range is measured on the song as played; one it cannot have (a
        // fade on a song that never ends, without --end) refuses that song.
        const bool ranged = o.range.start_ms > 0 || o.range.end_ms >= 0 || o.range.fade_ms > 0;
        ConRange range;
        char why[160];
        if (ranged && con_play_range(g_engine, o.range, range, why, sizeof why) != 0) {
            report(o.songs[i], why);
            status = 1;
            continue;
        }
        int signal = SIGINT;
        ConPlayInfo info = {measure_length(o.songs[i]), i + 1, count, &signal, ranged ? &range : nullptr};
        const ConPlayEnd end = con_play(g_engine, g_display, g_audio, info);
        if (end == CON_PLAY_NO_AUDIO) {
            report(nullptr, g_audio.error);
            status = 1;
            break;
        }
        if (end == CON_PLAY_INTERRUPT) {
            status = 128 + signal;
            break;
        }
        if (end == CON_PLAY_QUIT) break;
    }
    return status;
}

int main(int argc, char** argv) {
    mix_init(g_engine);
    mix_init(g_probe);
    con_display_bind(g_display, g_engine);

    g_utf8 = con_stdio_utf8();
    static ConOptions o;
    const int refused = con_options_parse(o, argc, argv);
    static char program[1024];  // the program's name as safe text, for the usage and help
    con_text_name(o.program, g_utf8, program, sizeof program);
    o.program = program;
    if (refused) {
        char error[sizeof o.error * 4];
        con_text_name(o.error, g_utf8, error, sizeof error);
        std::fprintf(stderr, "vmusplay: %s\nTry '%s --help' for more information.\n", error, o.program);
        return 1;
    }
    if (o.help) {
        con_options_help(o, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("vmusplay %s\n", VMUS_VERSION);
        return 0;
    }
    if (o.songs.empty()) {
        std::printf(CON_USAGE, o.program);
        return 1;
    }
    if (o.info) return show_info(o);
    if (o.output != CON_OUT_PLAY) return render(o);
    g_audio.buffer_ms = o.buffer_ms;
    return play(o);
}
