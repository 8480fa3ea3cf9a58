// The file renderer: the library's RENDER frames, cut to the range and faded,
// written as little-endian bytes into a sink, with a progress line and a stop
// on a signal that still leaves a whole file.
#include "console/con_render.h"

#include <cstring>

static void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
static void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

void con_wav_header(uint8_t out[CON_WAV_HEADER_BYTES], uint32_t data_bytes) {
    constexpr uint32_t CHANNELS = 2, BITS = 16, BLOCK_ALIGN = CHANNELS * BITS / 8;
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, 36 + data_bytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);  // fmt chunk size
    put16(out + 20, 1);   // PCM
    put16(out + 22, CHANNELS);
    put32(out + 24, VMUS_RATE_HZ);
    put32(out + 28, VMUS_RATE_HZ * BLOCK_ALIGN);
    put16(out + 32, BLOCK_ALIGN);
    put16(out + 34, BITS);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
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

static void show_progress(FILE* p, int64_t frames, int64_t end) {
    const int t = static_cast<int>(frames / VMUS_RATE_HZ);
    if (end >= 0) {
        const int n = static_cast<int>(end / VMUS_RATE_HZ);
        std::fprintf(p, "\rrendering %02d:%02d / %02d:%02d", t / 60, t % 60, n / 60, n % 60);
    } else {
        std::fprintf(p, "\rrendering %02d:%02d", t / 60, t % 60);
    }
    std::fflush(p);
}

int con_render_song(vmus_song* song, ConSink& sink, const ConRenderOptions& o, ConRenderResult* r) {
    const ConRange& range = o.range;
    StereoFrame pcm[CON_RENDER_PIECE_FRAMES];
    uint8_t bytes[4 * CON_RENDER_PIECE_FRAMES];
    // A range that reaches the song's end stops where the song does, not at
    // its last frame: the ticks after it, which bring no frame (a song with
    // no note, a tempo too low for a frame), still run and print their trace.
    const int64_t stop = range.end >= 0 && range.end == vmus_length_frames(song) ? -1 : range.end;
    if (range.start > 0 && !o.run_from_start) vmus_seek_frames(song, range.start);
    int64_t at = vmus_position_frames(song);  // output frame of the next frame rendered
    while (at < range.start && g_stop_signal == 0) {  // run_from_start: the frames before the range are dropped
        const int64_t left = range.start - at;
        const size_t want = static_cast<size_t>(left < CON_RENDER_PIECE_FRAMES ? left : CON_RENDER_PIECE_FRAMES);
        const size_t n = vmus_render(song, reinterpret_cast<int16_t*>(pcm), want);
        if (n == 0) break;
        at += static_cast<int64_t>(n);
    }
    uint64_t written = 0;
    int shown_s = -1;
    while (g_stop_signal == 0) {
        int64_t want = CON_RENDER_PIECE_FRAMES;
        if (stop >= 0 && stop - at < want) want = stop - at;
        if (want <= 0) break;
        const size_t n = vmus_render(song, reinterpret_cast<int16_t*>(pcm), static_cast<size_t>(want));
        if (n == 0) break;
        con_range_fade(pcm, static_cast<int>(n), at, range);
        for (size_t i = 0; i < n; ++i) {
            put16(bytes + 4 * i, static_cast<uint16_t>(pcm[i].left));
            put16(bytes + 4 * i + 2, static_cast<uint16_t>(pcm[i].right));
        }
        if (std::fwrite(bytes, 4, n, sink.out) != n) break;  // a full disk: nothing more will fit
        at += static_cast<int64_t>(n);
        written += n;
        if (o.progress && static_cast<int>(at / VMUS_RATE_HZ) != shown_s) {
            shown_s = static_cast<int>(at / VMUS_RATE_HZ);
            show_progress(o.progress, at, range.end);
        }
        if (o.after_piece) o.after_piece(o.piece_ctx, written);
    }
    if (o.progress) std::fputs("\r                              \r", o.progress);
    int failed = std::ferror(sink.out) ? 1 : 0;
    if (sink.finish(sink, written) != 0) failed = 1;
    if (r) {
        r->frames = written;
        r->ticks = vmus_position_ticks(song);
        r->bounded = vmus_ended(song) == VMUS_END_RUN_LIMIT ? 1 : 0;
        r->write_failed = failed;
        r->signal = g_stop_signal;
    }
    return failed;
}
