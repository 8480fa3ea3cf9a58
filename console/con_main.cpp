// SPDX-License-Identifier: MIT
// vmusplay: plays VMUS songs through the default audio output with the voice
// display, renders one into a raw or WAV file or onto standard output, or
// tells what a song is.
//
// Exit status: 0 after playing or rendering; 1 for a usage error, a song that
// cannot be loaded, an audio output that cannot be opened or an output file
// that cannot be written; 128 + the signal number after Ctrl-C, SIGTERM or SIGHUP.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "console/con_audio.h"
#include "console/con_display.h"
#include "console/con_info.h"
#include "console/con_options.h"
#include "console/con_play.h"
#include "console/con_playlist.h"
#include "console/con_render.h"
#include "console/con_stdio.h"
#include "console/con_term.h"
#include "console/con_text.h"
#include "vmus/vmus.h"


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

// vmus_open_file; for a song that cannot be opened, "Error loading file" on
// standard output and the reason on standard error.
static int open_song(const char* path, const vmus_options* options, vmus_song** song) {
    const vmus_result r = vmus_open_file(path, options, song);
    if (r == VMUS_OK) return 0;
    std::fputs("Error loading file\n", stdout);
    std::fflush(stdout);
    char why[256];
    con_info_refusal(path, r, why, sizeof why);
    report(path, why);
    return 1;
}

// After everything has been printed: a write to standard output that failed
// (a full disk, a closed output) is said once, and the status becomes 1.
static int check_stdout(int status, const char* what) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    report("standard output", what);
    return 1;
}

// --info --json: one array of every song's facts from the library.
static int show_info_json(const ConOptions& o) {
    int status = 0;
    for (size_t i = 0; i < o.songs.size(); ++i) {
        vmus_song* song = nullptr;
        const vmus_result r = vmus_open_file(o.songs[i], nullptr, &song);
        if (r != VMUS_OK) {
            char why[256];
            con_info_refusal(o.songs[i], r, why, sizeof why);
            report(o.songs[i], why);
            status = 1;
        }
        con_info_json(stdout, static_cast<int>(i), o.songs[i], song, vmus_error_string(r));
        vmus_close(song);
    }
    con_info_json_end(stdout, static_cast<int>(o.songs.size()));
    return check_stdout(status, "could not write the whole output");
}

// --loudness: the whole render's loudness, as a render to FLAC measures it.
static void show_loudness(vmus_song* song) {
    ConRenderOptions ro = {};
    ro.range = ConRange{0, -1, 0};
    ConTags t = {};
    if (con_render_loudness(song, ro, 0, t, nullptr) != 0) {
        std::printf("%-9s%s\n", "Level:", "not measured: this build has no loudness meter");
        return;
    }
    const double peak_db = t.true_peak > 0 ? 20.0 * std::log10(t.true_peak) : -HUGE_VAL;
    if (std::isfinite(t.integrated_lufs)) {
        std::printf("%-9s%.1f LUFS integrated (EBU R128)\n", "Level:", t.integrated_lufs);
        std::printf("%-9s%.6f of full scale, true peak (%.1f dBTP)\n", "Peak:", t.true_peak, peak_db);
    } else {
        std::printf("%-9s%s\n", "Level:", "none: the song is silent");
    }
}

static int show_info(const ConOptions& o) {
    if (o.json) return show_info_json(o);
    int status = 0;
    for (size_t i = 0; i < o.songs.size(); ++i) {
        vmus_song* song = nullptr;
        if (open_song(o.songs[i], nullptr, &song) != 0) {
            status = 1;
            continue;
        }
        if (i > 0) std::fputc('\n', stdout);
        con_info_print(song, o.songs[i], g_utf8, stdout);
        if (o.loudness) show_loudness(song);
        vmus_close(song);
    }
    return check_stdout(status, "could not write the whole output");
}

// A render of a song that loops, unless told otherwise: twice round its
// loop, then ten seconds of fade.
static constexpr int CON_DEFAULT_LOOPS = 2;
static constexpr int64_t CON_DEFAULT_FADE_MS = 10000;

// Other tests read this line: keep its wording.
static void report_bound(const ConRenderResult& r, int32_t rate_hz) {
    if (r.bounded)
        std::fprintf(stderr,
                     "vmusplay: the song does not end; rendering stopped at the run limit after %u ticks "
                     "(%.1f s of audio)\n",
                     r.ticks, static_cast<double>(r.frames) / rate_hz);
}

// Renders the song at path into output (the file output_path, or standard
// output) with the voices of mask muted. The song is loaded (and measured)
// before the output is created, so that a song that cannot be played or a
// range that cannot be met leaves an existing file alone.
static int render_song(const ConOptions& o, const char* path, ConOutput output, const char* output_path,
                       uint32_t mask, int trace) {
    vmus_options vo;
    vmus_options_init(&vo);
    vo.on_trace = trace ? con_render_trace : nullptr;
    const int32_t rate = o.rate_hz ? o.rate_hz : VMUS_RATE_HZ;
    vo.rate_hz = rate;
    // A song that loops: its loops and a fade (the library's); one that falls
    // silent: up to its silence. --end wins, and --loops 0 renders as if no
    // loop were found.
    if (o.range.end_ms < 0 && o.loops != 0) {
        vo.loops = o.loops < 0 ? CON_DEFAULT_LOOPS : o.loops;
        vo.fade_frames = con_range_ms_to_frames(o.fade_given ? o.range.fade_ms : CON_DEFAULT_FADE_MS, rate);
    }
    vmus_song* song = nullptr;
    if (open_song(path, &vo, &song) != 0) return 1;
    vmus_set_muted_voices(song, mask);

    ConRenderOptions ro = {};
    ro.run_from_start = trace;  // the trace is the song's from its first tick, also under --start
    ConRangeRequest request = o.range;
    if (vo.loops > 0 && vmus_loop_start_ticks(song) >= 0) request.fade_ms = 0;  // faded by the library
    char why[160];
    if (con_range_make(request, vmus_length_frames(song), ro.range, why, sizeof why, rate) != 0) {
        report(path, why);
        vmus_close(song);
        return 1;
    }
    ro.gain_db = o.gain_db;
    ro.rate_hz = rate;
    // A progress line on a terminal, unless the trace lines already go there.
    if (output != CON_OUT_STDOUT && con_stdio_is_terminal(stderr) && !(trace && con_stdio_is_terminal(stdout)))
        ro.progress = stderr;
    static ConSongTags tags;
    con_tags_of_song(song, "vmus " VMUS_VERSION, tags);
    // The loop points of a looping render (not of one that --end or --loops 0
    // makes as if the song had no loop), in the file's frames: the WAV's smpl
    // chunk, the LOOPSTART and LOOPLENGTH tags.
    if (vo.loops > 0 && vmus_loop_start_frames(song) >= ro.range.start && vmus_loop_length_frames(song) > 0) {
        tags.tags.loop_start = vmus_loop_start_frames(song) - ro.range.start;
        tags.tags.loop_frames = vmus_loop_length_frames(song);
    }
    const ConSinkSetup setup = {rate, o.float_output, o.quality, &tags.tags};
    // The loudness tags are written before the frames, so the render is
    // measured first: a pass of its own on a second handle, without trace lines.
    if (output == CON_OUT_FLAC || output == CON_OUT_OGG || output == CON_OUT_OPUS || output == CON_OUT_MP3) {
        con_render_catch_signals();
        vmus_song* measured = nullptr;
        int signal = 0;
        vmus_options mo = vo;  // the same output: rate, loops and fade
        mo.on_trace = nullptr;
        if (vmus_open_file(path, &mo, &measured) == VMUS_OK) {
            vmus_set_muted_voices(measured, mask);
            con_render_loudness(measured, ro, output != CON_OUT_FLAC, tags.tags, &signal);
        }
        vmus_close(measured);
        if (signal != 0) {
            report(output_path, "interrupted before anything was written");
            vmus_close(song);
            return 128 + signal;
        }
    }
    static ConSink sink;
    if (con_sink_open(sink, output, output_path, setup) != 0) {
        char what[256];
        std::snprintf(what, sizeof what, "cannot create the file: %s", sink.error[0] ? sink.error : std::strerror(errno));
        report(output_path, what);
        vmus_close(song);
        return 1;
    }
    sink.loop_start = tags.tags.loop_start;
    sink.loop_frames = tags.tags.loop_frames;
    con_render_catch_signals();
    ConRenderResult r;
    const int failed = con_render_song(song, sink, ro, &r);
    vmus_close(song);
    if (trace) std::fputc('\n', stdout);
    const int trace_failed = trace ? check_stdout(0, "could not write the whole trace") : 0;
    std::fflush(stdout);
    const char* target = output == CON_OUT_STDOUT ? "standard output" : output_path;
    if (r.signal == 0) report_bound(r, rate);
    if (r.clipped > 0) {
        char what[160];
        std::snprintf(what, sizeof what, "%llu samples clipped at full scale by --gain %g",
                      static_cast<unsigned long long>(r.clipped), o.gain_db);
        report(target, what);
    }
    if (failed) report(target, "could not write the whole output");
    if (r.signal != 0) {
        char what[160];
        std::snprintf(what, sizeof what, "interrupted; %llu frames (%.1f s of audio) written",
                      static_cast<unsigned long long>(r.frames), static_cast<double>(r.frames) / rate);
        report(target, what);
        return 128 + r.signal;
    }
    return failed || trace_failed ? 1 : 0;
}

// Renders the first song into the output the second word named.
static int render(const ConOptions& o) {
    const char* path = o.songs[0];
    con_stdio_hold_closed_stdout();  // the output file must not become standard output
    if (o.ignored) report(nullptr, "words after the output file are ignored");
    if (o.output != CON_OUT_STDOUT && con_stdio_same_file(path, o.output_path)) {
        report(o.output_path, "refusing to write the output over the song file");
        return 1;
    }
    if (o.output == CON_OUT_STDOUT && con_stdio_is_terminal(stdout)) {
        report(nullptr, "standard output is a terminal; send the PCM to a file or a pipe");
        return 1;
    }
    const int trace = o.trace && o.output != CON_OUT_STDOUT;  // standard output may carry the PCM
    return render_song(o, path, o.output, o.output_path, con_options_muted(o), trace);
}

// The stem of voice v of the song at path: DIR/NAME.voiceVV.wav, NAME the
// song file's name without its directory and its last extension.
static void stem_path(const char* dir, const char* path, int voice, char* out, size_t cap) {
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    size_t len = std::strlen(name);
    const char* dot = std::strrchr(name, '.');
    if (dot && dot != name) len = static_cast<size_t>(dot - name);
    const size_t d = std::strlen(dir);
    const bool slash = d > 0 && (dir[d - 1] == '/' || dir[d - 1] == '\\');
    std::snprintf(out, cap, "%s%s%.*s.voice%02d.wav", dir, slash ? "" : "/", static_cast<int>(len), name, voice);
}

// --stems: each song's voices, one WAV file each, that voice alone; every
// file of a song has the render's length (the mask never changes it). The
// directory is made when missing; files there are replaced, as renders
// replace their output. Each file written is named on standard output
// (unless -q).
static int render_stems(const ConOptions& o) {
    con_stdio_hold_closed_stdout();
    if (con_stdio_make_dir(o.stems) != 0) {
        char what[256];
        std::snprintf(what, sizeof what, "cannot make the directory: %s", std::strerror(errno));
        report(o.stems, what);
        return 1;
    }
    int status = 0;
    for (const char* path : o.songs) {
        vmus_song* song = nullptr;
        if (open_song(path, nullptr, &song) != 0) {
            status = 1;
            continue;
        }
        const int voices = vmus_voice_count(song);
        vmus_close(song);
        for (int v = 0; v < voices; ++v) {
            char out[4096];
            stem_path(o.stems, path, v, out, sizeof out);
            if (con_stdio_same_file(path, out)) {
                report(out, "refusing to write the output over the song file");
                return 1;
            }
            const uint32_t alone = ((1u << VMUS_MAX_VOICES) - 1) & ~(1u << v);
            const int r = render_song(o, path, CON_OUT_WAV, out, alone, 0);
            if (r > 1) return r;  // a signal stops the whole run
            if (r != 0) {
                status = 1;
                break;  // the song's other stems would fail alike
            }
            if (o.trace) {
                char shown[4096];
                con_text_name(out, g_utf8, shown, sizeof shown);
                std::printf("%s\n", shown);
            }
        }
    }
    return check_stdout(status, "could not write the whole output");
}

static ConPlaylist g_list;  // the songs the command line named, expanded

// The keyboard is taken by con_play once the audio output plays, and given
// back before the output closes. With --repeat the list plays again (shuffled
// anew with --shuffle: round r with seed + r) until a key stops it, or until
// a whole round played no song.
static int play(const ConOptions& o, uint64_t seed) {
    int status = 0;
    const int count = static_cast<int>(o.songs.size());
    std::vector<const char*> order = o.songs;
    uint64_t round = 0;
    int played = 0;  // songs played in this round
    if (o.shuffle) con_playlist_shuffle(order, seed);
    for (int i = 0;; ++i) {
        if (i == count) {
            if (!o.repeat || played == 0) break;
            i = played = 0;
            if (o.shuffle) con_playlist_shuffle(order, seed + ++round);
        }
        const char* const path = order[static_cast<size_t>(i)];
        vmus_options vo;
        vmus_options_init(&vo);
        con_play_options(g_display, vo);
        vo.rate_hz = o.rate_hz ? o.rate_hz : VMUS_RATE_HZ;
        // --loops N: a song that loops plays N loops and the fade, one that
        // falls silent up to its silence; without it a song plays on for ever.
        if (o.range.end_ms < 0 && o.loops > 0) {
            vo.loops = o.loops;
            vo.fade_frames = con_range_ms_to_frames(o.fade_given ? o.range.fade_ms : CON_DEFAULT_FADE_MS, vo.rate_hz);
        }
        vmus_song* song = nullptr;
        if (open_song(path, &vo, &song) != 0) {
            status = 1;
            continue;
        }
        con_display_bind(g_display, song);
        vmus_set_muted_voices(song, con_options_muted(o));
        ConRangeRequest request = o.range;
        const bool looped = vo.loops > 0 && vmus_loop_start_ticks(song) >= 0;
        if (looped) request.fade_ms = 0;  // faded by the library
        // A range is measured on the song as played; one it cannot have (a
        // fade on a song that never ends, without --end) refuses that song.
        const bool ranged = request.start_ms > 0 || request.end_ms >= 0 || request.fade_ms > 0;
        ConRange range;
        char why[160];
        if (ranged && con_play_range(song, request, range, why, sizeof why) != 0) {
            report(path, why);
            vmus_close(song);
            status = 1;
            continue;
        }
        // The status line's length: the song as played (with --loops, its
        // loops and fade), seconds rounded to
        // the nearest (as its time is), or -1 for a song that does not end.
        const int64_t length_frames = vmus_length_frames(song);
        const int length_s =
            length_frames >= 0 ? static_cast<int>((length_frames + vo.rate_hz / 2) / vo.rate_hz) : -1;
        int signal = SIGINT;
        ConPlayInfo info = {length_s, i + 1, count, &signal, ranged ? &range : nullptr};
        info.loop_start = vmus_loop_start_frames(song);
        info.loop_frames = vmus_loop_length_frames(song);
        info.loops = vo.loops;
        const ConPlayEnd end = con_play(song, g_display, g_audio, info);
        vmus_close(song);
        ++played;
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
        if (end == CON_PLAY_PREVIOUS) i = i > 0 ? i - 2 : i - 1;  // the song before, or this one again
    }
    return status;
}

int main(int argc, char** argv) {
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
        return check_stdout(0, "could not write the whole output");
    }
    if (o.version) {
        std::printf("vmusplay %s\n", VMUS_VERSION);
        return check_stdout(0, "could not write the whole output");
    }
    if (o.songs.empty()) {
        std::printf(CON_USAGE, o.program);
        return check_stdout(1, "could not write the whole output");
    }
    if (o.stems) return render_stems(o);
    if (o.output != CON_OUT_PLAY) return render(o);
    // Playlists and directories stand for their songs, when playing and with --info.
    con_playlist_expand(o.songs, g_list);
    const int list_status = g_list.problems.empty() ? 0 : 1;
    for (const std::string& p : g_list.problems) report(nullptr, p.c_str());
    o.songs.clear();
    for (const std::string& p : g_list.songs) o.songs.push_back(p.c_str());
    if (o.songs.empty()) return 1;
    if (o.info) return show_info(o) | list_status;
    g_audio.buffer_ms = o.buffer_ms;
    g_audio.rate_hz = o.rate_hz ? o.rate_hz : VMUS_RATE_HZ;
    // Without --seed the shuffle's seed comes from the clock.
    const uint64_t seed = o.seed_given ? o.seed : static_cast<uint64_t>(std::time(nullptr));
    return play(o, seed) | list_status;
}
