// SPDX-License-Identifier: MIT
// A busy twelve-voice song for the benchmarks, built with the tests' SongBuilder:
// every voice plays notes of 4 to 8 ticks (8 to 16 ms, far denser than
// music: a worst case for the ticks and the renderer) with an envelope that
// changes its volume on most ticks, two voices switch to noise for drum hits,
// and the song lasts as long as asked at the default tempo.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "tests/song_builder.h"

// Default tempo 2048: 2048 / 1017450 s per tick.
constexpr double BENCH_TICK_SECONDS = 2048.0 / SONG_TEMPO_UNITS_PER_SECOND;

// The busy song of at least the given length in seconds.
inline SongBuilder bench_busy_song(double seconds) {
    const int voices = SEQ_VOICES;
    SongBuilder s(voices);
    // Sixteen notes of 6 ticks on average: 96 ticks per pattern, eight
    // patterns per phrase, and as many phrases as the length needs.
    const int ticks = static_cast<int>(seconds / BENCH_TICK_SECONDS) + 1;
    const int phrases = (ticks + 8 * 96 - 1) / (8 * 96);
    uint32_t lcg = 12345;
    auto random = [&lcg](int n) {
        lcg = lcg * 1103515245u + 12345u;
        return static_cast<int>((lcg >> 16) % static_cast<uint32_t>(n));
    };
    uint16_t phrase[SEQ_VOICES];
    for (int v = 0; v < voices; ++v) {
        const bool drums = v == 0 || v == 6;
        const uint16_t pattern = s.subroutine();
        for (int k = 0; k < 16; ++k) {
            // Durations 4, 5, 7, 8 in turn: 96 ticks per pattern.
            static const int durations[4] = {4, 5, 7, 8};
            const uint16_t duration = static_cast<uint16_t>(durations[k & 3]);
            if (drums && (k & 3) == 0) {
                s.cmd(SONG_OP_PERC, 0x6000);  // noise only
                s.note(static_cast<uint8_t>(60 + random(40)), duration);
                s.cmd(SONG_OP_PERC, 0x0000);  // back to tone only
            } else {
                // Notes 48 to 143: periods from about 1160 down to 36.
                s.note(static_cast<uint8_t>(48 + random(96)), duration);
            }
        }
        s.cmd(SONG_OP_RETURN, pattern);
        phrase[v] = s.subroutine();
        for (int k = 0; k < 8; ++k) s.cmd(SONG_OP_CALL, pattern);
        s.cmd(SONG_OP_RETURN, phrase[v]);
    }
    for (int v = 0; v < voices; ++v) {
        s.voice(v);
        s.cmd(SONG_OP_ATTACK, static_cast<uint16_t>(0x2800 + 0x400 * (v % 4)));
        s.cmd(SONG_OP_VOLUME, 0xF000);
        s.cmd(SONG_OP_DECAY, 0x0600);
        s.cmd(SONG_OP_SUSTAIN, 0x9000);
        s.cmd(SONG_OP_RELEASE, 0x1400);
        s.cmd(SONG_OP_GAP, 2);
        for (int p = 0; p < phrases; ++p) s.cmd(SONG_OP_CALL, phrase[v]);
        s.done();
    }
    s.title("BENCHMARK SONG: TWELVE BUSY VOICES");
    return s;
}

// The demo songs the build has made in dir (name without extension, bytes);
// none when the directory does not exist.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> bench_demo_songs(const char* dir) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> songs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".vmus") continue;
        std::FILE* f = std::fopen(entry.path().string().c_str(), "rb");
        if (!f) continue;
        std::vector<uint8_t> bytes;
        uint8_t buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
        std::fclose(f);
        songs.emplace_back(entry.path().stem().string(), std::move(bytes));
    }
    return songs;
}
