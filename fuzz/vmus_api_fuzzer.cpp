// SPDX-License-Identifier: MIT
// The public C API on arbitrary bytes: open in the behaviour the first byte
// picks, the facts, then a sequence of renders of random sizes, seeks,
// position and voice queries that the next three bytes seed (renders and
// seeks also tick by tick, seeks also with events); the rest is the song.
// Every frame rendered after a seek is checked against an unbroken render of
// the same song by a second handle, events are checked for range and for
// silence during seeks without events.
//
// A broken contract aborts, so libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vmus/vmus.h"

namespace {

// Frames compared against the unbroken render: a few seconds, enough to reach
// seeks inside and across ticks, few enough for a few ms per input.
constexpr size_t FUZZ_REFERENCE_FRAMES = 60000;
constexpr size_t FUZZ_CALL_FRAMES_MAX = 3000;
// At 3000 frames each, 24 renders could reach frame 72000, past the 60000 of the reference; frames
// beyond it are not compared.
constexpr int FUZZ_OPERATIONS = 24;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken contract: %s\n", what);
        std::abort();
    }
}

// Shared between the fuzz entry and on_event through event_ctx. voices is filled in only after the
// open returns, so a note or volume event during the open would fail the range check against 0.
struct EventCheck {
    int seeking = 0;  // set around vmus_seek_frames: no event may arrive
    int voices = 0;
};

void on_event(void* ctx, const vmus_event* ev) {
    const EventCheck& c = *static_cast<const EventCheck*>(ctx);
    check(!c.seeking, "an event during a seek");
    check(ev->type == VMUS_EVENT_NOTE || ev->type == VMUS_EVENT_VOLUME || ev->type == VMUS_EVENT_TEMPO, "event type");
    if (ev->type == VMUS_EVENT_TEMPO) {
        check(ev->voice == -1, "a tempo event names no voice");
    } else {
        check(ev->voice >= 0 && ev->voice < c.voices, "event voice in range");
        check(ev->volume >= 0 && ev->volume <= 15, "event volume in range");
        check(ev->note >= 0 && ev->note <= 191, "event note in range");
    }
    if (ev->type == VMUS_EVENT_NOTE) check(ev->volume == 0, "a NOTE leaves the volume at 0");
    check(ev->frame >= 0, "event frame");
}

// Gets no context, so unlike on_event it cannot tell a seek from a render and checks ranges alone.
void on_trace(void*, int voice, unsigned, unsigned opcode, unsigned b1, unsigned b2) {
    check(voice >= 0 && voice < VMUS_MAX_VOICES && opcode < 256 && b1 < 256 && b2 < 256, "trace in range");
}

// A linear congruential step modulo 2^32. The low 8 bits, which repeat after short periods, are
// dropped, leaving results below 2^24. The state comes from the input alone, so a crashing input
// replays the same operations.
uint32_t next(uint32_t* s) {
    *s = *s * 1103515245u + 12345u;
    return *s >> 8;
}

// Must run before the first render or seek on the handle, because its last check expects frame 0.
void check_facts(vmus_song* song) {
    const int voices = vmus_voice_count(song);
    check(voices >= 1 && voices <= VMUS_MAX_VOICES, "voice count");
    for (int l = 0; l < VMUS_TITLE_LINES; ++l) {
        const char* bytes = vmus_title_bytes(song, l);
        check(bytes && std::strlen(bytes) == VMUS_TITLE_COLUMNS, "title line of 40 bytes");
        for (int c = 0; c < VMUS_TITLE_COLUMNS; ++c)
            check(bytes[c] >= 27 && bytes[c] <= 127, "title bytes decoded to 27..127");
        const char* utf8 = vmus_title_utf8(song, l);
        // Each glyph takes one to three bytes in UTF-8, so 40 columns make 40 to 120 bytes.
        check(utf8 && std::strlen(utf8) >= VMUS_TITLE_COLUMNS && std::strlen(utf8) <= 3 * VMUS_TITLE_COLUMNS,
              "title line as UTF-8");
    }
    check(vmus_title_bytes(song, VMUS_TITLE_LINES) == nullptr, "no fifth title line");
    const int64_t length = vmus_length_frames(song);
    check(length >= -1, "length");
    // A length of -1 must pass through unscaled. Otherwise the division truncates: 44099 frames at
    // 44100 a second give 999 ms.
    check(vmus_length_ms(song) == (length < 0 ? -1 : length * 1000 / VMUS_RATE_HZ), "length in ms");
    unsigned lo = 0, hi = 0;
    vmus_tempo_range(song, &lo, &hi);
    check(lo <= hi, "tempo range");
    check(vmus_position_frames(song) == 0, "a new handle stands at frame 0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    EventCheck events;
    vmus_options options;
    vmus_options_init(&options);
    options.behaviour = static_cast<vmus_behaviour>(data[0] % 3);
    options.on_event = on_event;
    options.event_ctx = &events;
    if (data[0] & 4) options.on_trace = on_trace;
    uint32_t seed = data[1] | data[2] << 8 | data[3] << 16;
    data += 4;
    size -= 4;

    vmus_song* song = nullptr;
    const vmus_result opened = vmus_open_memory(data, size, &options, &song);
    // The probe is the open's own check of the bytes.
    check(opened == VMUS_ERR_OUT_OF_MEMORY || vmus_probe(data, size) == opened, "the probe says what the open says");
    if (opened != VMUS_OK) {
        check(song == nullptr, "no handle on a refusal");
        check(std::strcmp(vmus_error_string(opened), "unknown error") != 0, "a refusal has its words");
        return 0;
    }
    events.voices = vmus_voice_count(song);
    check_facts(song);

    // The unbroken render by a second handle, without callbacks.
    vmus_options plain;
    vmus_options_init(&plain);
    plain.behaviour = options.behaviour;
    vmus_song* whole = nullptr;
    check(vmus_open_memory(data, size, &plain, &whole) == VMUS_OK, "the same bytes open twice");
    std::vector<int16_t> want(2 * FUZZ_REFERENCE_FRAMES);
    const size_t have = vmus_render(whole, want.data(), FUZZ_REFERENCE_FRAMES);
    const int64_t length = vmus_length_frames(song);
    if (length >= 0 && static_cast<uint64_t>(length) <= FUZZ_REFERENCE_FRAMES)
        check(have == static_cast<size_t>(length), "an ending song renders its length");
    if (have < FUZZ_REFERENCE_FRAMES) check(vmus_ended(whole) != VMUS_END_NOT_YET, "a short render has ended");
    vmus_close(whole);

    std::vector<int16_t> block(2 * FUZZ_CALL_FRAMES_MAX);
    for (int op = 0; op < FUZZ_OPERATIONS; ++op) {
        const uint32_t r = next(&seed);
        const int64_t at = vmus_position_frames(song);
        switch (r % 4) {
        case 0:
        case 1: {
            const size_t n = next(&seed) % (FUZZ_CALL_FRAMES_MAX + 1);
            const bool by_tick = (r & 8) != 0;
            int64_t first = 0, frames = 0;
            check(vmus_tick_span(song, &first, &frames) == VMUS_OK, "a tick span");
            check(first <= at && at <= first + frames && frames <= VMUS_TICK_FRAMES_MAX, "the position in its tick");
            const size_t got = by_tick ? vmus_render_tick(song, block.data(), n) : vmus_render(song, block.data(), n);
            check(got <= n, "no more frames than asked");
            if (by_tick) {
                check(vmus_tick_span(song, &first, &frames) == VMUS_OK, "a tick span");
                check(at + static_cast<int64_t>(got) <= first + frames, "at most the rest of one tick");
            } else if (got < n) {
                check(vmus_ended(song) != VMUS_END_NOT_YET, "fewer frames only at the end");
            }
            check(vmus_position_frames(song) == at + static_cast<int64_t>(got), "position follows the render");
            for (size_t i = 0; i < got && static_cast<size_t>(at) + i < have; ++i)
                check(std::memcmp(&block[2 * i], &want[2 * (static_cast<size_t>(at) + i)], 4) == 0,
                      "frames equal the unbroken render");
            break;
        }
        case 2: {
            const int64_t target = static_cast<int64_t>(next(&seed) % (have + 2000)) - 1000;
            const bool with_events = (r & 8) != 0;
            events.seeking = with_events ? 0 : 1;
            const int64_t before = vmus_position_frames(song);
            const vmus_result sought =
                with_events ? vmus_seek_frames_with_events(song, target) : vmus_seek_frames(song, target);
            events.seeking = 0;
            const int64_t pos = vmus_position_frames(song);
            // Refused only as the run limit bounds a seek: far forward on a handle that plays on.
            check(sought == VMUS_OK || (sought == VMUS_ERR_BAD_ARGUMENT && length < 0 && target > before &&
                                        options.behaviour != VMUS_BEHAVIOUR_RENDER),
                  "a seek succeeds");
            if (sought != VMUS_OK) {
                check(pos == before, "a refused seek keeps the position");
                break;
            }
            const int64_t clamped = target < 0 ? 0 : target;
            if (static_cast<size_t>(clamped) <= have && (length < 0 || clamped <= length))
                check(pos == clamped || (length >= 0 && pos == length), "a seek lands on its frame");
            check(pos >= 0, "position after a seek");
            break;
        }
        default: {
            vmus_voice_state v;
            vmus_voice_state_init(&v);
            const int index = static_cast<int>(next(&seed) % 14) - 1;
            const vmus_result q = vmus_voice(song, index, &v);
            check((q == VMUS_OK) == (index >= 0 && index < events.voices), "voice query range");
            if (q == VMUS_OK)
                check(v.volume >= 0 && v.volume <= 15 && v.chip >= 0 && v.chip <= 3 && v.channel >= 0 &&
                          v.channel <= 3 && v.pitch >= 0 && v.pitch <= 255,
                      "voice state in range");
        }
        }
    }
    vmus_close(song);
    return 0;
}
