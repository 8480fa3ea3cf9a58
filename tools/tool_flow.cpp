// SPDX-License-Identifier: MIT
// The reachable-command walk (tool_flow.h) and the command counts of `info`.
#include "tools/tool_flow.h"

#include <cstdio>
#include <deque>

#include "format/song_format.h"
#include "tools/tool.h"

namespace tool_flow {

// Only the low 16 bits are shown, so an offset of 0x10000 prints as 0x0000.
std::string hex4(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}
namespace {

// Lists one stream in three-byte steps until it ends or meets bytes already classified. A CALL
// target is only queued in calls; the stream itself goes on behind the CALL.
void walk(const std::vector<uint8_t>& f, Flow& fl, uint32_t pc, int32_t owner, std::deque<uint32_t>& calls,
          uint32_t from) {
    const uint32_t size = static_cast<uint32_t>(f.size());
    uint32_t last = from;  // offset of the line that led here, for remarks
    for (;;) {
        if (pc >= size) {
            fl.notes.emplace(last, "the stream runs on to " + hex4(pc) +
                                       ", past the end of the file, where every byte reads as 0");
            return;
        }
        // Must come before the clash test, which would take the K_CMD mark here for a conflict.
        // The first stream to arrive stays the owner.
        if (fl.kind[pc] == K_CMD) return;  // joins a stream already listed
        bool clash = false;
        for (uint32_t k = pc; k < pc + 3 && k < size; ++k) clash |= fl.kind[k] != K_NONE;
        if (clash) {
            fl.notes.emplace(pc, "a stream also reaches " + hex4(pc) + " and reads a command there (from " +
                                     hex4(last) + ")");
            return;
        }
        fl.kind[pc] = K_CMD;
        fl.owner[pc] = owner;
        for (uint32_t k = pc + 1; k < pc + 3 && k < size; ++k) fl.kind[k] = K_BODY;
        const uint8_t op = f[pc];
        if (op == SONG_OP_CALL) calls.push_back(word(f, pc + 1));
        if (op == SONG_OP_DONE || op == SONG_OP_STOP || op == SONG_OP_RETURN) return;
        last = pc;
        pc += 3;
        // All three bytes must lie within 16-bit offsets: a command at 0xFFFD still fits, one at
        // 0xFFFE does not.
        if (pc + 2 > 0xFFFF) {
            fl.notes.emplace(last, "the next command would lie beyond offset 0xFFFF");
            return;
        }
    }
}

}  // namespace

// The passes run in order of precedence: table, voices, subroutines, title. A later pass leaves
// the kinds set by earlier ones as they are.
Flow flow(const std::vector<uint8_t>& f) {
    Flow fl;
    const uint32_t size = static_cast<uint32_t>(f.size());
    fl.kind.assign(size, K_NONE);
    fl.owner.assign(size, 0);
    if (size == 0) return fl;
    fl.kind[0] = K_COUNT;
    const int n = f[0];
    // The table is not checked yet, so the bound keeps the marks inside a short file: with 4
    // bytes, voice 1 marks byte 3 and has no second byte.
    for (int v = 0; v < n && 2u + 2 * v <= size; ++v) {
        fl.kind[1 + 2 * v] = K_TABLE;
        fl.owner[1 + 2 * v] = v;
        if (2u + 2 * v < size) fl.kind[2 + 2 * v] = K_BODY;
    }
    // The table marks stay, but voices remains 0 and no stream is followed.
    if (song_check_table(f.data(), size) != SongTable::Ok) return fl;
    fl.voices = n;
    std::deque<uint32_t> calls;
    for (int v = 0; v < n; ++v) walk(f, fl, word(f, 1 + 2 * v), v, calls, 1 + 2 * v);
    std::set<uint32_t> seen;
    // Walking a subroutine can queue more calls; the seen set makes recursive and repeated calls
    // end.
    while (!calls.empty()) {
        const uint32_t t = calls.front();
        calls.pop_front();
        if (!seen.insert(t).second) continue;
        fl.subs.insert(t);
        // A subroutine starts with two bytes per voice, then its commands: with 3 voices and t =
        // 0x100, slots fill 0x100 to 0x105 and code starts at 0x106.
        for (uint32_t k = t; k < t + 2u * n && k < size; ++k)
            if (fl.kind[k] == K_NONE) {
                fl.kind[k] = K_SLOTS;
                fl.owner[k] = static_cast<int32_t>(t);
            }
        walk(f, fl, t + 2u * n, SUB_OWNER + static_cast<int32_t>(t), calls, t);
    }
    const uint32_t p = song_title_end_command(f.data(), size, word(f, 1 + 2 * (n - 1)));
    if (p >= size) {
        fl.notes.emplace(2 * n - 1, "no end command on a three-byte step of the last voice: the title lies "
                                    "beyond the end of the file and shows as '@'");
        return fl;
    }
    if (fl.kind[p] == K_NONE) {
        // An end command only the title walk reads (the last voice rests on a STOP before it).
        fl.kind[p] = K_CMD;
        fl.owner[p] = n - 1;
        fl.walk_only_done = p;
        for (uint32_t k = p + 1; k < p + 3 && k < size; ++k)
            if (fl.kind[k] == K_NONE) fl.kind[k] = K_BODY;
    }
    fl.notes.emplace(p, "the title walk stops at this end command");
    // The end command takes p to p + 2 and the title starts at p + 4, which leaves this one byte
    // between them.
    if (p + 3 < size && fl.kind[p + 3] == K_NONE) fl.kind[p + 3] = K_PAD;
    for (uint32_t k = 0; k < 160 && p + 4 + k < size; ++k) {
        const uint32_t o = p + 4 + k;
        if (fl.kind[o] == K_NONE) {
            fl.kind[o] = K_TITLE;
            fl.owner[o] = static_cast<int32_t>(k / 40);
        } else if (k % 40 == 0 || fl.kind[o - 1] == K_TITLE) {
            // Noted only at a line's start or just after a title byte, so a run of shared bytes
            // gives one remark per line.
            fl.notes.emplace(o, "title line " + std::to_string(k / 40 + 1) + " also reads from here");
        }
    }
    if (p + 164 > size) fl.notes.emplace(p, "the title runs past the end of the file; missing bytes show as '@'");
    return fl;
}

}  // namespace tool_flow

// A command counts once, however many voices or calls reach it.
void tool_count_commands(const std::vector<uint8_t>& file, uint32_t counts[256]) {
    for (int i = 0; i < 256; ++i) counts[i] = 0;
    const tool_flow::Flow fl = tool_flow::flow(file);
    for (size_t o = 0; o < file.size(); ++o)
        if (fl.kind[o] == tool_flow::K_CMD && static_cast<int64_t>(o) != fl.walk_only_done) ++counts[file[o]];
}
