// SPDX-License-Identifier: MIT
// The library's contract, through the public header only: refusals, the
// three behaviours against the engine's own front-end rules, splits, seeks,
// events, voices and threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/song_builder.h"
#include "tests/vmus_api_reference.h"
#include "vmus/vmus.h"

namespace {

// Frames compared for a song that never ends.
constexpr size_t ENDLESS_FRAMES = 150000;

// Owns one song and closes it at scope exit, also when a failed ASSERT leaves the test early.
// After a refused open the pointer is null, which vmus_close accepts. Do not copy a Handle: both
// copies would close the same song.
struct Handle {
    vmus_song* song = nullptr;
    ~Handle() { vmus_close(song); }
};

// Starts from the library's defaults and changes only the behaviour and the event callback, so
// these handles run at the default rate.
vmus_result open(const std::vector<uint8_t>& bytes, vmus_behaviour b, vmus_song** song, vmus_event_fn fn = nullptr,
                 void* ctx = nullptr) {
    vmus_options o;
    vmus_options_init(&o);
    o.behaviour = b;
    o.on_event = fn;
    o.event_ctx = ctx;
    return vmus_open_memory(bytes.data(), bytes.size(), &o, song);
}

// Renders up to max_frames in calls whose sizes come from rng (1..limit), or
// in one call when rng is null.
std::vector<int16_t> render(vmus_song* s, size_t max_frames, std::mt19937* rng = nullptr, size_t limit = 3000) {
    // The whole buffer is allocated up front and trimmed at the end, so max_frames has to be a
    // realistic bound even for an endless song.
    std::vector<int16_t> out(2 * max_frames);
    size_t done = 0;
    while (done < max_frames) {
        size_t want = max_frames - done;
        // The remainder is 0 to limit - 1, so adding 1 rules out a request for zero frames; min
        // then keeps the last call inside the buffer.
        if (rng) want = std::min(want, static_cast<size_t>((*rng)() % limit) + 1);
        const size_t got = vmus_render(s, out.data() + 2 * done, want);
        done += got;
        // A short count is taken as the end of the output. If the song ends exactly on a call's
        // last frame, the next call returns 0 and stops the loop here.
        if (got < want) break;
    }
    out.resize(2 * done);
    return out;
}

// Picks the engine-side rules that match a behaviour, at the references' default rate of 44100.
std::vector<int16_t> reference(vmus_behaviour b, const std::vector<uint8_t>& bytes, size_t max_frames) {
    switch (b) {
    case VMUS_BEHAVIOUR_RENDER: return reference_render(bytes, max_frames);
    case VMUS_BEHAVIOUR_PLAY: return reference_play(bytes, max_frames);
    default: return reference_plugin(bytes, max_frames);
    }
}

// The order must match BEHAVIOUR_NAMES, because tests index both arrays with the same number. One
// test also indexes the names with the enum value itself.
const vmus_behaviour BEHAVIOURS[] = {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY, VMUS_BEHAVIOUR_PLUGIN};
const char* const BEHAVIOUR_NAMES[] = {"render", "play", "plugin"};

uint64_t fnv1a(const std::vector<int16_t>& frames) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int16_t v : frames) {
        // The low byte goes in first whatever the host's byte order, so the hash is that of
        // little-endian PCM: a sample of -2, 0xFFFE, feeds 0xFE and then 0xFF.
        for (int shift : {0, 8}) {
            h ^= static_cast<uint8_t>(static_cast<uint16_t>(v) >> shift);
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

// Returns an empty vector when the file cannot be opened; callers check for that before they use
// the bytes.
std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    // An int, not a char, so that a data byte of 0xFF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return b;
}

}  // namespace

TEST(VmusApi, RefusalsHaveTheirCodeAndTheEngineText) {
    int refused = 0;
    for (const ApiTestSong& s : api_test_songs()) {
        if (!s.error) continue;
        SCOPED_TRACE(s.name);
        // A non-null start value proves that a refused open writes null to the output; were it
        // left alone, the check below would fail. The pointer is never dereferenced.
        vmus_song* song = reinterpret_cast<vmus_song*>(1);
        const vmus_result r = open(s.bytes, VMUS_BEHAVIOUR_RENDER, &song);
        EXPECT_NE(r, VMUS_OK);
        EXPECT_EQ(song, nullptr);
        EXPECT_STREQ(vmus_error_string(r), s.error);
        // The refusal must not depend on the behaviour asked for.
        EXPECT_EQ(open(s.bytes, VMUS_BEHAVIOUR_PLUGIN, &song), r);
        ++refused;
    }
    EXPECT_GE(refused, 5);  // the table holds every header refusal

    const struct {
        const char* path;
        vmus_result code;
        const char* text;
    } files[] = {
        {"/nonexistent/song.vmus", VMUS_ERR_NOT_FOUND, "file not found"},
        {"/", VMUS_ERR_IS_DIRECTORY, "is a directory"},
        {"/dev/null", VMUS_ERR_NOT_REGULAR, "not a regular file"},
        {"/proc/self/mem", VMUS_ERR_READ, "read error"},  // a regular file whose every read fails
        {"", VMUS_ERR_NO_NAME, "no file name given"},
        {nullptr, VMUS_ERR_NO_NAME, "no file name given"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path ? f.path : "(null)");
        vmus_song* song = nullptr;
        EXPECT_EQ(vmus_open_file(f.path, nullptr, &song), f.code);
        EXPECT_EQ(song, nullptr);
        EXPECT_STREQ(vmus_error_string(f.code), f.text);
    }
}

TEST(VmusApi, BadArgumentsAreRefusedAndNullHandlesAreHarmless) {
    const std::vector<uint8_t> tune = api_test_songs()[0].bytes;
    vmus_song* song = nullptr;
    EXPECT_EQ(vmus_open_memory(tune.data(), tune.size(), nullptr, nullptr), VMUS_ERR_BAD_ARGUMENT);
    // A null pointer with a non-zero size is a bad argument, while null with size 0 counts as an
    // empty song and has its own code.
    EXPECT_EQ(vmus_open_memory(nullptr, 10, nullptr, &song), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(vmus_open_memory(nullptr, 0, nullptr, &song), VMUS_ERR_EMPTY);
    vmus_options o;
    vmus_options_init(&o);
    // A value outside the three behaviours, cast in to show that the option is checked before a
    // song is made.
    o.behaviour = static_cast<vmus_behaviour>(7);
    EXPECT_EQ(vmus_open_memory(tune.data(), tune.size(), &o, &song), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(song, nullptr);
    EXPECT_STREQ(vmus_error_string(VMUS_ERR_BAD_ARGUMENT), "bad argument");
    EXPECT_STREQ(vmus_error_string(VMUS_ERR_OUT_OF_MEMORY), "out of memory");
    EXPECT_STREQ(vmus_error_string(static_cast<vmus_result>(999)), "unknown error");

    int16_t pcm[8];
    // With a null handle, counts come back as 0, the length as -1 and the title as null, and
    // closing does nothing.
    EXPECT_EQ(vmus_render(nullptr, pcm, 4), 0u);
    EXPECT_EQ(vmus_seek_frames(nullptr, 0), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(vmus_voice_count(nullptr), 0);
    EXPECT_EQ(vmus_length_frames(nullptr), -1);
    EXPECT_EQ(vmus_title_utf8(nullptr, 0), nullptr);
    vmus_close(nullptr);

    Handle h;
    ASSERT_EQ(open(tune, VMUS_BEHAVIOUR_RENDER, &h.song), VMUS_OK);
    EXPECT_EQ(vmus_render(h.song, nullptr, 4), 0u);
    // A song has four title lines, 0 to 3, so 4 and -1 are the nearest indexes outside the range.
    EXPECT_EQ(vmus_title_bytes(h.song, 4), nullptr);
    EXPECT_EQ(vmus_title_bytes(h.song, -1), nullptr);
    vmus_voice_state v;
    vmus_voice_state_init(&v);
    // Voices count from 0, so the voice count itself is the first index that must be refused.
    EXPECT_EQ(vmus_voice(h.song, vmus_voice_count(h.song), &v), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_EQ(vmus_voice(h.song, 0, nullptr), VMUS_ERR_BAD_ARGUMENT);
    EXPECT_STREQ(vmus_version(), VMUS_VERSION_STRING);
    EXPECT_STREQ(vmus_command_name(204), "TEMPO");
    EXPECT_STREQ(vmus_command_name(1000), "???");
}

// The demo songs' whole output, as vmusplay's raw render and the plug-in's
// PCM gave it before the library existed: frame counts and FNV-1a hashes of
// the little-endian bytes.
TEST(VmusApi, DemoSongsRenderTheKnownBytes) {
    const struct {
        const char* name;
        int64_t render_frames;
        uint64_t render_hash;
        int64_t plugin_frames;
        uint64_t plugin_hash;
    } songs[] = {
        {"march", 2173003, 0x14a9afeaace20a8bull, 2168000, 0x2e8ccbea871c262full},
        {"waltz", 1613594, 0x316021d5361ac0c2ull, 1609680, 0xe31dcc99f4be965aull},
        {"drift", 1562555, 0x9ff6908bef1db692ull, 1559040, 0x1718d2e6370bd3e0ull},
    };
    for (const auto& d : songs) {
        SCOPED_TRACE(d.name);
        const std::vector<uint8_t> bytes = read_file(std::string(VMUS_SONG_DIR) + "/" + d.name + ".vmus");
        ASSERT_FALSE(bytes.empty());
        Handle r, p;
        ASSERT_EQ(open(bytes, VMUS_BEHAVIOUR_RENDER, &r.song), VMUS_OK);
        ASSERT_EQ(open(bytes, VMUS_BEHAVIOUR_PLUGIN, &p.song), VMUS_OK);
        EXPECT_EQ(vmus_length_frames(r.song), d.render_frames);
        EXPECT_EQ(vmus_length_frames(p.song), d.plugin_frames);
        std::mt19937 rng(7);
        // The cap lies above the longest song's 2173003 frames, so the render runs to the song's
        // own end. Random call sizes here and one single call for the plug-in must both reach the
        // recorded hashes.
        const std::vector<int16_t> rf = render(r.song, 3000000, &rng, 5000);
        EXPECT_EQ(static_cast<int64_t>(rf.size() / 2), d.render_frames);
        EXPECT_EQ(fnv1a(rf), d.render_hash);
        const std::vector<int16_t> pf = render(p.song, 3000000);
        EXPECT_EQ(static_cast<int64_t>(pf.size() / 2), d.plugin_frames);
        EXPECT_EQ(fnv1a(pf), d.plugin_hash);
        EXPECT_EQ(vmus_ended(r.song), VMUS_END_SONG);
        // The plug-in length is a fact of the song, so a RENDER handle reports the same value as a
        // PLUGIN one.
        EXPECT_EQ(vmus_plugin_length_ms(r.song), vmus_plugin_length_ms(p.song));
        // The division by 44100 comes first and drops the part second: march has 2168000 frames,
        // about 49.16 seconds, and gives 49000 ms. Multiplying first would give another number.
        EXPECT_EQ(vmus_plugin_length_ms(p.song), d.plugin_frames / 44100 * 1000);
    }
}

// Every playable test song in every behaviour, in calls of random sizes,
// against the front ends' own rules on the engine; lengths and facts.
TEST(VmusApi, BehavioursGiveTheFrontEndsFramesWhateverTheCallSizes) {
    // A fixed seed makes a failure repeatable. The generator runs on across songs and behaviours,
    // so adding a song changes the call sizes of those after it.
    std::mt19937 rng(12345);
    for (const ApiTestSong& s : api_test_songs()) {
        if (s.error) continue;
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(s.name + " " + BEHAVIOUR_NAMES[b]);
            Handle h;
            ASSERT_EQ(open(s.bytes, BEHAVIOURS[b], &h.song), VMUS_OK);
            const int64_t length = vmus_length_frames(h.song);
            // Ten frames more than the reported length are asked for, so output that runs past the
            // length shows up as a wrong size.
            const size_t cap = length >= 0 ? static_cast<size_t>(length) + 10 : ENDLESS_FRAMES;
            const std::vector<int16_t> want = reference(BEHAVIOURS[b], s.bytes, cap);
            // Both limits exceed the 576-frame pieces of the references, so calls end inside
            // pieces as well as reaching across them.
            const std::vector<int16_t> got = render(h.song, cap, &rng, b == 0 ? 2000 : 700);
            ASSERT_EQ(got.size(), want.size());
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing the vectors' contents.
            EXPECT_TRUE(got == want);
            if (length >= 0) {
                EXPECT_EQ(static_cast<int64_t>(got.size() / 2), length);
                EXPECT_EQ(vmus_ended(h.song), VMUS_END_SONG);
                int16_t more[4];
                EXPECT_EQ(vmus_render(h.song, more, 2), 0u);
                // The conversion rounds down: 44143 frames are 1000.97 ms and give 1000.
                EXPECT_EQ(vmus_length_ms(h.song), length * 1000 / 44100);
            } else {
                // Short of the cap only where a run of silent ticks met the run limit.
                EXPECT_EQ(vmus_ended(h.song), got.size() < 2 * cap ? VMUS_END_RUN_LIMIT : VMUS_END_NOT_YET);
            }
            EXPECT_EQ(vmus_plugin_length_ms(h.song), reference_plugin_length_ms(s.bytes));
            // The position counts frames handed out, so the calls above that returned none must
            // not have moved it.
            EXPECT_EQ(vmus_position_frames(h.song), static_cast<int64_t>(got.size() / 2));
            unsigned lo = 0, hi = 0;
            vmus_tempo_range(h.song, &lo, &hi);
            EXPECT_LE(lo, hi);
        }
    }
}

// A render of a song that never ends stops at the run limit and says so.
TEST(VmusApi, RenderStopsAtTheRunLimit) {
    std::vector<uint8_t> endless;
    for (const ApiTestSong& s : api_test_songs())
        if (s.name == "endless") endless = s.bytes;
    Handle h;
    ASSERT_EQ(open(endless, VMUS_BEHAVIOUR_RENDER, &h.song), VMUS_OK);
    EXPECT_EQ(vmus_length_frames(h.song), -1);
    EXPECT_EQ(vmus_plugin_length_ms(h.song), -1);
    // Room for 65536 stereo frames. The loop below goes on after a short count and stops only when
    // a call returns 0.
    std::vector<int16_t> block(2 * 65536);
    int64_t total = 0;
    size_t n;
    while ((n = vmus_render(h.song, block.data(), 65536)) > 0) total += static_cast<int64_t>(n);
    EXPECT_EQ(vmus_ended(h.song), VMUS_END_RUN_LIMIT);
    // SIZE_MAX / 4 stands for no cap; the reference doubles it to count samples, and a larger
    // value could overflow there.
    EXPECT_EQ(total, static_cast<int64_t>(reference_render(endless, SIZE_MAX / 4).size() / 2));
    EXPECT_GT(total, 20000000);  // 2^18 ticks of about 89 frames
}

TEST(VmusApi, TitleLinesAsBytesAndAsCodePage437Glyphs) {
    SongBuilder s(1);
    // The first two lines are shorter than a row, to show the padding, and the second holds two
    // control codes that need glyphs in the UTF-8 form.
    s.voice(0).note(60, 4).done().title("PLAIN", "\x1b\x7f|~", "", "");
    Handle h;
    ASSERT_EQ(open(s.bytes, VMUS_BEHAVIOUR_RENDER, &h.song), VMUS_OK);
    EXPECT_EQ(vmus_voice_count(h.song), 1);
    EXPECT_EQ(std::string(vmus_title_bytes(h.song, 0)), "PLAIN" + std::string(35, ' '));
    // The byte form has one byte per column, 4 characters and 36 spaces here. The UTF-8 form below
    // needs 44 bytes for the same 40 columns, as each of the two glyphs takes three.
    EXPECT_EQ(std::strlen(vmus_title_bytes(h.song, 1)), 40u);
    // 27 is the left arrow, 127 the house.
    EXPECT_EQ(std::string(vmus_title_utf8(h.song, 1)), "\xe2\x86\x90\xe2\x8c\x82|~" + std::string(36, ' '));
}

// After a seek to F the frames are the unbroken render's from F: at every
// tick boundary of a short song, inside ticks, backward, to 0 and past the end.
TEST(VmusApi, SeeksLandSampleExact) {
    std::vector<ApiTestSong> songs;
    for (const ApiTestSong& s : api_test_songs())
        if (s.name == "tune" || s.name == "fast" || s.name == "perc" || s.name == "endless") songs.push_back(s);
    // Guards the selection by name: a renamed song would otherwise drop out of the test unnoticed.
    ASSERT_EQ(songs.size(), 4u);
    std::mt19937 rng(99);
    for (const ApiTestSong& s : songs) {
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(s.name + " " + BEHAVIOUR_NAMES[b]);
            Handle h;
            ASSERT_EQ(open(s.bytes, BEHAVIOURS[b], &h.song), VMUS_OK);
            const int64_t length = vmus_length_frames(h.song);
            const size_t cap = length >= 0 ? static_cast<size_t>(length) : ENDLESS_FRAMES;
            const std::vector<int16_t> want = reference(BEHAVIOURS[b], s.bytes, cap);
            const int64_t total = static_cast<int64_t>(want.size() / 2);
            ASSERT_GT(total, 1000);
            // The order matters: the handle is reused, so going from the last frame to 5 and then
            // to 0 tests backward seeks after the song has nearly ended.
            std::vector<int64_t> targets = {0, 1, total / 2, total - 1, 5, 0};
            // Tick boundaries: from the default tempo, every 88 or 89 frames, and around them.
            for (int64_t f = 0; f < std::min<int64_t>(total, 4000); f += 88) {
                targets.push_back(f);
                // In a short song f + 1 can equal the total; then nothing is left to compare and
                // only the position is checked.
                targets.push_back(f + 1);
            }
            for (int i = 0; i < 40; ++i) targets.push_back(static_cast<int64_t>(rng() % static_cast<uint32_t>(total)));
            for (int64_t f : targets) {
                SCOPED_TRACE(f);
                ASSERT_EQ(vmus_seek_frames(h.song, f), VMUS_OK);
                EXPECT_EQ(vmus_position_frames(h.song), f);
                // Near the end fewer than 700 frames remain, and n shrinks to match: a seek to the
                // last frame compares just one.
                const size_t n = static_cast<size_t>(std::min<int64_t>(700, total - f));
                const std::vector<int16_t> got = render(h.song, n);
                ASSERT_EQ(got.size(), 2 * n);
                // Two samples per frame, so frame f starts at index 2 * f of the unbroken render.
                EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + 2 * f));
            }
            if (length >= 0) {
                // A target past the end is accepted and stops at the length, with the song marked
                // as ended.
                ASSERT_EQ(vmus_seek_frames(h.song, length + 100000), VMUS_OK);
                EXPECT_EQ(vmus_position_frames(h.song), length);
                EXPECT_EQ(vmus_ended(h.song), VMUS_END_SONG);
                int16_t pcm[4];
                EXPECT_EQ(vmus_render(h.song, pcm, 2), 0u);
                // A negative time goes to frame 0 and must also clear the ended state, or the full
                // render below would come back empty.
                ASSERT_EQ(vmus_seek_ms(h.song, -5), VMUS_OK);
                EXPECT_EQ(vmus_position_frames(h.song), 0);
                EXPECT_EQ(vmus_ended(h.song), VMUS_END_NOT_YET);
                const std::vector<int16_t> again = render(h.song, cap + 5);
                EXPECT_TRUE(again == want);
            }
        }
    }
}

namespace {

// The log's address travels as the callback context. Each event is copied, so the log does not
// rely on the pointer after the callback returns.
struct EventLog {
    std::vector<vmus_event> events;
    static void add(void* ctx, const vmus_event* e) { static_cast<EventLog*>(ctx)->events.push_back(*e); }
};

}  // namespace

// Events: a NOTE carries volume 0 and its tick's first frame; no event comes
// from inside a seek; after a seek the voices are those an unbroken render
// leaves after the tick that holds the target.
TEST(VmusApi, EventsAndVoicesFollowThePlay) {
    SongBuilder s(2);
    // Voice 0 plays three notes of 10 ticks with a tempo change before the last. The command's
    // operand is twice the tempo that the event reports, 8192 for 4096.
    s.voice(0).cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000).note(96, 10).note(98, 10).cmd(SONG_OP_TEMPO, 2 * 4096).note(100, 10).done();
    s.voice(1).cmd(SONG_OP_TRANS, 0x0C01 - 1).note(48, 25).rest(20).stop();
    s.title("EVENTS");
    for (vmus_behaviour b : BEHAVIOURS) {
        SCOPED_TRACE(b);
        // Declared before the handle so that it is destroyed after it: the song holds the log's
        // address until it is closed.
        EventLog log;
        Handle h;
        ASSERT_EQ(open(s.bytes, b, &h.song, EventLog::add, &log), VMUS_OK);
        const std::vector<int16_t> all = render(h.song, 1000000);
        int notes = 0, tempos = 0, volumes = 0;
        int64_t last_frame = 0;
        for (const vmus_event& e : log.events) {
            EXPECT_GE(e.frame, last_frame);
            last_frame = e.frame;
            if (e.type == VMUS_EVENT_NOTE) {
                ++notes;
                EXPECT_EQ(e.volume, 0);
                // The two voices use different note lengths, so an event credited to the wrong
                // voice is caught.
                EXPECT_EQ(e.duration_ticks, e.voice == 1 ? 25 : 10);
                if (e.voice == 1) {
                    // 48 is 0x30 and shares no bits with 0x0C, so the expected pitch is 0.
                    EXPECT_EQ(e.pitch, 48 & 0x0C);  // masked, no transposition
                }
            } else if (e.type == VMUS_EVENT_TEMPO) {
                ++tempos;
                EXPECT_EQ(e.tempo, 4096u);
                EXPECT_EQ(e.voice, -1);
            } else {
                // Whatever is neither a note nor a tempo is counted as a volume event and must lie
                // in 0 to 15.
                ++volumes;
                EXPECT_GE(e.volume, 0);
                EXPECT_LE(e.volume, 15);
            }
        }
        // Three notes from voice 0 and one from voice 1; the rest brings no note event.
        EXPECT_EQ(notes, 4);
        EXPECT_EQ(tempos, 1);
        EXPECT_GT(volumes, 0);
        EXPECT_EQ(log.events.front().type, VMUS_EVENT_NOTE);
        EXPECT_EQ(log.events.front().frame, 0);

        const int64_t total = static_cast<int64_t>(all.size() / 2);
        for (int64_t f : {int64_t{0}, int64_t{300}, total / 2, total - 1}) {
            SCOPED_TRACE(f);
            // Emptied just before the seek, so anything found afterwards came from the seek
            // itself.
            log.events.clear();
            ASSERT_EQ(vmus_seek_frames(h.song, f), VMUS_OK);
            EXPECT_TRUE(log.events.empty());
            // A second handle that has never been seeked serves as the model; it has no callback,
            // so it adds nothing to the log.
            Handle u;
            ASSERT_EQ(open(s.bytes, b, &u.song), VMUS_OK);
            // A seek to 0 is the fresh handle; elsewhere the voices stand
            // where rendering the target frame leaves them.
            render(u.song, f == 0 ? 0 : static_cast<size_t>(f + 1));
            for (int v = 0; v < 2; ++v) {
                vmus_voice_state a, w;
                vmus_voice_state_init(&a);
                vmus_voice_state_init(&w);
                ASSERT_EQ(vmus_voice(h.song, v, &a), VMUS_OK);
                ASSERT_EQ(vmus_voice(u.song, v, &w), VMUS_OK);
                EXPECT_EQ(a.note, w.note);
                EXPECT_EQ(a.pitch, w.pitch);
                EXPECT_EQ(a.volume, w.volume);
                EXPECT_EQ(a.active, w.active);
            }
        }
    }
}

TEST(VmusApi, TwoHandlesInTwoThreadsGiveTheBytesOfOne) {
    const std::vector<uint8_t> bytes = read_file(std::string(VMUS_SONG_DIR) + "/march.vmus");
    ASSERT_FALSE(bytes.empty());
    std::vector<int16_t> alone;
    {
        // The inner scope closes this handle before the threads start, so the reference render
        // shares no time with them.
        Handle h;
        ASSERT_EQ(open(bytes, VMUS_BEHAVIOUR_RENDER, &h.song), VMUS_OK);
        alone = render(h.song, 400000);
    }
    // Each thread writes only its own element, and the main thread reads them after both joins, so
    // no lock is needed.
    std::vector<int16_t> got[2];
    std::thread t[2];
    for (int i = 0; i < 2; ++i) {
        // i is captured by value because the loop changes it while the thread may still be
        // starting; bytes is shared by reference and only read.
        t[i] = std::thread([&, i] {
            Handle h;
            // On failure the thread leaves its result empty, which the comparison after the joins
            // reports.
            if (open(bytes, VMUS_BEHAVIOUR_RENDER, &h.song) != VMUS_OK) return;
            // Each thread gets its own seed, so the two split their output into different call
            // sizes.
            std::mt19937 rng(static_cast<uint32_t>(i));
            vmus_seek_frames(h.song, 100000);  // a seek back and forth on the way
            vmus_seek_frames(h.song, 0);
            got[i] = render(h.song, 400000, &rng, 4000);
        });
    }
    for (auto& th : t) th.join();
    EXPECT_TRUE(got[0] == alone);
    EXPECT_TRUE(got[1] == alone);
}

namespace {

// Like open, but sets the rate and no callback.
vmus_result open_at(const std::vector<uint8_t>& bytes, vmus_behaviour b, int32_t rate_hz, vmus_song** song) {
    vmus_options o;
    vmus_options_init(&o);
    o.behaviour = b;
    o.rate_hz = rate_hz;
    return vmus_open_memory(bytes.data(), bytes.size(), &o, song);
}

std::vector<std::vector<uint8_t>> demo_songs() {
    std::vector<std::vector<uint8_t>> songs;
    for (const char* name : {"march", "waltz"}) {
        const auto b = read_file(std::string(VMUS_SONG_DIR) + "/" + name + ".vmus");
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. A missing song is recorded as a failure and left out of the list.
        EXPECT_FALSE(b.empty()) << name;
        if (!b.empty()) songs.push_back(b);
    }
    return songs;
}

}  // namespace

// At another rate, RENDER and PLAY give the engine's frames at that rate, the
// length and ms conversions follow the rate, and float frames are the 16-bit
// ones over 32768.
TEST(VmusApi, OtherRatesGiveTheEnginesFramesAtThatRate) {
    for (const auto& bytes : demo_songs())
        for (int32_t rate : {8000, 22050, 48000, 96000, 192000})
            for (vmus_behaviour b : {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY}) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + BEHAVIOUR_NAMES[b]);
                Handle h;
                ASSERT_EQ(open_at(bytes, b, rate, &h.song), VMUS_OK);
                EXPECT_EQ(vmus_rate_hz(h.song), rate);
                // Four seconds at the tested rate, so the position afterwards must be exactly 4000
                // ms. Both songs have to last at least that long, as the full size is demanded
                // below.
                const size_t frames = static_cast<size_t>(rate) * 4;
                std::mt19937 rng(7);
                const auto got = render(h.song, frames, &rng);
                const auto want = b == VMUS_BEHAVIOUR_RENDER ? reference_render(bytes, frames, rate)
                                                             : reference_play(bytes, frames, rate);
                ASSERT_EQ(got.size(), 2 * frames);
                EXPECT_TRUE(got == want);
                EXPECT_EQ(vmus_position_ms(h.song), 4000);
                const int64_t length = vmus_length_frames(h.song);
                ASSERT_GT(length, 0);
                EXPECT_EQ(vmus_length_ms(h.song), length * 1000 / rate);
                // RENDER carries the fractions: its length in seconds does not
                // depend on the rate. (PLAY drops up to a frame a tick.)
                Handle at_44100;
                ASSERT_EQ(open_at(bytes, b, 44100, &at_44100.song), VMUS_OK);
                if (b == VMUS_BEHAVIOUR_RENDER) {
                    // The tolerance is two frames at the tested rate, 0.25 ms at 8000 Hz, which
                    // leaves room for the whole-frame rounding of both lengths.
                    EXPECT_NEAR(static_cast<double>(length) / rate,
                                static_cast<double>(vmus_length_frames(at_44100.song)) / 44100, 2.0 / rate);
                }
                ASSERT_EQ(vmus_seek_ms(h.song, 1500), VMUS_OK);
                // At 22050 Hz, 1500 ms is frame 33075.
                EXPECT_EQ(vmus_position_frames(h.song), static_cast<int64_t>(1500) * rate / 1000);
                std::vector<float> f(2 * 1000);
                ASSERT_EQ(vmus_render_float(h.song, f.data(), 1000), 1000u);
                std::vector<int16_t> s(2 * 1000);
                // The float render moved the position on by 1000 frames, so the seek is repeated
                // to read the same frames as 16-bit samples.
                ASSERT_EQ(vmus_seek_ms(h.song, 1500), VMUS_OK);
                ASSERT_EQ(vmus_render(h.song, s.data(), 1000), 1000u);
                size_t differ = 0;
                // Exact comparison is sound here: a float holds any 16-bit value, and dividing by
                // a power of two loses nothing, so 16384 is exactly 0.5. Counting the differences
                // gives one failure instead of one per sample.
                for (size_t i = 0; i < s.size(); ++i) differ += f[i] != s[i] / 32768.0f;
                EXPECT_EQ(differ, 0u);
                EXPECT_TRUE(std::equal(s.begin(), s.end(), want.begin() + 2 * (1500 * rate / 1000)));
            }
}

TEST(VmusApi, RateOptionRefusalsAndDefaults) {
    const auto songs = demo_songs();
    ASSERT_FALSE(songs.empty());
    const auto& bytes = songs[0];
    vmus_song* s = nullptr;
    // 7999 and 192001 lie one step outside the rates the test above opens, and 0 is refused rather
    // than read as the default.
    for (int32_t rate : {0, 7999, 192001, -1})
        EXPECT_EQ(open_at(bytes, VMUS_BEHAVIOUR_RENDER, rate, &s), VMUS_ERR_BAD_ARGUMENT) << rate;
    EXPECT_EQ(open_at(bytes, VMUS_BEHAVIOUR_PLUGIN, 48000, &s), VMUS_ERR_BAD_ARGUMENT) << "the plug-in is 44100 only";
    EXPECT_EQ(s, nullptr);
    Handle plugin;
    EXPECT_EQ(open_at(bytes, VMUS_BEHAVIOUR_PLUGIN, 44100, &plugin.song), VMUS_OK);
    // A 1.0 caller's struct ends before rate_hz: it renders at 44100.
    vmus_options o;
    // The filler would make rate_hz 0x7F7F7F7F, far above the highest rate, so an open that read
    // it would be refused.
    std::memset(&o, 0x7F, sizeof o);  // what lies beyond a shorter struct must not be read
    vmus_options_init_sized(&o, VMUS_OPTIONS_SIZE_1_0);
    Handle old;
    ASSERT_EQ(vmus_open_memory(bytes.data(), bytes.size(), &o, &old.song), VMUS_OK);
    EXPECT_EQ(vmus_rate_hz(old.song), VMUS_RATE_HZ);
    vmus_options d;
    vmus_options_init(&d);
    EXPECT_EQ(d.rate_hz, VMUS_RATE_HZ);
    EXPECT_EQ(vmus_rate_hz(nullptr), 0);
    float f[2];
    EXPECT_EQ(vmus_render_float(nullptr, f, 1), 0u);
    // A null buffer gives 0 frames even with a valid handle.
    EXPECT_EQ(vmus_render_float(old.song, nullptr, 1), 0u);
    // At 44100 the float frames are the 16-bit ones of 1.0 over 32768.
    Handle a, b;
    ASSERT_EQ(open_at(bytes, VMUS_BEHAVIOUR_RENDER, 44100, &a.song), VMUS_OK);
    const auto want = reference_render(bytes, 5000);
    std::vector<float> got(2 * 5000);
    ASSERT_EQ(vmus_render_float(a.song, got.data(), 5000), 5000u);
    size_t differ = 0;
    // The reference is cut to at most 5000 frames, so the index stays inside got.
    for (size_t i = 0; i < want.size(); ++i) differ += got[i] != want[i] / 32768.0f;
    EXPECT_EQ(differ, 0u);
}
