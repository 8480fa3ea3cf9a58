// SPDX-License-Identifier: MIT
// The song file reader under read failures: a read that fails at any point
// gives no song (never a shorter one); an interrupted read is taken again.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "engine/song_file.h"
#include "format/song_format.h"

extern "C" ssize_t __real_read(int fd, void* buf, size_t n);

namespace {

// What the wrapped read does on each call: a positive count gives at most
// that many bytes of the real read, 0 the real read, a negative value fails
// with that errno negated. Calls past the script read for real.
std::vector<long> g_script;
size_t g_call = 0;

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t n) {
    const long step = g_call < g_script.size() ? g_script[g_call] : 0;
    ++g_call;
    if (step < 0) {
        errno = static_cast<int>(-step);
        return -1;
    }
    if (step > 0 && static_cast<size_t>(step) < n) n = static_cast<size_t>(step);
    return __real_read(fd, buf, n);
}

namespace {

std::string write_song(size_t bytes) {
    const std::string path = testing::TempDir() + "song_file_test_" + std::to_string(getpid()) + ".vmus";
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    for (size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>(i & 0xFF), f);
    std::fclose(f);
    return path;
}

TEST(SongFileRead, AReadThatFailsAnywhereGivesNoSong) {
    struct Case {
        const char* name;
        size_t file_bytes, cap;
        std::vector<long> script;
        int result;
        const char* error;  // when result is 1
        size_t size;        // when result is 0
        bool truncated;
    };
    const Case cases[] = {
        {"whole in one read", 100, 200, {}, 0, nullptr, 100, false},
        {"in pieces of 7 bytes", 100, 200, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 0, nullptr, 100, false},
        {"interrupted, then read", 100, 200, {-EINTR, 30, -EINTR}, 0, nullptr, 100, false},
        {"the first read fails", 100, 200, {-EIO}, 1, SONG_ERROR_READ, 0, false},
        {"a read fails after 40 bytes", 100, 200, {40, -EIO}, 1, SONG_ERROR_READ, 0, false},
        {"a read fails after 99 bytes", 100, 200, {99, -EIO}, 1, SONG_ERROR_READ, 0, false},
        {"the file fills the image; the read past it fails", 50, 50, {0, -EIO}, 1, SONG_ERROR_READ, 0, false},
        {"the file is longer than the image", 60, 50, {}, 0, nullptr, 50, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = write_song(k.file_bytes);
        std::vector<uint8_t> buf(k.cap, 0xEE);
        size_t size = 12345;
        bool truncated = true;
        const char* error = nullptr;
        g_script = k.script;
        g_call = 0;
        const int r = song_file_read(path.c_str(), buf.data(), buf.size(), &size, &truncated, &error);
        g_script.clear();
        EXPECT_EQ(r, k.result);
        if (k.result == 1) {
            EXPECT_STREQ(error, k.error);
            EXPECT_EQ(size, 0u) << "no part of a failed read counts";
        } else {
            EXPECT_EQ(size, k.size);
            EXPECT_EQ(truncated, k.truncated);
            for (size_t i = 0; i < k.size; ++i) ASSERT_EQ(buf[i], static_cast<uint8_t>(i & 0xFF)) << "byte " << i;
        }
        std::remove(path.c_str());
    }
}

}  // namespace
