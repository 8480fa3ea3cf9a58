// SPDX-License-Identifier: MIT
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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/hostile_cases.h"

namespace {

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
        EXPECT_EQ(song_run_to_end(*e, &seconds, &ticks), c.ends);
        EXPECT_EQ(ticks, c.ticks);
        EXPECT_LE(e->fetched, SONG_RUN_LIMIT_FETCHES + SEQ_VOICES * SEQ_FETCH_LIMIT);
        EXPECT_LE(seconds, SONG_RUN_LIMIT_SECONDS + 32767.0 / TEMPO_UNITS_PER_SECOND);
    }
}

TEST(HostileSongs, StalledVoicesRestAndTheOthersPlayOn) {
    // Voice 0 is a run of zero bytes, voice 1 a CALL loop, voice 2 plays.
    SongBuilder s(3);
    const uint16_t loop = s.subroutine();
    s.voice(1).cmd(SONG_OP_CALL, loop);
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
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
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
    ASSERT_TRUE(write_file(plain, {1, 3, 0, SONG_OP_DONE}));
    ASSERT_TRUE(write_file(big, image(5 << 20, {1, 3, 0, SONG_OP_DONE})));
    ASSERT_TRUE(write_file(exact, image(65536, {1, 3, 0, SONG_OP_DONE})));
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
        // memory is not mapped): a read error, not an empty song.
        {"a file that cannot be read", "/proc/self/mem", "read error"},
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

// Root reads any file, so as root the load runs in a child process that
// has dropped to an unprivileged user.
TEST(HostileFiles, UnreadableByPermission) {
    const std::string path = temp_path("secret.vmus");
    ASSERT_TRUE(write_file(path, {1, 3, 0, SONG_OP_DONE}));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    auto load_refused = [&path] {
        auto e = fresh_engine();
        return song_load(*e, path.c_str()) == 1 && e->error && std::strcmp(e->error, "permission denied") == 0;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(load_refused());
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const uid_t nobody = 65534;
            if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
            _exit(load_refused() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as permission denied; 2: cannot drop root";
    }
    std::remove(path.c_str());
}

}  // namespace
