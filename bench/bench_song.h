// A busy twelve-voice song for the benchmarks, assembled from command bytes:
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

class BenchSong {
public:
    // Default tempo 2048: 2048 / 1017450 s per tick.
    static constexpr double TICK_SECONDS = 2048.0 / 1017450.0;

    explicit BenchSong(double seconds) {
        const int voices = SEQ_VOICES;
        bytes_.push_back(static_cast<uint8_t>(voices));
        bytes_.resize(1 + 2 * voices, 0);
        // Sixteen notes of 6 ticks on average: 96 ticks per pattern, eight
        // patterns per phrase, and as many phrases as the length needs.
        const int ticks = static_cast<int>(seconds / TICK_SECONDS) + 1;
        const int phrases = (ticks + 8 * 96 - 1) / (8 * 96);
        uint32_t lcg = 12345;
        auto random = [&lcg](int n) {
            lcg = lcg * 1103515245u + 12345u;
            return static_cast<int>((lcg >> 16) % static_cast<uint32_t>(n));
        };
        uint16_t phrase[SEQ_VOICES];
        for (int v = 0; v < voices; ++v) {
            const bool drums = v == 0 || v == 6;
            const uint16_t pattern = subroutine(voices);
            for (int k = 0; k < 16; ++k) {
                // Durations 4, 5, 7, 8 in turn: 96 ticks per pattern.
                static const int durations[4] = {4, 5, 7, 8};
                const uint16_t duration = static_cast<uint16_t>(durations[k & 3]);
                if (drums && (k & 3) == 0) {
                    cmd(SONG_OP_PERC, 0x6000);  // noise only
                    cmd(static_cast<uint8_t>(60 + random(40)), duration);
                    cmd(SONG_OP_PERC, 0x0000);  // back to tone only
                } else {
                    // Notes 48 to 143: periods from about 1160 down to 36.
                    cmd(static_cast<uint8_t>(48 + random(96)), duration);
                }
            }
            cmd(SONG_OP_RETURN, pattern);
            phrase[v] = subroutine(voices);
            for (int k = 0; k < 8; ++k) cmd(SONG_OP_CALL, pattern);
            cmd(SONG_OP_RETURN, phrase[v]);
        }
        for (int v = 0; v < voices; ++v) {
            voice_at(v, here());
            cmd(SONG_OP_ATTACK, static_cast<uint16_t>(0x2800 + 0x400 * (v % 4)));
            cmd(SONG_OP_VOLUME, 0xF000);
            cmd(SONG_OP_DECAY, 0x0600);
            cmd(SONG_OP_SUSTAIN, 0x9000);
            cmd(SONG_OP_RELEASE, 0x1400);
            cmd(SONG_OP_GAP, 2);
            for (int p = 0; p < phrases; ++p) cmd(SONG_OP_CALL, phrase[v]);
            cmd(SONG_OP_DONE);
        }
        bytes_.push_back(0);
        const std::string title = "BENCHMARK SONG: TWELVE BUSY VOICES";
        for (int line = 0; line < TITLE_LINES; ++line) {
            std::string s = line == 0 ? title : std::string();
            s.resize(TITLE_COLUMNS, ' ');
            bytes_.insert(bytes_.end(), s.begin(), s.end());
        }
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    uint16_t here() const { return static_cast<uint16_t>(bytes_.size()); }
    void voice_at(int v, uint16_t offset) {
        bytes_[1 + 2 * v] = static_cast<uint8_t>(offset & 0xFF);
        bytes_[2 + 2 * v] = static_cast<uint8_t>(offset >> 8);
    }
    void cmd(uint8_t op, uint16_t operand = 0) {
        bytes_.push_back(op);
        bytes_.push_back(static_cast<uint8_t>(operand & 0xFF));
        bytes_.push_back(static_cast<uint8_t>(operand >> 8));
    }
    // A subroutine starts with one two-byte return slot per voice.
    uint16_t subroutine(int voices) {
        const uint16_t at = here();
        bytes_.resize(bytes_.size() + 2 * static_cast<size_t>(voices), 0);
        return at;
    }

    std::vector<uint8_t> bytes_;
};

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
