// SPDX-License-Identifier: MIT
// Recording fakes of the console cells, keyboard and audio sink.
#include "tests/con_fakes.h"

#include <cstring>

#include "console/con_audio.h"
#include "console/con_key.h"
#include "console/con_term.h"

// Functions that take the place of the console, keyboard and sound output: they touch no device
// and write what they are asked to do into two globals, which a test reads back. A test calls
// fake_reset first and sets its inputs (keys, resize_to, queued, fail) afterwards, because the
// reset clears those too. The two globals meet in the keyboard calls: opening and closing note the
// audio counts of that moment, a poll notes the frames written so far, and a wait lets queued
// sound play.
FakeConsole g_fake_console;
FakeAudio g_fake_audio;

void fake_reset(int attach) {
    FakeConsole& c = g_fake_console;
    c.attach = attach;
    c.columns = 80;
    c.opened = c.closed = c.flushes = c.calls = c.polls = c.waits = c.wait_ms = 0;
    c.close_row = -1;
    c.key_opens = c.key_closes = 0;
    c.audio_opens_at_key_open = c.audio_closes_at_key_close = -1;
    // Character 0 and attribute -1 mark a cell as untouched, which a drawn blank (' ') or a set
    // attribute 0 could not do.
    for (auto& row : c.cells)
        for (FakeCell& cell : row) cell = {0, -1};
    c.log.clear();
    c.keys.clear();
    c.keys_at_frame.clear();
    c.on_poll = nullptr;
    c.resize_to = c.clears = 0;
    FakeAudio& a = g_fake_audio;
    a.fail = 0;
    a.opens = a.closes = a.pauses = a.resumes = a.flushes = a.finishes = a.writes_while_paused = a.underruns = 0;
    a.queued = a.heard_per_wait = 0;
    a.frames.clear();
    a.writes.clear();
}

static bool inside(int column, int row) { return column >= 0 && column < FAKE_COLUMNS && row >= 0 && row < FAKE_ROWS; }

int con_term_open(int) {
    ++g_fake_console.opened;
    return g_fake_console.attach;
}
int con_term_columns() { return g_fake_console.attach ? g_fake_console.columns : 0; }
void con_term_fill_char(int column, int row, int count, uint8_t ch) {
    ++g_fake_console.calls;
    g_fake_console.log.push_back({'c', column, row, count, ch});
    // Cells off the grid are left out, yet the call is already counted and logged with its full
    // count.
    for (int i = 0; i < count; ++i)
        if (inside(column + i, row)) g_fake_console.cells[row][column + i].ch = ch;
}
void con_term_fill_attr(int column, int row, int count, uint8_t attr) {
    ++g_fake_console.calls;
    g_fake_console.log.push_back({'a', column, row, count, attr});
    for (int i = 0; i < count; ++i)
        if (inside(column + i, row)) g_fake_console.cells[row][column + i].attr = attr;
}
void con_term_write(int column, int row, const char* text, int length) {
    ++g_fake_console.calls;
    int sum = 0;
    // Through uint8_t, so a character above 127 adds its byte value even where char is signed.
    for (int i = 0; i < length; ++i) sum += static_cast<uint8_t>(text[i]);
    g_fake_console.log.push_back({'w', column, row, length, sum});
    for (int i = 0; i < length; ++i)
        if (inside(column + i, row)) g_fake_console.cells[row][column + i].ch = static_cast<uint8_t>(text[i]);
}
void con_term_flush() { ++g_fake_console.flushes; }
void con_term_clear() {
    ++g_fake_console.clears;
    for (auto& row : g_fake_console.cells)
        for (FakeCell& cell : row) cell = {' ', -1};
}
int con_term_size_changed() {
    const int rows = g_fake_console.resize_to;
    // Reported once: the next call gives 0 again, so one resize causes one redraw.
    g_fake_console.resize_to = 0;
    return rows;
}
void con_term_close(int row) {
    ++g_fake_console.closed;
    g_fake_console.close_row = row;
}

void con_key_open() {
    ++g_fake_console.key_opens;
    g_fake_console.audio_opens_at_key_open = g_fake_audio.opens;
}
void con_key_close() {
    ++g_fake_console.key_closes;
    g_fake_console.audio_closes_at_key_close = g_fake_audio.closes;
}
static int next_key() {
    if (g_fake_console.keys.empty()) return CON_KEY_NONE;
    const int k = g_fake_console.keys.front();
    g_fake_console.keys.pop_front();
    return k;
}
int con_key_poll() {
    ++g_fake_console.polls;
    g_fake_console.keys_at_frame.push_back(static_cast<int>(g_fake_audio.frames.size()));
    // Runs before the key is taken, so a key that on_poll queues is returned by this same poll.
    if (g_fake_console.on_poll) g_fake_console.on_poll();
    return next_key();
}
int con_key_wait(int timeout_ms) {
    ++g_fake_console.waits;
    g_fake_console.wait_ms += timeout_ms;
    FakeAudio& a = g_fake_audio;
    // Takes off at most what is queued, since the counts are unsigned: 100 queued and 300 heard
    // per wait leaves 0, not a huge number.
    a.queued -= a.queued < a.heard_per_wait ? a.queued : a.heard_per_wait;
    return next_key();
}

int con_audio_open(ConAudio& a) {
    ++g_fake_audio.opens;
    a.latency_s = 0.0;
    a.underruns = g_fake_audio.underruns;
    // A failed open still counts in opens, and it has already set the latency and underruns.
    if (g_fake_audio.fail) {
        a.stream = nullptr;
        a.running = 0;
        std::strcpy(a.error, "no audio output device (fake)");
        return 1;
    }
    a.stream = &g_fake_audio;
    a.running = 1;
    return 0;
}
void con_audio_write(ConAudio& a, const ConFrame* frames, int count) {
    if (!a.running) ++g_fake_audio.writes_while_paused;
    g_fake_audio.writes.push_back(count);
    g_fake_audio.frames.insert(g_fake_audio.frames.end(), frames, frames + count);
}
void con_audio_flush(ConAudio&) { ++g_fake_audio.flushes; }
uint64_t con_audio_heard_frames(const ConAudio&, uint64_t frames_written) {
    // 1000 frames written with 300 queued gives 700 heard; with fewer written than queued it stays
    // at 0 instead of wrapping round.
    return frames_written > g_fake_audio.queued ? frames_written - g_fake_audio.queued : 0;
}
void con_audio_pause(ConAudio& a) {
    ++g_fake_audio.pauses;
    a.running = 0;
}
void con_audio_resume(ConAudio& a) {
    ++g_fake_audio.resumes;
    a.running = 1;
}
void con_audio_finish(ConAudio& a) {
    ++g_fake_audio.finishes;
    // A paused sink runs again here without counting as a resume.
    a.running = 1;
}
void con_audio_close(ConAudio& a) {
    ++g_fake_audio.closes;
    a.stream = nullptr;
    a.running = 0;
}
