// The file renderers. Unlike the play loop, which drops each tick's fraction
// of a frame, rendering carries it: due counts the frames owed (a double), a
// tick adds its exact length, and only whole frames are rendered.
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
    put32(out + 24, MIX_RATE_HZ);
    put32(out + 28, MIX_RATE_HZ * BLOCK_ALIGN);
    put16(out + 32, BLOCK_ALIGN);
    put16(out + 34, BITS);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
}

struct Sink {
    FILE* out;
    const ConRenderOptions* o;
    double due;     // frames owed, the fraction carried from tick to tick
    int shown_s;    // whole seconds on the progress line
    uint64_t frames;
    StereoFrame block[MIX_BUFFER_FRAMES];  // the output block
    uint8_t bytes[MIX_BUFFER_FRAMES * 4];  // the same frames, little-endian
};

// Renders count frames (0..MIX_BUFFER_FRAMES) and writes them.
static void render_piece(Engine& e, Sink& s, int count) {
    const int n = mix_render(e, s.block, count);
    for (int i = 0; i < n; ++i) {
        const uint16_t l = static_cast<uint16_t>(s.block[i].left), r = static_cast<uint16_t>(s.block[i].right);
        uint8_t* p = s.bytes + 4 * i;
        p[0] = static_cast<uint8_t>(l);
        p[1] = static_cast<uint8_t>(l >> 8);
        p[2] = static_cast<uint8_t>(r);
        p[3] = static_cast<uint8_t>(r >> 8);
    }
    if (n > 0) std::fwrite(s.bytes, 4, static_cast<size_t>(n), s.out);
    s.frames += static_cast<uint64_t>(n);
}

static void show_progress(FILE* p, double elapsed_s, int length_s) {
    const int t = static_cast<int>(elapsed_s);
    if (length_s >= 0)
        std::fprintf(p, "\rrendering %02d:%02d / %02d:%02d", t / 60, t % 60, length_s / 60, length_s % 60);
    else
        std::fprintf(p, "\rrendering %02d:%02d", t / 60, t % 60);
    std::fflush(p);
}

// After each tick: the progress line, then the tick's whole frames.
static int render_tick(void* ctx, Engine& e, int, const SongRun& run) {
    Sink& s = *static_cast<Sink*>(ctx);
    if (s.o->progress && static_cast<int>(run.elapsed_s) != s.shown_s) {
        s.shown_s = static_cast<int>(run.elapsed_s);
        show_progress(s.o->progress, run.elapsed_s, s.o->length_s);
    }
    if (!e.note_started) return 1;  // no frames before the first note
    s.due += variant_tick_frames_exact(e.tempo);
    if (s.due == 0.0) return 1;
    while (s.due > MIX_BUFFER_FRAMES) {
        render_piece(e, s, MIX_BUFFER_FRAMES);
        s.due -= MIX_BUFFER_FRAMES;
    }
    const int n = static_cast<int>(s.due);
    render_piece(e, s, n);
    s.due -= n;
    return 1;
}

int con_render_stream(Engine& e, FILE* out, const ConRenderOptions& o, ConRenderResult* r) {
    static Sink s;
    s.out = out;
    s.frames = 0;
    if (o.wav) {
        uint8_t header[CON_WAV_HEADER_BYTES];
        con_wav_header(header, 0);
        std::fwrite(header, 1, sizeof header, out);
    }
    s.o = &o;
    s.due = 0.0;
    s.shown_s = -1;
    SongRun run;
    const int bounded = song_run_bounded(e, o.trace, run, render_tick, &s) ? 0 : 1;
    const uint32_t ticks = run.ticks;
    if (o.progress) std::fputs("\r                              \r", o.progress);
    std::fflush(out);
    int failed = std::ferror(out) ? 1 : 0;
    if (o.wav && !failed) {
        uint8_t header[CON_WAV_HEADER_BYTES];
        con_wav_header(header, static_cast<uint32_t>(s.frames * 4));
        if (std::fseek(out, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, out) != sizeof header ||
            std::fflush(out) != 0)
            failed = 1;
    }
    if (r) {
        r->frames = s.frames;
        r->ticks = ticks;
        r->bounded = bounded;
        r->write_failed = failed;
    }
    return failed;
}

int con_render_raw(Engine& e, const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) return 1;
    ConRenderOptions o = {1, 0, nullptr, -1};
    const int failed = con_render_stream(e, out, o, nullptr);
    return (std::fclose(out) != 0 || failed) ? 1 : 0;
}
