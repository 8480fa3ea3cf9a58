// SPDX-License-Identifier: MIT
// The table of hostile song files and the behaviour chosen for each, shared
// by the engine's tests (both builds) and the plug-in's.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/test_util.h"

// Refusal texts of the engine, as the front ends show them.
inline const char* const TOO_LARGE = "file is larger than 65535 bytes";
inline const char* const EMPTY = "file is empty";
inline const char* const NO_VOICES = "song has no voices";
inline const char* const TOO_MANY = "song has more than 12 voices";
inline const char* const CUT_SHORT = "voice table is cut short";

struct HostileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;     // the refusal, or null for a playable song
    int ends;              // 1: a voice reaches its end command; 0: a bound stops the run
    uint32_t ticks;        // ticks of the run, the last one included; 262144 is the tick bound
    int length_ms;         // the plug-in's dry-run length
    const char* title0;    // first title line after the load, or null when not checked
};

inline std::vector<uint8_t> bytes_of(const SongBuilder& s) { return s.bytes; }

// A file of `size` bytes, zero but for `head` at offset 0 and `tail` ending at
// offset `tail_end` (exclusive).
inline std::vector<uint8_t> image(size_t size, std::vector<uint8_t> head, size_t tail_end = 0,
                           std::vector<uint8_t> tail = {}) {
    std::vector<uint8_t> b(size, 0);
    std::copy(head.begin(), head.end(), b.begin());
    std::copy(tail.begin(), tail.end(), b.begin() + static_cast<long>(tail_end - tail.size()));
    return b;
}

// Every voice rests on STOP after setting the tempo (operand 2 * tempo).
inline std::vector<uint8_t> resting(int voices, uint16_t tempo) {
    SongBuilder s(voices);
    s.voice(0).cmd(SONG_OP_TEMPO, static_cast<uint16_t>(2 * tempo)).stop();
    for (int v = 1; v < voices; ++v) s.voice(v).stop();
    return s.bytes;
}

// Twelve voices in one loop of 256 commands per tick: 254 NOTEs of duration 0,
// a NOTE of duration 1, and a CALL back to the first NOTE, which the next tick
// fetches first. The first tick fetches 255 per voice, every later one 256.
inline std::vector<uint8_t> fetch_heavy() {
    SongBuilder s(SEQ_VOICES);
    const uint16_t loop = s.subroutine();
    for (int v = 0; v < SEQ_VOICES; ++v) s.voice(v);
    for (int i = 0; i < SEQ_FETCH_LIMIT - 2; ++i) s.note(60, 0);
    s.note(60, 1).cmd(SONG_OP_CALL, loop);
    return s.bytes;
}

// The most work a load can be made to do: tempo 0 (no song time) and eight
// voices looping on a NOTE of one tick and a CALL back to it, 16 fetches per
// tick, so that the tick and the fetch bound are reached together. Voice 0
// sets the tempo first.
inline std::vector<uint8_t> worst_dry_run() {
    SongBuilder s(8);
    const uint16_t loop = s.subroutine();
    for (int v = 1; v < 8; ++v) s.voice(v);
    s.note(60, 1).cmd(SONG_OP_CALL, loop);
    s.voice(0).cmd(SONG_OP_TEMPO, 0).cmd(SONG_OP_CALL, loop);
    return s.bytes;
}

inline std::vector<HostileCase> hostile_cases() {
    std::vector<HostileCase> c;
    static const std::string at(TITLE_COLUMNS, '@');
    // Refused.
    c.push_back({"empty file", {}, EMPTY, 0, 0, 0, nullptr});
    c.push_back({"one byte", {1}, CUT_SHORT, 0, 0, 0, nullptr});
    c.push_back({"voice count 0", {0, 3, 0, 255}, NO_VOICES, 0, 0, 0, nullptr});
    c.push_back({"voice count 13", image(400, {13}), TOO_MANY, 0, 0, 0, nullptr});
    c.push_back({"voice count 255", image(600, {255}), TOO_MANY, 0, 0, 0, nullptr});
    c.push_back({"voice table cut short", {12, 25, 0, 28, 0}, CUT_SHORT, 0, 0, 0, nullptr});
    c.push_back({"65536 bytes", image(65536, {1, 3, 0, SONG_OP_DONE}), TOO_LARGE, 0, 0, 0, nullptr});
    c.push_back({"four megabytes", image(4 << 20, {1, 3, 0, SONG_OP_DONE}), TOO_LARGE, 0, 0, 0, nullptr});

    // The largest file: voice 0 near its end, the title's first 34 bytes in
    // the image, the rest beyond it ('@').
    {
        std::vector<uint8_t> b = image(65535, {1, 0xD6, 0xFF});  // voice 0 at 65494
        b[65494] = SONG_OP_REST;
        b[65495] = 3;
        b[65497] = SONG_OP_DONE;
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
    c.push_back({"command straddling the image end", image(65535, {1, 0xFE, 0xFF, 0, SONG_OP_DONE}, 65535, {SONG_OP_REST}),
                 nullptr, 1, 257, 0, nullptr});
    // CALL 65534: the return slot's high byte (65535) is dropped and the
    // commands start at 65536, that is 0: NOTE 1 for 3 ticks (the voice
    // table's bytes), then the CALL again, for ever.
    c.push_back({"CALL to the image end", {1, 3, 0, SONG_OP_CALL, 0xFE, 0xFF}, nullptr, 0, 262144, 527000,
                 nullptr});
    // RETURN through the slot at 65534: low byte 9 from the file, high byte
    // from 65535, which reads 0; at 9 a REST of 5 ticks, then the end command.
    {
        std::vector<uint8_t> b = image(65535, {1, 3, 0, SONG_OP_RETURN, 0xFE, 0xFF, 0, 0, 0, SONG_OP_REST, 5, 0, SONG_OP_DONE},
                                       65535, {9});
        c.push_back({"RETURN from the image end", b, nullptr, 1, 6, 0, nullptr});
    }
    // A CALL whose target is the CALL itself: 256 CALLs in the first tick,
    // then voice 0 stalls; voice 1 ends the song after 40 ticks.
    {
        SongBuilder s(2);
        const uint16_t loop = s.subroutine();
        s.voice(0).cmd(SONG_OP_CALL, loop);
        s.voice(1).rest(40).done();
        c.push_back({"CALL loop that never reaches a note", bytes_of(s), nullptr, 1, 41, 0, nullptr});
    }
    {
        SongBuilder s(1);
        const uint16_t loop = s.subroutine();
        s.voice(0).cmd(SONG_OP_CALL, loop);
        c.push_back({"CALL loop alone", bytes_of(s), nullptr, 0, 262144, 527000, nullptr});
    }
    // Zero bytes from offset 100: NOTE 0 of duration 0 for ever; voice 0
    // stalls, voice 1 ends the song after 40 ticks.
    c.push_back({"run of zero bytes", image(3000, {2, 100, 0, 5, 0, SONG_OP_REST, 40, 0, SONG_OP_DONE}), nullptr, 1, 41, 0,
                 nullptr});
    // The last voice ends inside a subroutine: no end command on its three-
    // byte steps, so the title walk runs to the image end and every title
    // byte lies beyond it.
    {
        SongBuilder s(1);
        s.voice(0).rest(10);
        const uint16_t sub = static_cast<uint16_t>(s.here() + 3);  // slots at 9, 10; its command at 11
        s.cmd(SONG_OP_CALL, sub);
        s.subroutine();
        s.bytes.push_back(SONG_OP_DONE);
        c.push_back({"last voice without an end command on its steps", bytes_of(s), nullptr, 1, 11, 0, at.c_str()});
    }
    // Songs that never end: a bound stops the run.
    c.push_back({"every voice on STOP", resting(12, DEFAULT_TEMPO), nullptr, 0, 262144, 527000,
                 nullptr});
    c.push_back({"tempo 0", resting(3, 0), nullptr, 0, 262144, 0, nullptr});
    // A subroutine that plays a note of one tick and calls itself: a return
    // slot rewritten on every tick and never read.
    {
        SongBuilder s(1);
        const uint16_t sub = s.subroutine();
        s.voice(0).note(50, 1).cmd(SONG_OP_CALL, sub);
        c.push_back({"endless CALL chain", bytes_of(s), nullptr, 0, 262144, 527000, nullptr});
    }
    // Ticks of 32767 units: one hour after 111784 ticks (111783.3 exactly).
    c.push_back({"slowest tempo", resting(1, 32767), nullptr, 0, 111784, 3600000, nullptr});
    // 12 * 255 + 1365 * 3072 fetches after 1366 ticks pass 2^22.
    c.push_back({"256 fetches per voice and tick", fetch_heavy(), nullptr, 0, 1366, 2000, nullptr});
    c.push_back({"the worst dry run", worst_dry_run(), nullptr, 0, 262144, 0, nullptr});
    return c;
}
