// Loop and silence finding during a run.
//
// Each tick boundary costs one hash of the state (a few dozen words: the
// image enters through its incremental hash) and one probe of a table of the
// boundaries seen. A probe that meets the same hash is checked exactly, so a
// collision never reports a false loop: the engine is run again from the
// nearest snapshot before the earlier boundary and compared in full, image
// included. The snapshots are thinned as they fill (every other one kept, the
// distance doubled), so a check runs at most an eighth of the ticks seen (or
// LOOP_FIRST_SNAPSHOT_TICKS) and their memory stays fixed; the table grows
// with the ticks, 24 bytes a tick at most.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.h"

inline namespace VMUS_ENGINE_NAMESPACE {

namespace {

constexpr uint32_t LOOP_NO_TICK = UINT32_MAX;
constexpr uint32_t LOOP_FIRST_CAPACITY = 1024;
constexpr int32_t LOOP_SILENT_LEVEL = 4096;  // the lowest level of volume 1
constexpr uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15u;

// A duration below both 0 and the gap is one value: the count-down keeps it
// there, the gap test never fires and the fetch loop runs for every one.
int32_t state_duration(const Voice& v) {
    return v.duration < 0 && v.duration < v.gap ? INT32_MIN : v.duration;
}

uint64_t pair(int32_t lo, int32_t hi) {
    return static_cast<uint32_t>(lo) | static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32;
}

uint64_t step(uint64_t h, uint64_t w) {
    h = (h ^ w) * HASH_MULTIPLIER;
    return h ^ (h >> 32);
}

int voices_of(const Engine& e) { return e.voice_count <= SEQ_VOICES ? e.voice_count : SEQ_VOICES; }

bool voice_equal(const Voice& a, uint16_t pc_a, const Voice& b, uint16_t pc_b) {
    return pc_a == pc_b && a.chip == b.chip && a.channel == b.channel && a.transpose == b.transpose &&
           a.note_mask == b.note_mask && a.mixer == b.mixer && a.env_state == b.env_state && a.note == b.note &&
           a.volume == b.volume && a.level == b.level && a.attack_rate == b.attack_rate &&
           state_duration(a) == state_duration(b) && a.gap == b.gap && a.peak_level == b.peak_level &&
           a.decay_rate == b.decay_rate && a.sustain_level == b.sustain_level &&
           a.release_rate == b.release_rate && a.stalled == b.stalled;
}

// The table: linear probing on the hash's low bits.
bool grow(LoopFinder& f) {
    const uint32_t capacity = f.capacity ? 2 * f.capacity : LOOP_FIRST_CAPACITY;
    uint64_t* keys = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t) * capacity));
    uint32_t* ticks = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * capacity));
    if (!keys || !ticks) {
        std::free(keys);
        std::free(ticks);
        return false;
    }
    for (uint32_t i = 0; i < capacity; ++i) ticks[i] = LOOP_NO_TICK;
    for (uint32_t i = 0; i < f.capacity; ++i) {
        if (f.key_ticks[i] == LOOP_NO_TICK) continue;
        uint32_t j = static_cast<uint32_t>(f.keys[i]) & (capacity - 1);
        while (ticks[j] != LOOP_NO_TICK) j = (j + 1) & (capacity - 1);
        keys[j] = f.keys[i];
        ticks[j] = f.key_ticks[i];
    }
    std::free(f.keys);
    std::free(f.key_ticks);
    f.keys = keys;
    f.key_ticks = ticks;
    f.capacity = capacity;
    return true;
}

// The engine's state before tick `tick` (< f.ticks), rebuilt in f.scratch
// from the nearest snapshot; null when out of memory.
const Engine* state_before(LoopFinder& f, uint32_t tick) {
    if (!f.scratch) {
        f.scratch = static_cast<Engine*>(std::malloc(sizeof(Engine)));
        if (!f.scratch) return nullptr;
    }
    const uint32_t k = tick / f.snapshot_every;
    std::memcpy(static_cast<void*>(f.scratch), f.snapshots[k], sizeof(Engine));
    for (uint32_t t = k * f.snapshot_every; t < tick; ++t) seq_tick(*f.scratch, 0, nullptr);
    return f.scratch;
}

// A copy that runs ticks on its own: no hooks, no trace, no yield.
bool take_snapshot(LoopFinder& f, const Engine& e) {
    if (f.snapshot_count == LOOP_SNAPSHOTS) {
        for (int i = 1; i < LOOP_SNAPSHOTS; i += 2) std::free(f.snapshots[i]);
        for (int i = 0; i < LOOP_SNAPSHOTS / 2; ++i) f.snapshots[i] = f.snapshots[2 * i];
        for (int i = LOOP_SNAPSHOTS / 2; i < LOOP_SNAPSHOTS; ++i) f.snapshots[i] = nullptr;
        f.snapshot_count = LOOP_SNAPSHOTS / 2;
        f.snapshot_every *= 2;
        if (f.ticks % f.snapshot_every != 0) return true;
    }
    Engine* copy = static_cast<Engine*>(std::malloc(sizeof(Engine)));
    if (!copy) return false;
    std::memcpy(static_cast<void*>(copy), &e, sizeof(Engine));
    copy->seq_note_hook = nullptr;
    copy->seq_level_hook = nullptr;
    copy->seq_trace_hook = nullptr;
    copy->hook_ctx = copy->trace_ctx = nullptr;
    copy->trace_file = nullptr;
    copy->dry_run_yield = nullptr;
    f.snapshots[f.snapshot_count++] = copy;
    return true;
}

void give_up(LoopFinder& f) {
    f.out_of_memory = 1;
    f.finished = 1;
    loop_find_free(f);
}

// Looks the state before tick f.ticks up and enters it; finishes f on a loop.
void look_up(LoopFinder& f, const Engine& e) {
    if (2 * (f.used + 1) > f.capacity && !grow(f)) return give_up(f);
    const uint64_t h = loop_state_hash(e);
    const uint32_t mask = f.capacity - 1;
    uint32_t j = static_cast<uint32_t>(h) & mask;
    for (; f.key_ticks[j] != LOOP_NO_TICK; j = (j + 1) & mask) {
        if (f.keys[j] != h) continue;
        const Engine* before = state_before(f, f.key_ticks[j]);
        if (!before) return give_up(f);
        if (loop_state_equal(*before, e)) {
            f.loop_start = f.key_ticks[j];
            f.loop_ticks = static_cast<int64_t>(f.ticks) - f.key_ticks[j];
            f.finished = 1;
            loop_find_free(f);
            return;
        }
        // A collision: the state is entered beside the other one.
    }
    f.keys[j] = h;
    f.key_ticks[j] = f.ticks;
    ++f.used;
    if (f.ticks % f.snapshot_every == 0 && f.ticks / f.snapshot_every == static_cast<uint32_t>(f.snapshot_count) &&
        !take_snapshot(f, e))
        give_up(f);
}

}  // namespace

uint64_t loop_state_hash(const Engine& e) {
    // Four chains, so that the multiplies overlap.
    uint64_t h0 = 0x243F6A8885A308D3u ^ e.image_hash, h1 = 0x13198A2E03707344u, h2 = 0xA4093822299F31D0u,
             h3 = 0x082EFA98EC4E6C89u ^ (uint64_t{e.tempo} | uint64_t{e.voice_count} << 16 |
                                         static_cast<uint64_t>(e.note_started != 0) << 24);
    const int n = voices_of(e);
    for (int i = 0; i < n; ++i) {
        const Voice& v = e.voices[i];
        h0 = step(h0, uint64_t{v.chip} | uint64_t{v.channel} << 8 | uint64_t{v.transpose} << 16 |
                          uint64_t{v.note_mask} << 24 | uint64_t{v.mixer} << 32 | uint64_t{v.env_state} << 40 |
                          uint64_t{v.note} << 48 | uint64_t{v.volume} << 56);
        h1 = step(h1, pair(v.level, v.attack_rate));
        h2 = step(h2, pair(state_duration(v), v.gap));
        h3 = step(h3, pair(v.peak_level, v.decay_rate));
        h0 = step(h0, pair(v.sustain_level, v.release_rate));
        h1 = step(h1, uint64_t{e.voice_pc[i]} | uint64_t{v.stalled} << 16);
    }
    for (int k = 0; k < MIX_CHIPS; ++k) {
        uint64_t lo, hi;
        std::memcpy(&lo, e.chips[k].regs, 8);
        std::memcpy(&hi, e.chips[k].regs + 8, 8);
        h2 = step(h2, lo);
        h3 = step(h3, hi);
    }
    return step(step(step(h0, h1), h2), h3);
}

bool loop_state_equal(const Engine& a, const Engine& b) {
    if (a.voice_count != b.voice_count || a.tempo != b.tempo || (a.note_started != 0) != (b.note_started != 0))
        return false;
    for (int i = 0; i < voices_of(a); ++i)
        if (!voice_equal(a.voices[i], a.voice_pc[i], b.voices[i], b.voice_pc[i])) return false;
    for (int k = 0; k < MIX_CHIPS; ++k)
        if (std::memcmp(a.chips[k].regs, b.chips[k].regs, PSG_REGISTERS) != 0) return false;
    return std::memcmp(a.image.bytes, b.image.bytes, SONG_IMAGE_SIZE) == 0;
}

bool loop_silent(const Engine& e) {
    for (int i = 0; i < voices_of(e); ++i) {
        const Voice& v = e.voices[i];
        const bool on_stop = song_peek(e, e.voice_pc[i]) == SONG_OP_STOP && v.duration < 0;
        if (!on_stop && !v.stalled) return false;
        if (v.channel == 3) continue;  // writes no amplitude
        if (v.volume != 0) return false;
        const bool falls = v.env_state >= ENV_RELEASE ||
                           ((v.env_state == ENV_DECAY || v.env_state == ENV_SUSTAIN) &&
                            v.sustain_level < LOOP_SILENT_LEVEL);
        if (!falls) return false;
    }
    for (const PsgChip& chip : e.chips)
        for (int c = 0; c < PSG_CHANNELS; ++c)
            if (chip.regs[8 + c] != 0) return false;
    return true;
}

void loop_find_start(LoopFinder& f, const Engine& e) {
    f = LoopFinder{};
    f.silent_tick = f.loop_start = f.loop_ticks = -1;
    f.snapshot_every = LOOP_FIRST_SNAPSHOT_TICKS;
    look_up(f, e);
}

int loop_find_tick(LoopFinder& f, const Engine& e, int going) {
    if (f.finished) return 1;
    ++f.ticks;
    if (!going) {
        f.finished = 1;
        loop_find_free(f);
    } else if (loop_silent(e)) {
        f.silent_tick = static_cast<int64_t>(f.ticks) - 1;
        f.finished = 1;
        loop_find_free(f);
    } else {
        look_up(f, e);
    }
    return f.finished;
}

void loop_find_free(LoopFinder& f) {
    std::free(f.keys);
    std::free(f.key_ticks);
    f.keys = nullptr;
    f.key_ticks = nullptr;
    f.capacity = f.used = 0;
    for (Engine*& s : f.snapshots) {
        std::free(s);
        s = nullptr;
    }
    f.snapshot_count = 0;
    std::free(f.scratch);
    f.scratch = nullptr;
}

namespace {
struct FindRun {
    LoopFinder* f;
    int stop_when_found;
};
int visit_tick(void* ctx, Engine& e, int going, const SongRun&) {
    FindRun& r = *static_cast<FindRun*>(ctx);
    return loop_find_tick(*r.f, e, going) && r.stop_when_found ? 0 : 1;
}
}  // namespace

int loop_find_run(Engine& e, SongRun& run, LoopFinder& f, int stop_when_found) {
    loop_find_start(f, e);
    FindRun r{&f, stop_when_found};
    if (f.finished && stop_when_found) {
        run = SongRun{};
    } else {
        song_run_bounded(e, 0, run, visit_tick, &r);
    }
    loop_find_free(f);
    return run.ended;
}

}  // namespace VMUS_ENGINE_NAMESPACE
