// SPDX-License-Identifier: MIT
// The reachable-command walk: which bytes of a song file the player reads as
// what, found by following the voices' streams as the interpreter would
// (CALL into subroutines, a stream ending at DONE, STOP or RETURN), and the
// title walk's end command. The disassembler's listing and the command
// counts of `info` are built on it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tool_flow {

enum Kind : uint8_t { K_NONE, K_COUNT, K_TABLE, K_CMD, K_BODY, K_SLOTS, K_PAD, K_TITLE };

// What the player reads a byte as.
struct Flow {
    std::vector<uint8_t> kind;                // per byte of the file
    std::vector<int32_t> owner;               // K_CMD: voice, or 65536 + subroutine offset; K_SLOTS: that offset;
                                              // K_TABLE: voice; K_TITLE: line
    std::multimap<uint32_t, std::string> notes;  // remarks, by the offset they concern
    int voices = 0;                           // 0 when the header is unusable
    std::set<uint32_t> subs;                  // subroutine offsets the streams CALL
    int64_t walk_only_done = -1;              // an end command only the title walk reads, or -1
};

// Flow::owner of a subroutine's commands: SUB_OWNER + the subroutine's offset.
constexpr int32_t SUB_OWNER = 65536;

// The little-endian word at p; bytes past the end of the file read 0.
inline uint16_t word(const std::vector<uint8_t>& f, uint32_t p) {
    const unsigned lo = p < f.size() ? f[p] : 0;
    const unsigned hi = p + 1 < f.size() ? f[p + 1] : 0;
    return static_cast<uint16_t>(lo | hi << 8);
}

// "0x1234".
std::string hex4(unsigned v);

// Every byte of the file classified, with remarks for the listing.
Flow flow(const std::vector<uint8_t>& f);

}  // namespace tool_flow
