// SPDX-License-Identifier: MIT
// Loop and silence finding during a run.
//
// Each tick boundary costs one hash of the state (one folded multiply a voice,
// of its settings' hash, kept from tick to tick for the voices that executed no
// command, and the fields that move without one; one per two words of the
// registers; the image enters through its incremental hash), a test of two bits
// of a filter that stays in cache, and an entry in a table of the boundaries
// seen. Only a filter hit probes the table; the table's entries wait a few
// boundaries with their slot prefetched before they go in, so the table (8
// bytes a slot, at most three quarters full) costs no cache miss on the run's
// path. A probe that meets the same hash is checked exactly, so a collision
// never reports a false loop: the engine is run again from the nearest snapshot
// before the earlier boundary and compared in full, image included. The
// snapshots are thinned as they fill (every other one kept, the distance
// doubled), so a check runs at most an eighth of the ticks seen (or
// LOOP_FIRST_SNAPSHOT_TICKS) and their memory stays fixed.
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.h"

inline namespace VMUS_ENGINE_NAMESPACE {

namespace {

constexpr int LOOP_FIRST_BITS = 12;
constexpr uint64_t LOOP_TICK_MASK = (uint64_t{1} << LOOP_TICK_BITS) - 1;
constexpr int32_t LOOP_SILENT_LEVEL = 4096;  // the lowest level of volume 1

// A duration below both 0 and the gap is one value: the count-down keeps it
// there, the gap test never fires and the fetch loop runs for every one.
int32_t state_duration(const Voice& v) {
    return v.duration < 0 && v.duration < v.gap ? INT32_MIN : v.duration;
}

// The 128-bit product of a and b, its halves folded: every bit of each input
// reaches most bits of the result.
uint64_t fold_multiply(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
#else
    const uint64_t a_lo = a & 0xFFFFFFFFu, a_hi = a >> 32, b_lo = b & 0xFFFFFFFFu, b_hi = b >> 32;
    const uint64_t ll = a_lo * b_lo, lh = a_lo * b_hi, hl = a_hi * b_lo, hh = a_hi * b_hi;
    const uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const uint64_t lo = (ll & 0xFFFFFFFFu) | mid << 32;
    const uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    return lo ^ hi;
#endif
}

// Sums one folded product per pair of state words, each word XORed with a
// key of its place, so that the products are independent of one another.
// A voice's keys: four for its settings, two for its share.
constexpr int VOICE_KEYS = 6;
constexpr int HASH_PAIRS = 1 + VOICE_KEYS / 2 * SEQ_VOICES + MIX_CHIPS;
struct HashKeys {
    uint64_t k[2 * HASH_PAIRS];
};
constexpr HashKeys hash_keys() {
    HashKeys keys{};
    uint64_t x = 0x6A09E667F3BCC908u;
    for (uint64_t& k : keys.k) {
        // splitmix64: a fixed sequence of well-mixed 64-bit values.
        x += 0x9E3779B97F4A7C15u;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        k = z ^ (z >> 31);
    }
    return keys;
}
constexpr HashKeys HASH_KEYS = hash_keys();

struct StateHash {
    uint64_t sum = 0;
    const uint64_t* key = HASH_KEYS.k;
    void add(uint64_t a, uint64_t b) {
        sum += fold_multiply(a ^ key[0], b ^ key[1]);
        key += 2;
    }
    uint64_t value() const { return fold_multiply(sum ^ 0x1D8E4E27C47D124Fu, sum ^ 0x9E3779B97F4A7C15u); }
};

// 16 bits of a field that commands set from a 16-bit operand (so it holds
// 0..65535) or the envelope keeps there (level).
uint64_t u16(int32_t field) { return static_cast<uint16_t>(field); }

int voices_of(const Engine& e) { return e.voice_count <= SEQ_VOICES ? e.voice_count : SEQ_VOICES; }

bool voice_equal(const Voice& a, uint16_t pc_a, const Voice& b, uint16_t pc_b) {
    return pc_a == pc_b && a.chip == b.chip && a.channel == b.channel && a.transpose == b.transpose &&
           a.note_mask == b.note_mask && a.mixer == b.mixer && a.env_state == b.env_state && a.note == b.note &&
           a.volume == b.volume && a.level == b.level && a.attack_rate == b.attack_rate &&
           state_duration(a) == state_duration(b) && a.gap == b.gap && a.peak_level == b.peak_level &&
           a.decay_rate == b.decay_rate && a.sustain_level == b.sustain_level &&
           a.release_rate == b.release_rate && a.stalled == b.stalled;
}

// The filter's two bits of a hash (or of a table entry, which keeps the
// hash's bits from LOOP_TICK_BITS up), from bits below the table's: four
// filter bits per table slot, so at least eight per boundary.
uint32_t filter_bit(const LoopFinder& f, uint64_t h, int which) {
    return static_cast<uint32_t>(h >> (LOOP_TICK_BITS + 21 * which)) & (4 * f.capacity - 1);
}
bool filter_has(const LoopFinder& f, uint64_t h) {
    const uint32_t a = filter_bit(f, h, 0), b = filter_bit(f, h, 1);
    return (f.filter[a >> 6] >> (a & 63) & 1) && (f.filter[b >> 6] >> (b & 63) & 1);
}
void filter_add(LoopFinder& f, uint64_t h) {
    const uint32_t a = filter_bit(f, h, 0), b = filter_bit(f, h, 1);
    f.filter[a >> 6] |= uint64_t{1} << (a & 63);
    f.filter[b >> 6] |= uint64_t{1} << (b & 63);
}
static_assert(LOOP_TICK_BITS + 21 * 2 <= 64, "the filter's bits come from the hash");
static_assert(LOOP_TICK_BITS + 21 + (LOOP_TICK_BITS + 3) <= 64, "the largest filter's second bit comes from the hash");

// The table: linear probing from the slot of the entry's top bits.
uint32_t home(const LoopFinder& f, uint64_t entry) { return static_cast<uint32_t>(entry >> (64 - f.bits)); }

void put(LoopFinder& f, uint64_t entry) {
    const uint32_t mask = f.capacity - 1;
    uint32_t i = home(f, entry);
    while (f.slots[i] != 0) i = (i + 1) & mask;
    f.slots[i] = entry;
    ++f.used;
}

// Makes the table four times larger (fewer rehashes than doubling). An entry's
// home is its top bits, so the old slots, read in order, land in order in
// the new table: no random walk.
bool grow(LoopFinder& f) {
    const int bits = f.slots ? f.bits + 2 : LOOP_FIRST_BITS;
    uint64_t* slots = static_cast<uint64_t*>(std::calloc(size_t{1} << bits, sizeof(uint64_t)));
    uint64_t* filter = static_cast<uint64_t*>(std::calloc(size_t{1} << bits >> 4, sizeof(uint64_t)));
    if (!slots || !filter) {
        std::free(slots);
        std::free(filter);
        return false;
    }
    std::free(f.filter);
    f.filter = filter;
    uint64_t* old = f.slots;
    const uint32_t old_capacity = f.capacity;
    f.slots = slots;
    f.bits = bits;
    f.capacity = uint32_t{1} << bits;
    f.used = 0;
    for (uint32_t i = 0; i < old_capacity; ++i) {
        if (old[i] == 0) continue;
        put(f, old[i]);
        filter_add(f, old[i]);
    }
    for (int i = 0; i < f.pending_count; ++i) filter_add(f, f.pending[(f.pending_head + i) % LOOP_PENDING]);
    std::free(old);
    return true;
}

bool insert(LoopFinder& f, uint64_t entry) {
    if (4 * (f.used + 1) > 3 * f.capacity && !grow(f)) return false;
    put(f, entry);
    return true;
}

// Moves every waiting entry into the table.
bool drain(LoopFinder& f) {
    for (; f.pending_count > 0; --f.pending_count, f.pending_head = (f.pending_head + 1) % LOOP_PENDING)
        if (!insert(f, f.pending[f.pending_head])) return false;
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
    std::memcpy(static_cast<void*>(f.scratch), k == 0 && f.origin ? f.origin : f.snapshots[k], sizeof(Engine));
    // The origin is a caller's record, hooks and all.
    Engine& s = *f.scratch;
    s.seq_note_hook = nullptr;
    s.seq_level_hook = nullptr;
    s.seq_trace_hook = nullptr;
    s.hook_ctx = s.trace_ctx = nullptr;
    s.trace_file = nullptr;
    s.dry_run_yield = nullptr;
    for (uint32_t t = k * f.snapshot_every; t < tick; ++t) seq_tick(*f.scratch, 0, nullptr);
    return f.scratch;
}

// A copy that runs ticks on its own: no hooks, no trace, no yield. Thinned
// copies stay as spares for the next ones.
bool take_snapshot(LoopFinder& f, const Engine& e) {
    if (f.snapshot_count == LOOP_SNAPSHOTS) {
        Engine* spare[LOOP_SNAPSHOTS / 2];
        for (int i = 0; i < LOOP_SNAPSHOTS / 2; ++i) spare[i] = f.snapshots[2 * i + 1];
        for (int i = 0; i < LOOP_SNAPSHOTS / 2; ++i) f.snapshots[i] = f.snapshots[2 * i];
        for (int i = 0; i < LOOP_SNAPSHOTS / 2; ++i) f.snapshots[LOOP_SNAPSHOTS / 2 + i] = spare[i];
        f.snapshot_count = LOOP_SNAPSHOTS / 2;
        f.snapshot_every *= 2;
        if (f.ticks % f.snapshot_every != 0) return true;
    }
    if (f.snapshot_count == 0 && f.origin) {
        ++f.snapshot_count;  // read where it stands
        return true;
    }
    Engine*& copy = f.snapshots[f.snapshot_count];
    if (!copy) copy = static_cast<Engine*>(std::malloc(sizeof(Engine)));
    if (!copy) return false;
    std::memcpy(static_cast<void*>(copy), &e, sizeof(Engine));
    copy->seq_note_hook = nullptr;
    copy->seq_level_hook = nullptr;
    copy->seq_trace_hook = nullptr;
    copy->hook_ctx = copy->trace_ctx = nullptr;
    copy->trace_file = nullptr;
    copy->dry_run_yield = nullptr;
    ++f.snapshot_count;
    return true;
}

void give_up(LoopFinder& f) {
    f.out_of_memory = 1;
    f.finished = 1;
    loop_find_free(f);
}

// A voice's share of the hash: the folded product of its settings' hash and
// the word of what changes without a command (the countdown as the state
// counts it, the level, the envelope state, the volume).
uint64_t voice_share(const Engine& e, int i, uint64_t settings) {
    const Voice& v = e.voices[i];
    const uint64_t* key = HASH_KEYS.k + 2 + VOICE_KEYS * i + 4;
    const uint64_t moving = u16(v.level) | uint64_t{v.env_state} << 16 | uint64_t{v.volume} << 24 |
                            uint64_t{static_cast<uint32_t>(state_duration(v))} << 32;
    return fold_multiply(settings ^ key[0], moving ^ key[1]);
}

// The hash from the voices' settings hashes: the header word and the image
// hash, each voice's share, each PSG's registers as two words.
uint64_t state_hash(const Engine& e, const uint64_t* settings) {
    StateHash h;
    h.add(uint64_t{e.tempo} | uint64_t{e.voice_count} << 16 | static_cast<uint64_t>(e.note_started != 0) << 24,
          e.image_hash);
    const int n = voices_of(e);
    for (int i = 0; i < n; ++i) h.sum += voice_share(e, i, settings[i]);
    h.key = HASH_KEYS.k + 2 + VOICE_KEYS * SEQ_VOICES;
    for (const PsgChip& chip : e.chips) {
        uint64_t lo, hi;
        std::memcpy(&lo, chip.regs, 8);
        std::memcpy(&hi, chip.regs + 8, 8);
        h.add(lo, hi);
    }
    return h.value();
}

// Looks the state before tick f.ticks up and enters it; finishes f on a loop.
void look_up(LoopFinder& f, const Engine& e) {
    if (f.ticks > LOOP_MAX_TICKS) {
        f.finished = 1;
        loop_find_free(f);
        return;
    }
    for (uint32_t changed = e.executed_voices; changed != 0; changed &= changed - 1) {
        const int i = __builtin_ctz(changed);
        if (i < voices_of(e)) f.voice_settings[i] = loop_voice_settings_hash(e, i);
    }
    const uint64_t h = f.hash = state_hash(e, f.voice_settings);
    const uint64_t key = h & ~LOOP_TICK_MASK;
    if (filter_has(f, h)) {
        if (!drain(f)) return give_up(f);
        const uint32_t mask = f.capacity - 1;
        for (uint32_t i = home(f, key); f.slots[i] != 0; i = (i + 1) & mask) {
            if ((f.slots[i] & ~LOOP_TICK_MASK) != key) continue;
            const uint32_t a = static_cast<uint32_t>(f.slots[i] & LOOP_TICK_MASK) - 1;
            const Engine* before = state_before(f, a);
            if (!before) return give_up(f);
            if (loop_state_equal(*before, e)) {
                f.loop_start = a;
                f.loop_ticks = static_cast<int64_t>(f.ticks) - a;
                f.finished = 1;
                loop_find_free(f);
                return;
            }
            // A collision: the state is entered beside the other one.
        }
    }
    filter_add(f, h);
    if (f.pending_count == LOOP_PENDING) {
        if (!insert(f, f.pending[f.pending_head])) return give_up(f);
        f.pending_head = (f.pending_head + 1) % LOOP_PENDING;
        --f.pending_count;
    }
    const uint64_t entry = key | (uint64_t{f.ticks} + 1);
    f.pending[(f.pending_head + f.pending_count++) % LOOP_PENDING] = entry;
    __builtin_prefetch(&f.slots[home(f, entry)], 1);
    if (f.ticks % f.snapshot_every == 0 && f.ticks / f.snapshot_every == static_cast<uint32_t>(f.snapshot_count) &&
        !take_snapshot(f, e))
        give_up(f);
}

}  // namespace

uint64_t loop_voice_settings_hash(const Engine& e, int i) {
    const Voice& v = e.voices[i];
    const uint64_t* key = HASH_KEYS.k + 2 + VOICE_KEYS * i;
    const uint64_t bytes = uint64_t{v.chip} | uint64_t{v.channel} << 8 | uint64_t{v.transpose} << 16 |
                           uint64_t{v.note_mask} << 24 | uint64_t{v.mixer} << 32 | uint64_t{v.note} << 40 |
                           uint64_t{v.stalled} << 48;
    const uint64_t rates = u16(v.attack_rate) | u16(v.gap) << 16 | u16(v.peak_level) << 32 | u16(v.decay_rate) << 48;
    const uint64_t rest = u16(v.sustain_level) | u16(v.release_rate) << 16 | uint64_t{e.voice_pc[i]} << 32;
    return fold_multiply(bytes ^ key[0], rates ^ key[1]) + fold_multiply(rest ^ key[2], key[3] | 1);
}

uint64_t loop_state_hash(const Engine& e) {
    uint64_t settings[SEQ_VOICES];
    const int n = voices_of(e);
    for (int i = 0; i < n; ++i) settings[i] = loop_voice_settings_hash(e, i);
    return state_hash(e, settings);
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

void loop_find_start(LoopFinder& f, const Engine& e, const Engine* origin) {
    f = LoopFinder{};
    f.origin = origin;
    f.silent_tick = f.loop_start = f.loop_ticks = -1;
    f.snapshot_every = LOOP_FIRST_SNAPSHOT_TICKS;
    for (int i = 0; i < voices_of(e); ++i) f.voice_settings[i] = loop_voice_settings_hash(e, i);
    if (!grow(f)) return give_up(f);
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
    std::free(f.slots);
    f.slots = nullptr;
    f.capacity = f.used = 0;
    f.bits = 0;
    std::free(f.filter);
    f.filter = nullptr;
    f.pending_head = f.pending_count = 0;
    for (Engine*& s : f.snapshots) {
        std::free(s);
        s = nullptr;
    }
    f.snapshot_count = 0;
    std::free(f.scratch);
    f.scratch = nullptr;
    f.origin = nullptr;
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

int loop_find_run(Engine& e, SongRun& run, LoopFinder& f, int stop_when_found, const Engine* origin) {
    loop_find_start(f, e, origin);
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
