// SPDX-License-Identifier: MIT
// Event-driven renderer at sub-step resolution.
//
// Each sample is the channel's exact high time over the sample (its area)
// times its amplitude. A channel is high while its tone level is 1 (a
// switched-off tone is held at 1) and, if noise is on for it, the noise
// output is high. Level changes fall at tone_count + k * tone_reload, noise
// clocks at noise_count + k * noise_reload, and the envelope moves once per
// sample, before the output. The area is additive over any division of a
// sample, so the result does not depend on where the simulation stops.
//
// The pre-step takes events off channels that cannot be heard changing: a
// switched-off tone, a tone at fixed level 0, and the noise clock while noise
// is off everywhere. Their counters get the call's length added when the
// event would fall inside the call, so they end the call where they began.
//
// Each channel is rendered on its own, from event to event, cheapest case
// first:
//   - amplitude 0 for the whole pass: zeros, and the square wave's counter
//     moved on in one step;
//   - whole samples without an event: one value stored for the whole run
//     (0 or the amplitude);
//   - a switched-off tone with noise on: one pass over the samples with no
//     branch on the random noise output;
//   - a sample with level changes or noise output changes inside: its area
//     summed interval by interval.
// Noise clocks that do not change the noise output are no events; a channel
// whose tone is low ignores the noise until its next level change. A channel
// following the envelope is rendered in runs of samples of one envelope
// amplitude. Channels that share the noise or the envelope each replay it
// from the state at the start of the pass; the first one stores the state
// reached, and a generator no channel rendered is run on its own.
//
// Times inside a pass are sub-steps from the start of the pass, 0 to L =
// count * PSG_SUBSTEPS; sample i covers [i * PSG_SUBSTEPS, (i + 1) * PSG_SUBSTEPS].
// An event at the end of a sample is handled at the start of the next.
//
// psg_skip runs the same passes without output: it takes every tone level
// change and envelope step up to the end of the pass in closed form (their
// count and the parity of level changes and ramp ends), runs the noise shift
// register fourteen clocks at a time, and applies the pre-step's holds.
#include <cstring>

#include "chip/psg.h"

namespace {

constexpr int SAMPLE_SHIFT = 15;
static_assert(PSG_SUBSTEPS == 1 << SAMPLE_SHIFT, "a sample is a power of two of sub-steps");

// A square wave: level changes at next, next + reload, ...
struct Tone {
    int32_t next;    // time of the next level change, at or after the current time
    int32_t reload;  // > 0
    int32_t level;   // 0 or 1
};

// The noise generator seen from one channel.
struct Noise {
    int32_t next;    // time of the next clock not yet applied
    int32_t reload;  // > 0
    int32_t lfsr;    // the shift register, 17 significant bits
    int32_t mask;    // 0xFF while the output is high, else 0
};

// One clock. Without branches: the bits are random.
inline void noise_clock(Noise& n) {
    n.mask ^= 0xFF & -(((n.lfsr + 1) >> 1) & 1);  // bits 0 and 1 differ: the output flips
    n.lfsr = (n.lfsr ^ (PSG_LFSR_FEEDBACK & -(n.lfsr & 1))) >> 1;
    n.next += n.reload;
}

// The shift register after m clocks, m 0..14. Bits 0..13 of x are its output
// for the next 14 clocks (the feedback enters at bit 13 after a shift), and
// the feedback of each bit shifted out moves on by the shifts after it:
//   (x >> m) ^ (low << (14 - m)) ^ (low << (17 - m)),  low = x & (2^m - 1).
inline int32_t lfsr_after(int32_t x, int m) {
    const int32_t low = x & ((1 << m) - 1);
    return (x >> m) ^ (low << (14 - m)) ^ (low << (17 - m));
}

// Applies every clock at or before limit, fourteen at a time. The output has
// flipped an odd number of times when bit 0 of the register changed.
inline void noise_run(Noise& n, int32_t limit) {
    if (n.next > limit) return;
    int32_t clocks = (limit - n.next) / n.reload + 1;
    n.next += clocks * n.reload;
    int32_t x = n.lfsr;
    for (; clocks >= 14; clocks -= 14) x = lfsr_after(x, 14);
    x = lfsr_after(x, clocks);
    if ((x ^ n.lfsr) & 1) n.mask ^= 0xFF;
    n.lfsr = x;
}

// Applies the clocks at or before limit that leave the output as it is.
// Afterwards next is a clock that flips the output, or lies beyond limit.
inline void noise_seek(Noise& n, int32_t limit) {
    while (n.next <= limit && !((n.lfsr + 1) & 2)) {
        if (n.lfsr & 1) n.lfsr ^= PSG_LFSR_FEEDBACK;
        n.lfsr >>= 1;
        n.next += n.reload;
    }
}

// The envelope generator as a pass runs it: PsgChip's env_* fields, the
// flag that a step was taken and the chip's amplitude table.
struct Envelope {
    int32_t count;        // sub-steps to the next step, from the start of the next sample to simulate
    int32_t reload;       // sub-steps per step; > 0
    int8_t step;          // position in the ramp, 31 down to 0
    uint8_t hold;         // non-zero: stop at the end of the first ramp
    uint8_t alternate;    // non-zero: flip direction at each ramp's end
    uint8_t attack;       // 0 (falling ramp) or 31 (rising), XORed with step
    uint8_t stopped;      // non-zero once a holding envelope has finished
    bool stepped;         // a step fell into this pass
    int32_t amp;          // table[step ^ attack]
    const int32_t* table; // the chip's vol_table
};

Envelope envelope_of(const PsgChip& chip) {
    return {chip.env_count, chip.env_reload, chip.env_step, chip.env_hold, chip.env_alternate,
            chip.env_attack, chip.env_stopped, false, chip.env_amp, chip.vol_table};
}

// One sample's envelope update while not stopped, for a sample in which the
// envelope steps (count <= PSG_SUBSTEPS). Several steps fall into one sample
// whenever reload < PSG_SUBSTEPS. Counted in int: more than 159 steps in one
// sample (reload below 207) would wrap an 8-bit count and index beyond the
// table. Bit 5 of the position, two's complement, is set after an odd number
// of ramp ends.
void envelope_step_sample(Envelope& e) {
    e.count -= PSG_SUBSTEPS;
    int step = e.step;
    do {
        --step;
        e.count += e.reload;
    } while (e.count <= 0);
    if (step < 0) {
        if (e.hold) {
            if (e.alternate) e.attack ^= 31;
            e.stopped = 1;
            step = 0;
        } else {
            if (e.alternate && (step & 0x20)) e.attack ^= 31;
            step &= 31;
        }
    }
    e.step = static_cast<int8_t>(step);
    e.amp = e.table[e.step ^ e.attack];
    e.stepped = true;
}

// Samples from the current one before the one in which the envelope steps.
inline int32_t samples_before_step(const Envelope& e) { return (e.count - 1) >> SAMPLE_SHIFT; }

// Moves a stopped or running envelope on by count samples without output.
void envelope_advance(Envelope& e, int count) {
    int i = 0;
    while (!e.stopped) {
        const int32_t q = samples_before_step(e);
        if (q >= count - i) {
            e.count -= (count - i) * PSG_SUBSTEPS;
            return;
        }
        e.count -= q * PSG_SUBSTEPS;
        i += q;
        envelope_step_sample(e);
        if (++i == count) return;
    }
}

void store_envelope(PsgChip& chip, const Envelope& e) {
    chip.env_count = e.count;
    chip.env_step = e.step;
    chip.env_attack = e.attack;
    chip.env_stopped = e.stopped;
    chip.env_amp = e.amp;
}

// count copies of value. Runs are mostly a few to a few dozen samples long:
// sixteen-byte stores, two a step, the last ones overlapping the ones before
// instead of a loop over the remainder.
inline void fill(int16_t* out, int count, int16_t value) {
    uint64_t word = static_cast<uint16_t>(value);
    word |= word << 16;
    word |= word << 32;
    const uint64_t pair[2] = {word, word};
    if (count >= 16) {
        for (int k = 0; k + 16 < count; k += 16) {
            std::memcpy(out + k, pair, sizeof pair);
            std::memcpy(out + k + 8, pair, sizeof pair);
        }
        std::memcpy(out + count - 16, pair, sizeof pair);
        std::memcpy(out + count - 8, pair, sizeof pair);
    } else if (count >= 8) {
        std::memcpy(out, pair, sizeof pair);
        std::memcpy(out + count - 8, pair, sizeof pair);
    } else if (count >= 4) {
        std::memcpy(out, &word, sizeof word);
        std::memcpy(out + count - 4, &word, sizeof word);
    } else if (count >= 2) {
        const uint32_t half = static_cast<uint32_t>(word);
        std::memcpy(out, &half, sizeof half);
        std::memcpy(out + count - 2, &half, sizeof half);
    } else if (count == 1) {
        out[0] = value;
    }
}

inline int16_t sample_of(int32_t area, int32_t amp) { return static_cast<int16_t>((area * amp) >> SAMPLE_SHIFT); }

// Samples [i, end) of a channel without noise at a fixed amplitude. Level
// changes at the end of the range stay pending for the next range.
void render_tone(int16_t* out, int i, int end, Tone& t, int32_t amp) {
    while (i < end) {
        const int32_t start = i << SAMPLE_SHIFT;
        const int32_t stop = start + PSG_SUBSTEPS;
        if (t.next >= stop) {
            // Whole samples up to the one holding the next level change.
            int k = t.next >> SAMPLE_SHIFT;
            if (k > end) k = end;
            fill(out + i, k - i, static_cast<int16_t>(t.level ? amp : 0));
            i = k;
            continue;
        }
        if (t.next == start) {  // the change fell on the end of the previous sample
            t.level ^= 1;
            t.next += t.reload;
            continue;
        }
        int32_t area = 0;
        int32_t at = start;
        do {
            if (t.level) area += t.next - at;
            at = t.next;
            t.level ^= 1;
            t.next += t.reload;
        } while (t.next < stop);
        if (t.level) area += stop - at;
        out[i++] = sample_of(area, amp);
    }
}

// The same with noise on for the channel: high while the tone level is 1 and
// mask_bit of the noise mask is set. limit is the end of the pass.
void render_noise(int16_t* out, int i, int end, Tone& t, Noise& n, int32_t mask_bit, int32_t amp, int32_t limit) {
    noise_seek(n, limit);
    while (i < end) {
        const int32_t start = i << SAMPLE_SHIFT;
        const int32_t stop = start + PSG_SUBSTEPS;
        if (!t.level) {
            // Silent up to the next level change whatever the noise does.
            if (t.next >= stop) {
                int k = t.next >> SAMPLE_SHIFT;
                if (k > end) k = end;
                fill(out + i, k - i, 0);
                i = k;
                noise_run(n, (i << SAMPLE_SHIFT) - 1);
                noise_seek(n, limit);
                continue;
            }
        }
        const int32_t first = t.next < n.next ? t.next : n.next;
        if (first >= stop) {
            int k = first >> SAMPLE_SHIFT;
            if (k > end) k = end;
            fill(out + i, k - i, static_cast<int16_t>(t.level && (n.mask & mask_bit) ? amp : 0));
            i = k;
            continue;
        }
        if (first == start) {  // events on the end of the previous sample
            if (t.next == start) {
                t.level ^= 1;
                t.next += t.reload;
            }
            if (n.next == start) {
                noise_clock(n);
                noise_seek(n, limit);
            }
            continue;
        }
        int32_t area = 0;
        int32_t at = start;
        for (;;) {
            const int32_t e = t.next < n.next ? t.next : n.next;
            if (e >= stop) break;
            if (t.level && (n.mask & mask_bit)) area += e - at;
            at = e;
            if (t.next == e) {
                t.level ^= 1;
                t.next += t.reload;
            }
            if (n.next == e) {
                noise_clock(n);
                noise_seek(n, limit);
            }
        }
        if (t.level && (n.mask & mask_bit)) area += stop - at;
        out[i++] = sample_of(area, amp);
    }
}

// Set bits among bits 0..13.
inline int32_t bit_count(int32_t v) {
    v = v - ((v >> 1) & 0x5555);
    v = (v & 0x3333) + ((v >> 2) & 0x3333);
    v = (v + (v >> 4)) & 0x0F0F;
    return (v + (v >> 8)) & 0x1F;
}

// Samples [i, end) of a channel whose tone stays at level 1 through the pass
// (a switched-off tone), with noise on: only the noise moves; bit is the
// channel's bit in the noise mask, 3 + c. No branch
// depends on the noise output, which is random. With noise_reload at least
// a sample long, at most one clock falls into a sample and the loop runs
// without any data-dependent branch.
void render_noise_only(int16_t* out, int i, int end, Noise& n, int bit, int32_t amp) {
    int32_t next = n.next - (i << SAMPLE_SHIFT);  // from the start of sample i; > 0
    int32_t lfsr = n.lfsr;
    int32_t mask = n.mask;
    const int32_t reload = n.reload;
    if (reload >= PSG_SUBSTEPS) {
        for (; i < end; ++i) {
            const int32_t clock = next <= PSG_SUBSTEPS ? -1 : 0;  // a clock inside or on the end
            const int32_t cut = next <= PSG_SUBSTEPS ? next : PSG_SUBSTEPS;
            const int32_t flip = clock & -(((lfsr + 1) >> 1) & 1);
            const int32_t before = -((mask >> bit) & 1);
            mask ^= flip & 0xFF;
            const int32_t after = before ^ flip;
            const int32_t area = (before & cut) + (after & (PSG_SUBSTEPS - cut));
            out[i] = sample_of(area, amp);
            const int32_t shifted = (lfsr ^ (PSG_LFSR_FEEDBACK & -(lfsr & 1))) >> 1;
            lfsr = clock ? shifted : lfsr;
            next += (reload & clock) - PSG_SUBSTEPS;
        }
    } else if (reload * 12 >= PSG_SUBSTEPS) {
        // At most 13 clocks per sample, taken at once (lfsr_after): the
        // output between clocks k and k + 1 is bit k + 1 of the register.
        // The channel's output is bit 0 of it, XOR what it was apart at the start.
        const int32_t apart = -(((mask >> bit) ^ lfsr) & 1);
        const int32_t first_lfsr = lfsr;
        // floor(x / reload) = (x * inverse) >> 32 exactly for x * reload < 2^32,
        // with inverse = floor((2^32 - 1) / reload) + 1 (a 32-bit division).
        const uint64_t inverse = UINT32_MAX / static_cast<uint32_t>(reload) + 1u;
        for (; i < end; ++i) {
            int32_t clocks = 0;  // clocks inside the sample or on its end
            if (next <= PSG_SUBSTEPS)
                clocks = static_cast<int32_t>((static_cast<uint64_t>(PSG_SUBSTEPS - next) * inverse) >> 32) + 1;
            const int32_t high = lfsr ^ apart;
            int32_t area;
            if (clocks == 0) {
                area = PSG_SUBSTEPS & -(high & 1);
            } else {
                const int32_t last = next + (clocks - 1) * reload;
                area = (next & -(high & 1)) + reload * bit_count(high & ((1 << clocks) - 2)) +
                       ((PSG_SUBSTEPS - last) & -((high >> clocks) & 1));
            }
            out[i] = sample_of(area, amp);
            lfsr = lfsr_after(lfsr, clocks);
            next += clocks * reload - PSG_SUBSTEPS;
        }
        // The output has flipped an odd number of times when bit 0 changed.
        if ((lfsr ^ first_lfsr) & 1) mask ^= 0xFF;
    } else {
        for (; i < end; ++i) {
            int32_t at = 0;
            int32_t area = 0;
            int32_t high = -((mask >> bit) & 1);
            while (next <= PSG_SUBSTEPS) {
                area += high & (next - at);
                at = next;
                mask ^= -(((lfsr + 1) >> 1) & 1) & 0xFF;
                high = -((mask >> bit) & 1);
                lfsr = (lfsr ^ (PSG_LFSR_FEEDBACK & -(lfsr & 1))) >> 1;
                next += reload;
            }
            area += high & (PSG_SUBSTEPS - at);
            out[i] = sample_of(area, amp);
            next -= PSG_SUBSTEPS;
        }
    }
    n.next = next + (end << SAMPLE_SHIFT);
    n.lfsr = lfsr;
    n.mask = mask;
}

// Samples [i, end) of channel c at a fixed amplitude; gated: noise is on for it.
inline void render_range(int16_t* out, int i, int end, Tone& t, Noise& n, bool gated, int c, int32_t amp,
                         int32_t limit) {
    if (gated && t.level && t.next > limit)
        render_noise_only(out, i, end, n, 3 + c, amp);
    else if (gated)
        render_noise(out, i, end, t, n, 8 << c, amp, limit);
    else
        render_tone(out, i, end, t, amp);
}

// A channel following a running envelope: runs of samples of one amplitude.
void render_enveloped(int16_t* out, int count, Tone& t, Noise& n, bool gated, int c, int32_t amp,
                      int32_t limit, Envelope& e) {
    int i = 0;
    int end = e.stopped ? count : samples_before_step(e) < count ? samples_before_step(e) : count;
    if (!e.stopped) e.count -= end * PSG_SUBSTEPS;
    for (;;) {
        if (end > i) {
            render_range(out, i, end, t, n, gated, c, amp, limit);
            i = end;
        }
        if (i >= count) break;
        envelope_step_sample(e);  // the step of sample i
        amp = e.amp;
        if (e.stopped) {
            end = count;
        } else {
            const int32_t q = samples_before_step(e);
            end = q < count - i - 1 ? i + 1 + q : count;
            e.count -= (end - i - 1) * PSG_SUBSTEPS;
        }
    }
}

void render_pass(PsgChip& chip, int16_t* const buffers[PSG_CHANNELS], int count) {
    const int32_t length = count * PSG_SUBSTEPS;
    const uint8_t mixer = chip.regs[7];
    for (int c = 0; c < PSG_CHANNELS; ++c) {
        if (mixer & (1 << c)) {
            if (chip.tone_count[c] <= length) chip.tone_count[c] += length;
            chip.tone_level[c] = 1;
        } else if (chip.regs[8 + c] == 0) {
            if (chip.tone_count[c] <= length) chip.tone_count[c] += length;
        }
    }
    const bool noise_runs = (mixer & 0x38) != 0x38;
    if (!noise_runs && chip.noise_count <= length) chip.noise_count += length;
    if (count == 0) return;

    const Noise noise_start = {chip.noise_count, chip.noise_reload, chip.lfsr, chip.noise_mask};
    const Envelope env_start = envelope_of(chip);
    bool noise_stored = !noise_runs;
    bool env_stored = env_start.stopped != 0;
    // Amplitudes as the pass starts: storing the envelope updates them.
    const int32_t amp_start[PSG_CHANNELS] = {chip.amp[0], chip.amp[1], chip.amp[2]};

    for (int c = 0; c < PSG_CHANNELS; ++c) {
        int16_t* out = buffers[c];
        Tone t = {chip.tone_count[c], chip.tone_reload[c], chip.tone_level[c]};
        const bool gated = noise_runs && !(mixer & (8 << c));
        const bool enveloped = chip.env_select[c] && !env_start.stopped;
        if (!enveloped && amp_start[c] == 0) {
            fill(out, count, 0);
            if (t.next <= length) {
                const int32_t changes = (length - t.next) / t.reload + 1;
                t.next += changes * t.reload;
                t.level ^= changes & 1;
            }
        } else {
            Noise n = noise_start;
            if (enveloped) {
                Envelope e = env_start;
                render_enveloped(out, count, t, n, gated, c, amp_start[c], length, e);
                if (!env_stored) {
                    store_envelope(chip, e);
                    env_stored = true;
                    if (e.stepped)
                        for (int k = 0; k < PSG_CHANNELS; ++k)
                            if (chip.env_select[k]) chip.amp[k] = e.amp;
                }
            } else {
                render_range(out, 0, count, t, n, gated, c, amp_start[c], length);
            }
            while (t.next <= length) {  // a level change on the end of the pass
                t.level ^= 1;
                t.next += t.reload;
            }
            if (gated && !noise_stored) {
                noise_run(n, length);
                chip.noise_count = n.next - length;
                chip.lfsr = n.lfsr;
                chip.noise_mask = static_cast<uint8_t>(n.mask);
                noise_stored = true;
            }
        }
        chip.tone_count[c] = t.next - length;
        chip.tone_level[c] = static_cast<uint8_t>(t.level);
    }

    if (!noise_stored) {
        Noise n = noise_start;
        noise_run(n, length);
        chip.noise_count = n.next - length;
        chip.lfsr = n.lfsr;
        chip.noise_mask = static_cast<uint8_t>(n.mask);
    } else if (!noise_runs) {
        chip.noise_count -= length;
    }
    if (!env_stored) {
        Envelope e = env_start;
        envelope_advance(e, count);
        store_envelope(chip, e);
        if (e.stepped)
            for (int k = 0; k < PSG_CHANNELS; ++k)
                if (chip.env_select[k]) chip.amp[k] = e.amp;
    }
}

// The envelope moved on by count samples (> 0) at once, to where
// envelope_advance's sample-by-sample walk leaves it. Step j (0, 1, ...)
// falls at e.count + j * reload sub-steps from the start and is taken in the
// sample that holds it; afterwards e.count is the time from the end of the
// span to the next step. A ramp end (the position going below 0) flips the
// attack when alternating; a holding envelope stops in the sample of its
// first ramp end, after that sample's steps, and its count stays as that
// sample left it. Sums in 64 bits: reload may be close to INT32_MAX.
void envelope_skip(Envelope& e, int count) {
    if (e.stopped) return;
    const int64_t span = int64_t{count} * PSG_SUBSTEPS;
    if (e.count > span) {
        e.count -= static_cast<int32_t>(span);
        return;
    }
    const int64_t steps = (span - e.count) / e.reload + 1;
    if (e.hold && steps > e.step) {
        // Stops in the sample of step e.step + 1 (0-based e.step): its
        // steps are taken, then nothing moves.
        const int64_t at = e.count + int64_t{e.step} * e.reload;  // time of that step
        const int64_t end = ((at - 1) >> SAMPLE_SHIFT) + 1;       // samples up to and with it
        const int64_t taken = (end * PSG_SUBSTEPS - e.count) / e.reload + 1;
        e.count = static_cast<int32_t>(e.count + taken * e.reload - end * PSG_SUBSTEPS);
        if (e.alternate) e.attack ^= 31;
        e.stopped = 1;
        e.step = 0;
    } else {
        // reload - (span - count) % reload: the next step after span, counted from span.
        e.count = static_cast<int32_t>(e.reload - (span - e.count) % e.reload);
        // Bit 5 of the position in two's complement: an odd number of ramp ends.
        const int64_t position = e.step - steps;
        if (e.alternate && (position & 0x20)) e.attack ^= 31;
        e.step = static_cast<int8_t>(position & 31);
    }
    e.amp = e.table[e.step ^ e.attack];
    e.stepped = true;
}

// A pass without output: the state render_pass leaves, from the events'
// times alone. A counter held by the pre-step (a switched-off tone, a fixed
// level 0, the noise clock while noise is off everywhere) ends the pass where
// it began when its event fell inside, and otherwise moves on by the pass.
void skip_pass(PsgChip& chip, int count) {
    const int32_t length = count * PSG_SUBSTEPS;
    const uint8_t mixer = chip.regs[7];
    for (int c = 0; c < PSG_CHANNELS; ++c) {
        const bool off = mixer & (1 << c);
        if (off) chip.tone_level[c] = 1;
        int32_t& next = chip.tone_count[c];
        if (next > length) {
            next -= length;
        } else if (!off && chip.regs[8 + c] != 0) {
            const int32_t reload = chip.tone_reload[c];
            const int32_t changes = length - next < reload ? 1 : (length - next) / reload + 1;
            next += changes * reload - length;
            chip.tone_level[c] ^= static_cast<uint8_t>(changes & 1);
        }
    }
    if (count == 0) return;
    if ((mixer & 0x38) != 0x38) {
        Noise n = {chip.noise_count, chip.noise_reload, chip.lfsr, chip.noise_mask};
        noise_run(n, length);
        chip.noise_count = n.next - length;
        chip.lfsr = n.lfsr;
        chip.noise_mask = static_cast<uint8_t>(n.mask);
    } else if (chip.noise_count > length) {
        chip.noise_count -= length;
    }
    if (!chip.env_stopped) {
        Envelope e = envelope_of(chip);
        envelope_skip(e, count);
        store_envelope(chip, e);
        if (e.stepped)
            for (int k = 0; k < PSG_CHANNELS; ++k)
                if (chip.env_select[k]) chip.amp[k] = e.amp;
    }
}

}  // namespace

void psg_skip(PsgChip& chip, int count) {
    if (chip.tone_reload[0] <= 0 || chip.noise_reload <= 0 || chip.env_reload <= 0) return;
    if (count <= 0) {
        skip_pass(chip, 0);
        return;
    }
    // The same passes as psg_render: the pre-step runs once per pass.
    while (count > 0) {
        const int n = count < PSG_MAX_RENDER ? count : PSG_MAX_RENDER;
        skip_pass(chip, n);
        count -= n;
    }
}

void psg_render(PsgChip& chip, int16_t* const buffers[PSG_CHANNELS], int count) {
    if (chip.tone_reload[0] <= 0 || chip.noise_reload <= 0 || chip.env_reload <= 0) {
        // Never reset since psg_init: zero reloads would never end the loops.
        for (int c = 0; c < PSG_CHANNELS; ++c)
            for (int i = 0; i < count; ++i) buffers[c][i] = 0;
        return;
    }
    if (count <= 0) {
        render_pass(chip, buffers, 0);
        return;
    }
    // Longer calls run as passes of at most PSG_MAX_RENDER samples, so that
    // count * PSG_SUBSTEPS and a counter plus that amount fit int32.
    int16_t* out[PSG_CHANNELS] = {buffers[0], buffers[1], buffers[2]};
    while (count > 0) {
        const int n = count < PSG_MAX_RENDER ? count : PSG_MAX_RENDER;
        render_pass(chip, out, n);
        for (int c = 0; c < PSG_CHANNELS; ++c) out[c] += n;
        count -= n;
    }
}
