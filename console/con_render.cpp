// SPDX-License-Identifier: MIT
// The file renderer: the library's RENDER frames, cut to the range and faded,
// written as little-endian bytes into a sink, with a progress line and a stop
// on a signal that still leaves a whole file.
#include "console/con_render.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Pulls PCM from a song in pieces of at most 576 frames, fades each, turns it into bytes and hands
// them to whichever sink the caller has opened. The signal handler only sets g_stop_signal, which
// con_render_song tests before each piece, so a stop takes effect between pieces.
// con_render_catch_signals also clears that flag, so it belongs before the render. However the
// loop ends, the sink's finish then runs once with the count of frames written. WAV header fields
// and samples share the same byte helpers, so the output does not depend on the host's byte order.
static void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
static void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

void con_wav_header(uint8_t out[CON_WAV_HEADER_BYTES], uint32_t data_bytes, int32_t rate_hz) {
    constexpr uint32_t CHANNELS = 2, BITS = 16, BLOCK_ALIGN = CHANNELS * BITS / 8;
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, 36 + data_bytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);  // fmt chunk size
    put16(out + 20, 1);   // PCM
    put16(out + 22, CHANNELS);
    put32(out + 24, static_cast<uint32_t>(rate_hz));
    put32(out + 28, static_cast<uint32_t>(rate_hz) * BLOCK_ALIGN);
    put16(out + 32, BLOCK_ALIGN);
    put16(out + 34, BITS);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
}

void con_wav_float_header(uint8_t out[CON_WAV_FLOAT_HEADER_BYTES], uint32_t data_bytes, int32_t rate_hz) {
    constexpr uint32_t CHANNELS = 2, BITS = 32, BLOCK_ALIGN = CHANNELS * BITS / 8;
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, 50 + data_bytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 18);  // fmt chunk size: the format's extension size follows
    put16(out + 20, 3);   // IEEE float
    put16(out + 22, CHANNELS);
    put32(out + 24, static_cast<uint32_t>(rate_hz));
    put32(out + 28, static_cast<uint32_t>(rate_hz) * BLOCK_ALIGN);
    put16(out + 32, BLOCK_ALIGN);
    put16(out + 34, BITS);
    put16(out + 36, 0);  // no extension
    std::memcpy(out + 38, "fact", 4);  // non-PCM formats carry their frame count
    put32(out + 42, 4);
    put32(out + 46, data_bytes / BLOCK_ALIGN);
    std::memcpy(out + 50, "data", 4);
    put32(out + 54, data_bytes);
}

int con_tags_replaygain(const ConTags& t, char gain[32], char peak[32]) {
    if (!t.loudness || !std::isfinite(t.integrated_lufs)) return 1;
    std::snprintf(gain, 32, "%.2f dB", -18.0 - t.integrated_lufs);
    std::snprintf(peak, 32, "%.6f", t.true_peak);
    return 0;
}

int con_tags_r128(const ConTags& t, char gain[16]) {
    if (!t.loudness || !std::isfinite(t.integrated_lufs)) return 1;
    // Q7.8 dB relative to -23 LUFS, the reference of Ogg Opus.
    double q = std::round(256.0 * (-23.0 - t.integrated_lufs));
    if (q > 32767) q = 32767;
    if (q < -32768) q = -32768;
    std::snprintf(gain, 16, "%d", static_cast<int>(q));
    return 0;
}

void con_tags_of_song(const vmus_song* song, const char* encoder, ConSongTags& out) {
    out.tags = ConTags{out.title, out.comment, encoder, 0, 0.0, 0.0, -1, -1};
    out.title[0] = out.comment[0] = 0;
    size_t used = 0, kept = 0;  // bytes of the comment, and of it up to the last line with text
    for (int l = 0; l < VMUS_TITLE_LINES; ++l) {
        const char* line = vmus_title_utf8(song, l);
        if (!line) line = "";
        while (*line == ' ') ++line;
        size_t n = std::strlen(line);
        while (n > 0 && line[n - 1] == ' ') --n;
        if (l == 0) {
            std::memcpy(out.title, line, n);
            out.title[n] = 0;
        }
        if (l > 0) out.comment[used++] = '\n';
        std::memcpy(out.comment + used, line, n);
        used += n;
        if (n > 0) kept = used;
    }
    out.comment[kept] = 0;
}

void con_tags_list(const ConTags* t, int r128, ConTagList& out) {
    out.count = 0;
    if (!t) return;
    const auto add = [&out](const char* name, const char* value) {
        if (!value || !value[0]) return;
        out.name[out.count] = name;
        out.value[out.count] = value;
        ++out.count;
    };
    add("TITLE", t->title);
    add("COMMENT", t->comment);
    add("ENCODER", t->encoder);
    if (r128) {
        if (con_tags_r128(*t, out.gain) == 0) add("R128_TRACK_GAIN", out.gain);
    } else if (con_tags_replaygain(*t, out.gain, out.peak) == 0) {
        add("REPLAYGAIN_TRACK_GAIN", out.gain);
        add("REPLAYGAIN_TRACK_PEAK", out.peak);
    }
    if (t->loop_start >= 0 && t->loop_frames > 0) {
        std::snprintf(out.loop_start, sizeof out.loop_start, "%lld", static_cast<long long>(t->loop_start));
        std::snprintf(out.loop_frames, sizeof out.loop_frames, "%lld", static_cast<long long>(t->loop_frames));
        add("LOOPSTART", out.loop_start);
        add("LOOPLENGTH", out.loop_frames);
    }
}

void con_render_trace(void* ctx, int voice, unsigned offset, unsigned opcode, unsigned b1, unsigned b2) {
    FILE* out = ctx ? static_cast<FILE*>(ctx) : stdout;
    std::fprintf(out, "\nV%d:(%#4.4X)\t%s\t(%2.2X)%2.2X %2.2X", voice, offset, vmus_command_name(opcode), opcode, b1,
                 b2);
}

// The signal that asked the render to stop, 0 while none has.
static volatile std::sig_atomic_t g_stop_signal = 0;

static void on_signal(int signo) { g_stop_signal = signo; }

void con_render_catch_signals() {
    g_stop_signal = 0;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
#ifdef SIGHUP
    std::signal(SIGHUP, on_signal);
#endif
}

static void show_progress(FILE* p, int64_t frames, int64_t end, int32_t rate_hz) {
    const int t = static_cast<int>(frames / rate_hz);
    if (end >= 0) {
        const int n = static_cast<int>(end / rate_hz);
        std::fprintf(p, "\rrendering %02d:%02d / %02d:%02d", t / 60, t % 60, n / 60, n % 60);
    } else {
        std::fprintf(p, "\rrendering %02d:%02d", t / 60, t % 60);
    }
    std::fflush(p);
}

int64_t con_render_stop(vmus_song* song, const ConRenderOptions& o) {
    // A range that reaches the song's end stops where the song does, not at
    // its last frame: the ticks after it, which bring no frame (a song with
    // no note, a tempo too low for a frame), still run and print their trace.
    const ConRange& range = o.range;
    return range.end >= 0 && range.end == vmus_length_frames(song) ? -1 : range.end;
}

int64_t con_render_begin(vmus_song* song, const ConRenderOptions& o) {
    const ConRange& range = o.range;
    if (range.start > 0 && !o.run_from_start) vmus_seek_frames(song, range.start);
    int64_t at = vmus_position_frames(song);
    ConFrame pcm[CON_RENDER_PIECE_FRAMES];
    while (at < range.start && g_stop_signal == 0) {  // run_from_start: the frames before the range are dropped
        const int64_t left = range.start - at;
        const size_t want = static_cast<size_t>(left < CON_RENDER_PIECE_FRAMES ? left : CON_RENDER_PIECE_FRAMES);
        const size_t n = vmus_render(song, reinterpret_cast<int16_t*>(pcm), want);
        if (n == 0) break;
        at += static_cast<int64_t>(n);
    }
    return at;
}

size_t con_render_piece(vmus_song* song, const ConRenderOptions& o, int64_t stop, int64_t at, int as_float,
                        ConPieceBuffers& b, uint64_t* clipped) {
    const ConRange& range = o.range;
    int64_t want = CON_RENDER_PIECE_FRAMES;
    if (stop >= 0 && stop - at < want) want = stop - at;
    if (want <= 0) return 0;
    const size_t n = vmus_render(song, b.pcm, static_cast<size_t>(want));
    if (n == 0) return 0;
    con_range_fade(reinterpret_cast<ConFrame*>(b.pcm), static_cast<int>(n), at, range);
    if (o.gain_db == 0.0) {
        // Without a gain the float samples are the 16-bit ones over 32768,
        // exactly: the scale is a power of two.
        constexpr float SCALE = 1.0f / 32768.0f;
        if (as_float)
            for (size_t i = 0; i < 2 * n; ++i) b.f[i] = static_cast<float>(b.pcm[i]) * SCALE;
        return n;
    }
    const double g = std::pow(10.0, o.gain_db / 20.0);
    for (size_t i = 0; i < 2 * n; ++i) {
        const double x = b.pcm[i] * g;
        if (as_float) b.f[i] = static_cast<float>(x / 32768.0);
        double r = std::nearbyint(x);
        if (r > 32767.0 || r < -32768.0) {
            r = r > 0 ? 32767.0 : -32768.0;
            if (clipped) ++*clipped;
        }
        b.pcm[i] = static_cast<int16_t>(r);
    }
    return n;
}

int con_render_song(vmus_song* song, ConSink& sink, const ConRenderOptions& o, ConRenderResult* r) {
    const ConRange& range = o.range;
    const int64_t stop = con_render_stop(song, o);
    int64_t at = con_render_begin(song, o);  // output frame of the next frame rendered
    uint64_t written = 0, clipped = 0;
    int shown_s = -1;
    int failed = 0;
    const int32_t rate = sink.rate_hz > 0 ? sink.rate_hz : VMUS_RATE_HZ;
    static ConPieceBuffers b;
    while (g_stop_signal == 0) {
        const size_t n = con_render_piece(song, o, stop, at, sink.takes_float, b, sink.takes_float ? nullptr : &clipped);
        if (n == 0) break;
        if (sink.write(sink, ConPiece{b.pcm, b.f, n}) != 0) {  // a full disk: nothing more will fit
            failed = 1;
            break;
        }
        at += static_cast<int64_t>(n);
        written += n;
        if (o.progress && static_cast<int>(at / rate) != shown_s) {
            shown_s = static_cast<int>(at / rate);
            show_progress(o.progress, at, range.end, rate);
        }
        if (o.after_piece) o.after_piece(o.piece_ctx, written);
    }
    if (o.progress) std::fputs("\r                              \r", o.progress);
    if (sink.out && std::ferror(sink.out)) failed = 1;
    if (sink.finish(sink, written) != 0) failed = 1;
    if (r) {
        r->frames = written;
        r->ticks = vmus_position_ticks(song);
        r->bounded = vmus_ended(song) == VMUS_END_RUN_LIMIT ? 1 : 0;
        r->write_failed = failed;
        r->signal = g_stop_signal;
        r->clipped = clipped;
    }
    return failed;
}

// The meter's run over the pieces lives in con_render_loudness.cpp; this
// tells it whether a signal asked the render to stop.
int con_render_stop_signal() { return g_stop_signal; }
