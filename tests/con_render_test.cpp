// SPDX-License-Identifier: MIT
// The file renderers: raw PCM bytes, the carried fraction, the pieces of at
// most 576 frames, the trace lines, the WAV header and the run bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/con_render.h"
#include "tests/test_util.h"

namespace {

const std::string g_out = testing::TempDir() + "con_render_test_" + std::to_string(getpid());

std::vector<uint8_t> read_all(FILE* f) {
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    std::fseek(f, 0, SEEK_SET);
    if (n > 0) {
        EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    return bytes;
}

std::vector<uint8_t> read_file(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return {};
    std::vector<uint8_t> bytes = read_all(f);
    std::fclose(f);
    return bytes;
}

// A RENDER handle on the song, with the trace lines on trace when it is not null.
vmus_song* open_song(const SongBuilder& s, FILE* trace = nullptr) {
    vmus_options vo;
    vmus_options_init(&vo);
    if (trace) {
        vo.on_trace = con_render_trace;
        vo.trace_ctx = trace;
    }
    vmus_song* song = nullptr;
    EXPECT_EQ(vmus_open_memory(s.bytes.data(), s.bytes.size(), &vo, &song), VMUS_OK);
    return song;
}

// The song rendered by con_render_song into a file (WAV or raw), as bytes.
std::vector<uint8_t> render(const SongBuilder& s, int wav, ConRenderResult* r = nullptr,
                            const ConRenderOptions* options = nullptr) {
    vmus_song* song = open_song(s);
    if (!song) return {};
    static ConSink sink;
    EXPECT_EQ(wav ? con_sink_wav_open(sink, g_out.c_str()) : con_sink_raw_open(sink, g_out.c_str()), 0);
    ConRenderOptions o = {};
    o.range = ConRange{0, -1, 0};
    if (options) o = *options;
    EXPECT_EQ(con_render_song(song, sink, o, r), 0);
    vmus_close(song);
    std::vector<uint8_t> bytes = read_file(g_out);
    std::remove(g_out.c_str());
    return bytes;
}

// Reference: the song stepped tick by tick; ticks marked with an empty list
// render nothing, the others render the listed pieces with mix_render.
std::vector<uint8_t> reference(const SongBuilder& s, const std::vector<std::vector<int>>& ticks) {
    auto e = fresh_engine();
    EXPECT_EQ(load(*e, s), 0);
    std::vector<uint8_t> bytes;
    StereoFrame block[576];
    double t = 0.0;
    for (const auto& pieces : ticks) {
        seq_tick(*e, 0, &t);
        for (int n : pieces) {
            mix_render(*e, block, n);
            for (int i = 0; i < n; ++i)
                for (int16_t v : {block[i].left, block[i].right}) {
                    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
                    bytes.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
                }
        }
    }
    EXPECT_EQ(e->playing, 0) << "the reference ran to the song's end";
    return bytes;
}

// Voice 0: optional rest, optional tempo, a note, the end; voice 1 rests as
// long and then holds a tone, so that every frame carries sound.
SongBuilder song(int rest, int tempo, int note_ticks) {
    SongBuilder s(2);
    s.voice(0);
    if (rest > 0) s.rest(static_cast<uint16_t>(rest));
    if (tempo >= 0) s.cmd(SONG_OP_TEMPO, static_cast<uint16_t>(2 * tempo));
    s.cmd(SONG_OP_ATTACK, 0x3000).cmd(SONG_OP_VOLUME, 0xE000).note(70, static_cast<uint16_t>(note_ticks)).done();
    s.voice(1);
    if (rest > 0) s.rest(static_cast<uint16_t>(rest));
    s.cmd(SONG_OP_ATTACK, 0x3000).cmd(SONG_OP_VOLUME, 0xE000).note(90, 60000).stop().title("RENDER");
    return s;
}

}  // namespace

TEST(ConRender, PiecesAndCarriedFraction) {
    struct Case { const char* name; SongBuilder s; std::vector<std::vector<int>> ticks; size_t bytes; };
    const std::vector<int> none;
    const Case cases[] = {
        // 88.77 frames per tick: the fraction carried makes some ticks 89.
        {"default tempo", song(0, -1, 10), {{88}, {89}, {89}, {89}, {88}, {89}, {89}, {89}, {88}, {89}, {89}}, 976 * 4},
        // 1420.22 frames per tick: 576 + 576 + the rest; the carry reaches a
        // whole frame in the fifth tick.
        {"tempo 32767", song(0, 32767, 4),
         {{576, 576, 268}, {576, 576, 268}, {576, 576, 268}, {576, 576, 268}, {576, 576, 269}}, 7101 * 4},
        // 0.87 frames per tick: nothing at first, then one frame a tick.
        {"tempo 20", song(0, 20, 7), {{0}, {1}, {1}, {1}, {1}, {1}, {1}, {0}}, 6 * 4},
        // Three ticks of rest give no frames; the note's tick is the first.
        {"rest before the first note", song(3, -1, 2), {none, none, none, {88}, {89}, {89}}, 266 * 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::vector<uint8_t> got = render(k.s, 0);
        EXPECT_EQ(got.size(), k.bytes);
        EXPECT_TRUE(got == reference(k.s, k.ticks));
    }
}

TEST(ConRender, TraceLinesGoToTheTraceFile) {
    SongBuilder s(1);
    s.voice(0).note(0x48, 2).done().title("TRACE");
    FILE* trace = std::tmpfile();
    vmus_song* song = open_song(s, trace);
    ASSERT_NE(song, nullptr);
    static ConSink sink;
    ASSERT_EQ(con_sink_raw_open(sink, g_out.c_str()), 0);
    ConRenderOptions o = {};
    o.range = ConRange{0, -1, 0};
    ConRenderResult r;
    ASSERT_EQ(con_render_song(song, sink, o, &r), 0);
    vmus_close(song);
    std::remove(g_out.c_str());
    const std::vector<uint8_t> t = read_all(trace);
    EXPECT_EQ(std::string(t.begin(), t.end()), "\nV0:(0X0003)\tNOTE\t(48)02 00\nV0:(0X0006)\tDONE\t(FF)00 00");
    EXPECT_EQ(r.frames, 266u);  // three ticks of 88.77
    EXPECT_EQ(r.ticks, 3u);
    EXPECT_EQ(r.bounded, 0);
    EXPECT_EQ(r.signal, 0);
    std::fclose(trace);
}

TEST(ConRender, WavHeaderFields) {
    uint8_t h[CON_WAV_HEADER_BYTES];
    con_wav_header(h, 0x01020304);
    const uint8_t want[CON_WAV_HEADER_BYTES] = {
        'R', 'I', 'F', 'F', 0x28, 0x03, 0x02, 0x01, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0,   // fmt chunk size
        1, 0,          // PCM
        2, 0,          // channels
        0x44, 0xAC, 0, 0,  // 44100 Hz
        0x10, 0xB1, 0x02, 0,  // 176400 bytes per second
        4, 0,          // bytes per frame
        16, 0,         // bits per sample
        'd', 'a', 't', 'a', 0x04, 0x03, 0x02, 0x01};
    for (int i = 0; i < CON_WAV_HEADER_BYTES; ++i) EXPECT_EQ(h[i], want[i]) << "byte " << i;
}

TEST(ConRender, WavDataIsTheRawRender) {
    const SongBuilder s = song(2, 5000, 30);
    const std::vector<uint8_t> raw = render(s, 0);
    const std::vector<uint8_t> wav = render(s, 1);
    ASSERT_EQ(wav.size(), raw.size() + 44);
    uint8_t h[CON_WAV_HEADER_BYTES];
    con_wav_header(h, static_cast<uint32_t>(raw.size()));
    EXPECT_TRUE(std::equal(h, h + 44, wav.begin()));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), wav.begin() + 44));
    // 31 ticks of 5000 / 23.0714 = 216.72 frames, rendered once the note starts.
    EXPECT_EQ(raw.size(), 6718u * 4);
}

TEST(ConRender, ASongThatNeverEndsStopsAtTheRunBound) {
    // Tempo 0 adds no song time and no frames; the tick bound stops the run.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 0).note(60, 5).stop().title("FOREVER");
    ConRenderResult r;
    const std::vector<uint8_t> got = render(s, 0, &r);
    EXPECT_EQ(r.bounded, 1);
    EXPECT_EQ(r.ticks, SONG_RUN_LIMIT_TICKS);
    EXPECT_TRUE(got.empty());
}

TEST(ConRender, RawFileIsCreatedOrReplacedOrRefused) {
    const SongBuilder s = song(0, -1, 10);
    static ConSink sink;
    EXPECT_EQ(con_sink_raw_open(sink, "/nonexistent-dir/out.raw"), 1);
    EXPECT_EQ(con_sink_wav_open(sink, "/nonexistent-dir/out.wav"), 1);

    // An existing file of the output's name is replaced, not appended to.
    FILE* old = std::fopen(g_out.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs(std::string(100000, 'x').c_str(), old);
    std::fclose(old);
    vmus_song* h = open_song(s);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(con_sink_raw_open(sink, g_out.c_str()), 0);
    ConRenderOptions o = {};
    o.range = ConRange{0, -1, 0};
    ASSERT_EQ(con_render_song(h, sink, o, nullptr), 0);
    vmus_close(h);
    EXPECT_TRUE(read_file(g_out) == reference(s, {{88}, {89}, {89}, {89}, {88}, {89}, {89}, {89}, {88}, {89}, {89}}));
    std::remove(g_out.c_str());
}

namespace {

// frames [start, end) of a raw render, with the fade of the range applied to
// every sample by the rule: frame end - k (k = fade..1) scaled by (k - 1) / fade.
std::vector<uint8_t> expected_range(const std::vector<uint8_t>& full, const ConRange& r) {
    const int64_t total = static_cast<int64_t>(full.size() / 4);
    const int64_t end = r.end < 0 || r.end > total ? total : r.end;
    std::vector<uint8_t> out;
    for (int64_t f = r.start; f < end; ++f) {
        for (int c = 0; c < 2; ++c) {
            const size_t at = static_cast<size_t>(4 * f + 2 * c);
            int32_t v = static_cast<int16_t>(full[at] | (full[at + 1] << 8));
            if (r.fade > 0 && f >= end - r.fade) v = static_cast<int32_t>(v * (end - 1 - f) / r.fade);
            out.push_back(static_cast<uint8_t>(v & 0xFF));
            out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
        }
    }
    return out;
}

}  // namespace

TEST(ConRender, RangesAndFadesAgainstTheUnbrokenRender) {
    const SongBuilder s = song(2, 5000, 30);  // 6718 frames
    const std::vector<uint8_t> full = render(s, 0);
    ASSERT_EQ(full.size(), 6718u * 4);
    struct Case { const char* name; ConRange range; size_t frames; };
    const Case cases[] = {
        {"the whole song", {0, -1, 0}, 6718},
        {"a start inside a tick", {1000, -1, 0}, 5718},
        {"start and end", {217, 4000, 0}, 3783},
        {"a fade before the song's end", {0, 6718, 1000}, 6718},
        {"a fade before --end, from a start", {300, 5000, 2000}, 4700},
        {"a fade longer than the range", {4000, 4100, 500}, 100},
        {"one frame of fade", {0, 2000, 1}, 2000},
        {"an end past the song's end stops at the end", {6000, 100000, 0}, 718},
        {"a start at the end gives nothing", {6718, 6718, 0}, 0},
    };
    for (const Case& k : cases)
    for (int from_start : {0, 1}) {  // sought past, or rendered and dropped: the same frames
        SCOPED_TRACE(std::string(k.name) + (from_start ? ", run from the start" : ""));
        ConRenderOptions o = {};
        o.range = k.range;
        o.run_from_start = from_start;
        ConRenderResult r;
        const std::vector<uint8_t> got = render(s, 0, &r, &o);
        EXPECT_EQ(r.frames, k.frames);
        EXPECT_EQ(got.size(), 4 * k.frames);
        EXPECT_TRUE(got == expected_range(full, k.range));
        if (k.range.fade > 0 && !got.empty()) {
            EXPECT_TRUE(std::all_of(got.end() - 4, got.end(), [](uint8_t b) { return b == 0; }))
                << "the fade's last frame is silent";
            const int64_t untouched = (k.range.end - k.range.fade - k.range.start) * 4;
            if (untouched > 0) {
                EXPECT_TRUE(std::equal(got.begin(), got.begin() + untouched, full.begin() + 4 * k.range.start))
                    << "frames before the fade are the render's own";
            }
        }
    }
    // The WAV header counts the frames of the range.
    ConRenderOptions o = {};
    o.range = ConRange{100, 600, 50};
    const std::vector<uint8_t> wav = render(s, 1, nullptr, &o);
    ASSERT_EQ(wav.size(), 44u + 500 * 4);
    uint8_t h[CON_WAV_HEADER_BYTES];
    con_wav_header(h, 500 * 4);
    EXPECT_TRUE(std::equal(h, h + 44, wav.begin()));
    EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), expected_range(full, o.range).begin()));
}

namespace {

struct StopAt {
    uint64_t piece;   // raise the signal after this piece (1: the first)
    uint64_t pieces;  // pieces written so far
    int signo;
};

void raise_after(void* ctx, uint64_t) {
    StopAt& s = *static_cast<StopAt*>(ctx);
    if (++s.pieces == s.piece) std::raise(s.signo);
}

}  // namespace

// A signal stops the render after the piece being written; what is on disk
// is a whole file: the WAV header with the sizes of the frames written, raw
// PCM of whole frames, both the first frames of the unbroken render.
TEST(ConRender, ASignalLeavesAWholeFileOfWhatWasWritten) {
    const SongBuilder s = song(2, 5000, 30);  // 6718 frames: 11 pieces of 576 and one of 382
    const std::vector<uint8_t> full = render(s, 0);
    ASSERT_EQ(full.size(), 6718u * 4);
    struct Case { const char* name; int wav; StopAt stop; uint64_t frames; };
    const Case cases[] = {
        {"WAV, SIGTERM at the first piece", 1, {1, 0, SIGTERM}, 576},
        {"WAV, SIGINT at a middle piece", 1, {6, 0, SIGINT}, 6 * 576},
        {"WAV, SIGHUP at the last piece", 1, {12, 0, SIGHUP}, 6718},
        {"raw, SIGTERM at the first piece", 0, {1, 0, SIGTERM}, 576},
        {"raw, SIGTERM at a middle piece", 0, {7, 0, SIGTERM}, 7 * 576},
        {"raw, SIGINT at the last piece", 0, {12, 0, SIGINT}, 6718},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        con_render_catch_signals();
        StopAt stop = k.stop;
        ConRenderOptions o = {};
        o.range = ConRange{0, -1, 0};
        o.after_piece = raise_after;
        o.piece_ctx = &stop;
        ConRenderResult r;
        const std::vector<uint8_t> got = render(s, k.wav, &r, &o);
        EXPECT_EQ(r.signal, k.stop.signo);
        EXPECT_EQ(r.frames, k.frames);
        EXPECT_EQ(r.write_failed, 0);
        const size_t header = k.wav ? CON_WAV_HEADER_BYTES : 0;
        ASSERT_EQ(got.size(), header + 4 * k.frames);
        if (k.wav) {
            uint8_t h[CON_WAV_HEADER_BYTES];
            con_wav_header(h, static_cast<uint32_t>(4 * k.frames));
            EXPECT_TRUE(std::equal(h, h + CON_WAV_HEADER_BYTES, got.begin()));
        }
        EXPECT_TRUE(std::equal(got.begin() + static_cast<long>(header), got.end(), full.begin()));
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

namespace {

// The song rendered through a sink opened with setup (raw or WAV) and gain_db.
std::vector<uint8_t> render_setup(const SongBuilder& s, int wav, const ConSinkSetup& setup, double gain_db,
                                  ConRenderResult* r) {
    vmus_song* song = open_song(s);
    if (!song) return {};
    static ConSink sink;
    EXPECT_EQ(wav ? con_sink_wav_open_setup(sink, g_out.c_str(), setup)
                  : con_sink_raw_open_setup(sink, g_out.c_str(), setup),
              0);
    ConRenderOptions o = {};
    o.range = ConRange{0, -1, 0};
    o.gain_db = gain_db;
    EXPECT_EQ(con_render_song(song, sink, o, r), 0);
    vmus_close(song);
    std::vector<uint8_t> bytes = read_file(g_out);
    std::remove(g_out.c_str());
    return bytes;
}

float float_at(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

int16_t int16_at(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

TEST(ConRender, FloatWavHeaderFields) {
    uint8_t h[CON_WAV_FLOAT_HEADER_BYTES];
    con_wav_float_header(h, 0x01020300, 48000);
    const uint8_t want[CON_WAV_FLOAT_HEADER_BYTES] = {
        'R', 'I', 'F', 'F', 0x32, 0x03, 0x02, 0x01, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        18, 0, 0, 0,   // fmt chunk size
        3, 0,          // IEEE float
        2, 0,          // channels
        0x80, 0xBB, 0, 0,     // 48000 Hz
        0x00, 0xDC, 0x05, 0,  // 384000 bytes per second
        8, 0,          // bytes per frame
        32, 0,         // bits per sample
        0, 0,          // no extension
        'f', 'a', 'c', 't', 4, 0, 0, 0, 0x60, 0x40, 0x20, 0x00,  // 0x01020300 / 8 frames
        'd', 'a', 't', 'a', 0x00, 0x03, 0x02, 0x01};
    for (int i = 0; i < CON_WAV_FLOAT_HEADER_BYTES; ++i) EXPECT_EQ(h[i], want[i]) << "byte " << i;
}

// Float samples are the 16-bit ones over 32768, exactly; a gain scales them
// unclipped, while the 16-bit render clips and counts each clipped sample.
TEST(ConRender, FloatSamplesAndGain) {
    con_render_catch_signals();  // clears a signal an earlier case raised
    const SongBuilder s = song(2, 5000, 30);  // 6718 frames
    const std::vector<uint8_t> raw = render(s, 0);
    ASSERT_EQ(raw.size(), 6718u * 4);
    ConRenderResult r;
    const std::vector<uint8_t> wav = render_setup(s, 1, ConSinkSetup{44100, 1, 0.0, nullptr}, 0.0, &r);
    ASSERT_EQ(wav.size(), CON_WAV_FLOAT_HEADER_BYTES + 6718u * 8);
    uint8_t h[CON_WAV_FLOAT_HEADER_BYTES];
    con_wav_float_header(h, 6718u * 8, 44100);
    EXPECT_TRUE(std::equal(h, h + CON_WAV_FLOAT_HEADER_BYTES, wav.begin())) << "the sizes filled in";
    size_t mismatched = 0;
    int16_t loudest = 0;
    for (size_t i = 0; i < 2 * 6718u; ++i) {
        const int16_t v = int16_at(raw, 2 * i);
        mismatched += float_at(wav, CON_WAV_FLOAT_HEADER_BYTES + 4 * i) != v / 32768.0f;
        loudest = std::max<int16_t>(loudest, static_cast<int16_t>(std::abs(v)));
    }
    EXPECT_EQ(mismatched, 0u);
    ASSERT_GT(loudest, 4000) << "a gain of 24 dB must push the song past full scale";

    const std::vector<uint8_t> loud = render_setup(s, 0, ConSinkSetup{44100, 0, 0.0, nullptr}, 24.0, &r);
    const std::vector<uint8_t> loud_f = render_setup(s, 0, ConSinkSetup{44100, 1, 0.0, nullptr}, 24.0, nullptr);
    ASSERT_EQ(loud.size(), raw.size());
    ASSERT_EQ(loud_f.size(), 2 * raw.size());
    const double g = std::pow(10.0, 24.0 / 20.0);
    uint64_t clipped = 0;
    float widest = 0;
    for (size_t i = 0; i < 2 * 6718u; ++i) {
        const double want = int16_at(raw, 2 * i) * g;
        const int16_t got = int16_at(loud, 2 * i);
        if (want > 32767) {
            ++clipped;
            EXPECT_EQ(got, 32767);
        } else if (want < -32768) {
            ++clipped;
            EXPECT_EQ(got, -32768);
        } else {
            EXPECT_NEAR(got, want, 0.5);
        }
        const float f = float_at(loud_f, 4 * i);
        EXPECT_NEAR(f, want / 32768.0, 1e-6 * std::fabs(want / 32768.0) + 1e-9);
        widest = std::max(widest, std::fabs(f));
    }
    EXPECT_GT(clipped, 0u);
    EXPECT_EQ(r.clipped, clipped);
    EXPECT_GT(widest, 1.0f) << "float output is not clipped";
}

namespace {

// The engine's own trace of ticks first..last (last -1: to the song's end),
// the ticks before first run without trace.
std::string engine_trace(const SongBuilder& s, uint32_t first, int64_t last) {
    auto e = fresh_engine();
    EXPECT_EQ(load(*e, s), 0);
    FILE* f = std::tmpfile();
    e->trace_file = f;
    double t = 0.0;
    for (uint32_t tick = 0; last < 0 || tick <= static_cast<uint32_t>(last); ++tick) {
        EXPECT_LT(tick, 100000u) << "the song ends";
        if (!seq_tick(*e, tick >= first ? 1 : 0, &t)) break;
    }
    const std::vector<uint8_t> bytes = read_all(f);
    std::fclose(f);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The trace is that of every tick the render runs, whatever its frames: a song
// with no note or whose ticks bring no frame still has one, and the ticks after
// the last frame are run to the song's end. Under a range it runs to the tick
// of the range's last frame; from the song's first tick when the start is
// rendered and dropped, from the tick after the start's when it is sought.
TEST(ConRender, TraceOfEveryTickTheRenderRuns) {
    SongBuilder no_note(1);
    no_note.voice(0).rest(3).cmd(SONG_OP_TEMPO, 2 * 100).rest(2).done().title("NO NOTE");
    SongBuilder slow(2);  // tempo 1: six ticks of 1/23 frame, no whole frame
    slow.voice(0).cmd(SONG_OP_TEMPO, 2).cmd(SONG_OP_ATTACK, 0x3000).note(70, 5).done();
    slow.voice(1).note(80, 2).stop().title("SLOW");
    SongBuilder tail(1);  // 177 frames, then four ticks of tempo 0 that bring none
    tail.voice(0).cmd(SONG_OP_ATTACK, 0x3000).note(70, 2).cmd(SONG_OP_TEMPO, 0).rest(3).done().title("TAIL");
    const SongBuilder tune = song(0, -1, 10);  // ticks of 88, 89, 89, 89, 88, ... frames
    struct Case {
        const char* name;
        const SongBuilder& s;
        ConRangeRequest request;
        int run_from_start;
        uint32_t first_tick;
        int64_t last_tick;  // -1: to the song's end
        uint64_t frames;
    };
    const Case cases[] = {
        {"a song with no note", no_note, {0, -1, 0}, 0, 0, -1, 0},
        {"ticks too slow for a frame", slow, {0, -1, 0}, 0, 0, -1, 0},
        {"ticks after the last frame", tail, {0, -1, 0}, 0, 0, -1, 177},
        {"an end past the song's", tail, {0, 100000, 0}, 0, 0, -1, 177},
        // 3 ms: frame 132, in the second tick (frames 88..176).
        {"an end inside the song", tune, {0, 3, 0}, 0, 0, 1, 132},
        {"a start rendered and dropped", tune, {3, -1, 0}, 1, 0, -1, 976 - 132},
        {"a start sought past", tune, {3, -1, 0}, 0, 2, -1, 976 - 132},
        {"a start and an end", tune, {3, 5, 0}, 1, 0, 2, 220 - 132},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FILE* trace = std::tmpfile();
        vmus_song* h = open_song(k.s, trace);
        ASSERT_NE(h, nullptr);
        ConRenderOptions o = {};
        char why[160];
        ASSERT_EQ(con_range_make(k.request, vmus_length_frames(h), o.range, why, sizeof why), 0) << why;
        o.run_from_start = k.run_from_start;
        static ConSink sink;
        ASSERT_EQ(con_sink_raw_open(sink, g_out.c_str()), 0);
        ConRenderResult r;
        EXPECT_EQ(con_render_song(h, sink, o, &r), 0);
        vmus_close(h);
        std::remove(g_out.c_str());
        EXPECT_EQ(r.frames, k.frames);
        const std::vector<uint8_t> got = read_all(trace);
        std::fclose(trace);
        const std::string want = engine_trace(k.s, k.first_tick, k.last_tick);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(std::string(got.begin(), got.end()), want);
    }
}
