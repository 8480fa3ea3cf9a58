// SPDX-License-Identifier: MIT
// Recording fakes of the console player's platform layers: console cells,
// keyboard and audio sink. Linked in place of con_term_*.cpp, con_key_*.cpp
// and con_portaudio.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/con_audio.h"
#include "engine/engine.h"

constexpr int FAKE_ROWS = 30;
constexpr int FAKE_COLUMNS = 100;  // the display's 80 and the labels beside them

struct FakeCell {
    uint8_t ch;    // character last written (0 until written)
    int attr;      // attribute last set, -1 until set
};

// One fill or write call: kind 'c' (fill_char), 'a' (fill_attr) or 'w'
// (write, value: the sum of its bytes).
struct FakeCall {
    int kind, column, row, count, value;
    bool operator==(const FakeCall& o) const {
        return kind == o.kind && column == o.column && row == o.row && count == o.count && value == o.value;
    }
};

struct FakeConsole {
    int attach;                   // what con_term_open returns: 0 none, 1 height unknown, else the height
    int columns;                  // what con_term_columns returns once open (80 after fake_reset)
    int opened, closed, flushes;  // calls seen
    int close_row;                // the row con_term_close got
    int calls;                    // fill and write calls
    std::vector<FakeCall> log;    // those calls, in order
    FakeCell cells[FAKE_ROWS][FAKE_COLUMNS];
    std::deque<int> keys;         // what con_key_poll / con_key_wait report, front first
    int polls, waits;             // con_key_poll and con_key_wait calls
    int key_opens, key_closes;    // con_key_open and con_key_close calls
    int audio_opens_at_key_open;  // g_fake_audio.opens when con_key_open was last called, else -1
    int audio_closes_at_key_close;  // g_fake_audio.closes when con_key_close was last called, else -1
    int wait_ms;                  // total timeout asked of con_key_wait
    std::vector<int> keys_at_frame;  // frames the sink had received at each poll
    void (*on_poll)();            // called by each con_key_poll before it takes a key; null: nothing
    int resize_to;                // what the next con_term_size_changed reports (then 0): 0 no change, else the height
    int clears;                   // con_term_clear calls
};

struct FakeAudio {
    int fail;                     // con_audio_open fails when set
    int opens, closes, pauses, resumes, flushes, finishes;
    int underruns;                 // what con_audio_open leaves in ConAudio.underruns
    uint64_t queued;              // frames con_audio_heard_frames counts as not heard yet
    uint64_t heard_per_wait;      // frames each con_key_wait takes off queued (the sound playing meanwhile)
    int writes_while_paused;
    std::vector<ConFrame> frames;
    std::vector<int> writes;      // frame count of each write
};

extern FakeConsole g_fake_console;
extern FakeAudio g_fake_audio;

// Both fakes back to their empty state; con_term_open will return attach.
void fake_reset(int attach);
