// SPDX-License-Identifier: MIT
// A song in bytes, built from commands: the tests' and the fuzz seeds' way of
// writing small songs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/song_format.h"

// A song in bytes: voice count, voice table, then whatever the test emits.
struct SongBuilder {
    std::vector<uint8_t> bytes;
    int voices;

    explicit SongBuilder(int voice_count) : voices(voice_count) {
        bytes.push_back(static_cast<uint8_t>(voice_count));
        bytes.resize(1 + 2 * static_cast<size_t>(voice_count), 0);
    }
    uint16_t here() const { return static_cast<uint16_t>(bytes.size()); }
    // The next command emitted is voice v's first.
    SongBuilder& voice(int v) { return voice_at(v, here()); }
    SongBuilder& voice_at(int v, uint16_t offset) {
        bytes[1 + 2 * v] = static_cast<uint8_t>(offset & 0xFF);
        bytes[2 + 2 * v] = static_cast<uint8_t>(offset >> 8);
        return *this;
    }
    SongBuilder& cmd(uint8_t op, uint16_t operand = 0) {
        return raw(op, static_cast<uint8_t>(operand & 0xFF), static_cast<uint8_t>(operand >> 8));
    }
    SongBuilder& raw(uint8_t op, uint8_t b1, uint8_t b2) {
        bytes.push_back(op);
        bytes.push_back(b1);
        bytes.push_back(b2);
        return *this;
    }
    SongBuilder& note(uint8_t op, uint16_t duration) { return cmd(op, duration); }
    SongBuilder& rest(uint16_t duration) { return cmd(SONG_OP_REST, duration); }
    SongBuilder& stop() { return cmd(SONG_OP_STOP); }
    SongBuilder& done() { return cmd(SONG_OP_DONE); }
    // Starts a subroutine here: N return slots; returns its offset.
    uint16_t subroutine() {
        const uint16_t at = here();
        bytes.resize(bytes.size() + 2 * static_cast<size_t>(voices), 0);
        return at;
    }
    // Appends the byte after an end command and the 160 title bytes, each
    // line padded with spaces to 40 characters.
    SongBuilder& title(const char* l0, const char* l1 = "", const char* l2 = "", const char* l3 = "") {
        bytes.push_back(0);
        for (const char* line : {l0, l1, l2, l3}) {
            std::string s(line);
            s.resize(TITLE_COLUMNS, ' ');
            bytes.insert(bytes.end(), s.begin(), s.end());
        }
        return *this;
    }
    SongBuilder& pad_to(size_t size) {
        if (bytes.size() < size) bytes.resize(size, 0);
        return *this;
    }
};
