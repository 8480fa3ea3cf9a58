// Hostile song files, each with the behaviour chosen for it: a clear refusal
// (song_load returns 1 and e.error says why) or a playable song that ends, or
// is stopped by a SONG_RUN_LIMIT_* bound, after a known number of ticks. The
// same table runs against both engine builds; in the plug-in build the load's
// dry run is the bounded run, in the console build song_run_to_end after the
// load (what a render to a file uses).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/test_util.h"

namespace {

// Refusal texts of the engine, as the front ends show them.
const char* const TOO_LARGE = "file is larger than 65535 bytes";
const char* const EMPTY = "file is empty";
const char* const NO_VOICES = "song has no voices";
const char* const TOO_MANY = "song has more than 12 voices";
const char* const CUT_SHORT = "voice table is cut short";

struct HostileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;     // the refusal, or null for a playable song
    int ends;              // 1: a voice reaches its end command; 0: a bound stops the run
    uint32_t ticks;        // ticks of the run, the last one included
    int length_ms;         // the plug-in's dry-run length
    const char* title0;    // first title line after the load, or null when not checked
};

std::vector<uint8_t> bytes_of(const SongBuilder& s) { return s.bytes; }

// A file of `size` bytes, zero but for `head` at offset 0 and `tail` ending at
// offset `tail_end` (exclusive).
std::vector<uint8_t> image(size_t size, std::vector<uint8_t> head, size_t tail_end = 0,
                           std::vector<uint8_t> tail = {}) {
    std::vector<uint8_t> b(size, 0);
    std::copy(head.begin(), head.end(), b.begin());
    std::copy(tail.begin(), tail.end(), b.begin() + static_cast<long>(tail_end - tail.size()));
    return b;
}

// Every voice rests on STOP after setting the tempo (operand 2 * tempo).
std::vector<uint8_t> resting(int voices, uint16_t tempo) {
    SongBuilder s(voices);
    s.voice(0).cmd(OP_TEMPO, static_cast<uint16_t>(2 * tempo)).stop();
    for (int v = 1; v < voices; ++v) s.voice(v).stop();
    return s.bytes;
}

// Twelve voices in one loop of 256 commands per tick: 254 NOTEs of duration 0,
// a NOTE of duration 1, and a CALL back to the first NOTE, which the next tick
// fetches first. The first tick fetches 255 per voice, every later one 256.
std::vector<uint8_t> fetch_heavy() {
    SongBuilder s(SEQ_VOICES);
    const uint16_t loop = s.subroutine();
    for (int v = 0; v < SEQ_VOICES; ++v) s.voice(v);
    for (int i = 0; i < SEQ_FETCH_LIMIT - 2; ++i) s.note(60, 0);
    s.note(60, 1).cmd(OP_CALL, loop);
    return s.bytes;
}

std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> c;
    static const std::string at(TITLE_COLUMNS, '@');
    // Refused.
    c.push_back({"empty file", {}, EMPTY, 0, 0, 0, nullptr});
    c.push_back({"one byte", {1}, CUT_SHORT, 0, 0, 0, nullptr});
    c.push_back({"voice count 0", {0, 3, 0, 255}, NO_VOICES, 0, 0, 0, nullptr});
    c.push_back({"voice count 13", image(400, {13}), TOO_MANY, 0, 0, 0, nullptr});
    c.push_back({"voice count 255", image(600, {255}), TOO_MANY, 0, 0, 0, nullptr});
    c.push_back({"voice table cut short", {12, 25, 0, 28, 0}, CUT_SHORT, 0, 0, 0, nullptr});
    c.push_back({"65536 bytes", image(65536, {1, 3, 0, OP_DONE}), TOO_LARGE, 0, 0, 0, nullptr});
    c.push_back({"four megabytes", image(4 << 20, {1, 3, 0, OP_DONE}), TOO_LARGE, 0, 0, 0, nullptr});

    // The largest file: voice 0 near its end, the title's first 34 bytes in
    // the image, the rest beyond it ('@').
    {
        std::vector<uint8_t> b = image(65535, {1, 0xD6, 0xFF});  // voice 0 at 65494
        b[65494] = OP_REST;
        b[65495] = 3;
        b[65497] = OP_DONE;
        for (size_t i = 65501; i < 65535; ++i) b[i] = 'X';
        static const std::string t = std::string(34, 'X') + std::string(6, '@');
        c.push_back({"65535 bytes", b, nullptr, 1, 4, 0, t.c_str()});
    }
    // Voice 0 at 65533 runs NOTE 0 (operands at 65534 and 65535, both 0) and
    // wraps to offset 0: NOTE 2 for 0xFFFD ticks. Voice 1 at 65534 runs
    // NOTE 0 for 0x0200 ticks (operands at 65535 and 0), then offset 1: opcode
    // 0xFD does nothing and offset 4 ends the song.
    c.push_back({"start offsets 65533 and 65534", {2, 0xFD, 0xFF, 0xFE, 0xFF}, nullptr, 1, 513, 1000, nullptr});
    // REST at 65534: its operand bytes are offset 65535 (0) and offset 0 (1):
    // 256 ticks; then offset 1 (0xFE, nothing) and the end command at 4.
    c.push_back({"command straddling the image end", image(65535, {1, 0xFE, 0xFF, 0, OP_DONE}, 65535, {OP_REST}),
                 nullptr, 1, 257, 0, nullptr});
    // CALL 65534: the return slot's high byte (65535) is dropped and the
    // commands start at 65536, that is 0: NOTE 1 for 3 ticks (the voice
    // table's bytes), then the CALL again, for ever.
    c.push_back({"CALL to the image end", {1, 3, 0, OP_CALL, 0xFE, 0xFF}, nullptr, 0, SONG_RUN_LIMIT_TICKS, 527000,
                 nullptr});
    // RETURN through the slot at 65534: low byte 9 from the file, high byte
    // from 65535, which reads 0; at 9 a REST of 5 ticks, then the end command.
    {
        std::vector<uint8_t> b = image(65535, {1, 3, 0, OP_RETURN, 0xFE, 0xFF, 0, 0, 0, OP_REST, 5, 0, OP_DONE},
                                       65535, {9});
        c.push_back({"RETURN from the image end", b, nullptr, 1, 6, 0, nullptr});
    }
    // A CALL whose target is the CALL itself: 256 CALLs in the first tick,
    // then voice 0 stalls; voice 1 ends the song after 40 ticks.
    {
        SongBuilder s(2);
        const uint16_t loop = s.subroutine();
        s.voice(0).cmd(OP_CALL, loop);
        s.voice(1).rest(40).done();
        c.push_back({"CALL loop that never reaches a note", bytes_of(s), nullptr, 1, 41, 0, nullptr});
    }
    {
        SongBuilder s(1);
        const uint16_t loop = s.subroutine();
        s.voice(0).cmd(OP_CALL, loop);
        c.push_back({"CALL loop alone", bytes_of(s), nullptr, 0, SONG_RUN_LIMIT_TICKS, 527000, nullptr});
    }
    // Zero bytes from offset 100: NOTE 0 of duration 0 for ever; voice 0
    // stalls, voice 1 ends the song after 40 ticks.
    c.push_back({"run of zero bytes", image(3000, {2, 100, 0, 5, 0, OP_REST, 40, 0, OP_DONE}), nullptr, 1, 41, 0,
                 nullptr});
    // The last voice ends inside a subroutine: no end command on its three-
    // byte steps, so the title walk runs to the image end and every title
    // byte lies beyond it.
    {
        SongBuilder s(1);
        s.voice(0).rest(10).cmd(OP_CALL, 9);  // slots at 9, 10; its command at 11
        EXPECT_EQ(s.subroutine(), 9);
        s.bytes.push_back(OP_DONE);
        c.push_back({"last voice without an end command on its steps", bytes_of(s), nullptr, 1, 11, 0, at.c_str()});
    }
    // Songs that never end: a bound stops the run.
    c.push_back({"every voice on STOP", resting(12, DEFAULT_TEMPO), nullptr, 0, SONG_RUN_LIMIT_TICKS, 527000,
                 nullptr});
    c.push_back({"tempo 0", resting(3, 0), nullptr, 0, SONG_RUN_LIMIT_TICKS, 0, nullptr});
    // Ticks of 32767 units: one hour after 111784 ticks (111783.3 exactly).
    c.push_back({"slowest tempo", resting(1, 32767), nullptr, 0, 111784, 3600000, nullptr});
    // 12 * 255 + 1365 * 3072 fetches after 1366 ticks pass 2^22.
    c.push_back({"256 fetches per voice and tick", fetch_heavy(), nullptr, 0, 1366, 2000, nullptr});
    return c;
}

TEST(HostileSongs, RefusedOrBoundedWithTheChosenBehaviour) {
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        auto e = fresh_engine();
        const int loaded = song_load_memory(*e, c.bytes.data(), c.bytes.size());
        if (c.error) {
            EXPECT_EQ(loaded, 1);
            EXPECT_STREQ(e->error, c.error);
            EXPECT_EQ(e->voice_count, 0);
            EXPECT_EQ(e->file_size, 0u) << "a failed load leaves an empty song";
            continue;
        }
        ASSERT_EQ(loaded, 0) << (e->error ? e->error : "");
        if constexpr (VARIANT_PLUGIN) {
            EXPECT_EQ(e->length_bounded, c.ends ? 0 : 1);
            EXPECT_EQ(song_length_ms(*e), c.length_ms);
        } else {
            song_decode_title(*e);
        }
        if (c.title0) {
            EXPECT_EQ(std::string(e->title.lines[0]), c.title0);
        }
        for (const auto& line : e->title.lines) EXPECT_EQ(std::strlen(line), static_cast<size_t>(TITLE_COLUMNS));

        // The plug-in's song stands rewound; the console's at its start.
        double seconds = 0.0;
        uint32_t ticks = 0;
        e->fetched = 0;
        EXPECT_EQ(song_run_to_end(*e, &seconds, &ticks, nullptr), c.ends);
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_LE(e->fetched, SONG_RUN_LIMIT_FETCHES + SEQ_VOICES * SEQ_FETCH_LIMIT);
        EXPECT_LE(seconds, SONG_RUN_LIMIT_SECONDS + 32767.0 / TEMPO_UNITS_PER_SECOND);
    }
}

TEST(HostileSongs, StalledVoicesRestAndTheOthersPlayOn) {
    // Voice 0 is a run of zero bytes, voice 1 a CALL loop, voice 2 plays.
    SongBuilder s(3);
    const uint16_t loop = s.subroutine();
    s.voice(1).cmd(OP_CALL, loop);
    s.voice(2).note(40, 20).note(44, 20).done();
    s.voice_at(0, static_cast<uint16_t>(s.here() + 30));
    s.pad_to(s.here() + 900);
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    double t = 0.0;
    ASSERT_EQ(seq_tick(*e, 0, &t), 1);
    EXPECT_NE(e->voices[0].stalled, 0);
    EXPECT_NE(e->voices[1].stalled, 0);
    EXPECT_EQ(e->voices[2].stalled, 0);
    EXPECT_EQ(e->fetched, 2u * SEQ_FETCH_LIMIT + 1);
    const uint16_t pc0 = e->voice_pc[0], pc1 = e->voice_pc[1];
    for (int i = 0; i < 25; ++i) ASSERT_EQ(seq_tick(*e, 0, &t), 1);
    EXPECT_EQ(e->fetched, 2u * SEQ_FETCH_LIMIT + 2) << "stalled voices fetch nothing more";
    EXPECT_EQ(e->voice_pc[0], pc0);
    EXPECT_EQ(e->voice_pc[1], pc1);
    EXPECT_EQ(e->voices[2].note, 44);
}

// --- files that are not songs on disk ------------------------------------------

std::string temp_path(const std::string& name) {
    return std::string(::testing::TempDir()) + "vmus_hostile_" + std::to_string(getpid()) + "_" + name;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

TEST(HostileFiles, EachGivesAClearError) {
    const std::string dir = temp_path("dir");
    const std::string fifo = temp_path("fifo");
    const std::string plain = temp_path("plain.vmus");
    const std::string big = temp_path("big.vmus");
    const std::string exact = temp_path("exact.vmus");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_TRUE(write_file(plain, {1, 3, 0, OP_DONE}));
    ASSERT_TRUE(write_file(big, image(5 << 20, {1, 3, 0, OP_DONE})));
    ASSERT_TRUE(write_file(exact, image(65536, {1, 3, 0, OP_DONE})));
    struct Case {
        std::string name, path;
        const char* error;
    };
    const Case cases[] = {
        {"missing file", temp_path("missing.vmus"), "file not found"},
        {"no name", "", "no file name given"},
        {"a directory", dir, "is a directory"},
        {"a device", "/dev/null", "not a regular file"},
        {"an endless device", "/dev/zero", "not a regular file"},
        {"a FIFO with no writer", fifo, "not a regular file"},
        {"a path through a file", plain + "/x.vmus", "file cannot be opened"},
        {"a name too long", "/" + std::string(5000, 'n'), "file cannot be opened"},
        // A regular file whose every read fails (offset 0 of this process's
        // memory is not mapped): nothing is read.
        {"a file that cannot be read", "/proc/self/mem", EMPTY},
        {"65536 bytes", exact, TOO_LARGE},
        {"five megabytes", big, TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = fresh_engine();
        EXPECT_EQ(song_load(*e, c.path.c_str()), 1);
        EXPECT_STREQ(e->error, c.error);
        EXPECT_EQ(e->voice_count, 0);
    }
    auto e = fresh_engine();
    EXPECT_EQ(song_load(*e, plain.c_str()), 0) << "a small song beside them loads";
    rmdir(dir.c_str());
    for (const std::string& p : {fifo, plain, big, exact}) std::remove(p.c_str());
}

TEST(HostileFiles, UnreadableByPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
    const std::string path = temp_path("secret.vmus");
    ASSERT_TRUE(write_file(path, {1, 3, 0, OP_DONE}));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    auto e = fresh_engine();
    EXPECT_EQ(song_load(*e, path.c_str()), 1);
    EXPECT_STREQ(e->error, "permission denied");
    std::remove(path.c_str());
}

}  // namespace
