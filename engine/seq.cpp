// SPDX-License-Identifier: MIT
// Voice command interpreter and tick driver with the software envelope.
#include <climits>

#include "engine/engine.h"

inline namespace VMUS_ENGINE_NAMESPACE {

const uint16_t NOTE_PERIODS[24] = {0x121E, 0x119B, 0x111A, 0x109E, 0x1024, 0x0FAF, 0x0F3D, 0x0ECD,
                                   0x0E62, 0x0DF9, 0x0D93, 0x0D30, 0x0CD0, 0x0C73, 0x0C18, 0x0BC0,
                                   0x0B6A, 0x0B17, 0x0AC6, 0x0A78, 0x0A2B, 0x09E1, 0x0999, 0x0953};

// Per channel A, B, C and the silent channel 3: the noise-disable bit of the
// mixer; shifted right by three it is the tone-disable bit.
static constexpr uint8_t MIXER_NOISE_BITS[4] = {0x08, 0x10, 0x20, 0x00};

void seq_write_volume(Engine& e, int voice, int value) {
    const Voice& v = e.voices[voice];
    if (v.channel < 3) psg_write(e.chips[v.chip & 3], 8u + v.channel, value & 0xFF);
}

void seq_write_period(Engine& e, int voice, int coarse, int fine) {
    const Voice& v = e.voices[voice];
    if (v.channel >= 3) return;
    PsgChip& chip = e.chips[v.chip & 3];
    psg_write(chip, 2u * v.channel, fine & 0xFF);
    psg_write(chip, 2u * v.channel + 1, coarse & 0xFF);
}

// The period of note n is its octave-0 table entry shifted right by the
// octave; it is raised by 1 in octave 0 for every index but 0, and in higher
// octaves when the bit that moved from the high into the low byte on the last
// shift was set.
void seq_note_period(uint8_t n, uint8_t* hi_out, uint8_t* lo_out) {
    const int index = n % 24;
    const int octave = n / 24;
    unsigned hi = NOTE_PERIODS[index] >> 8;
    unsigned lo = NOTE_PERIODS[index] & 0xFF;
    unsigned carry = static_cast<unsigned>(index);
    for (int i = 0; i < octave; ++i) {
        carry = (hi & 1) * 128;
        hi >>= 1;
        lo = (lo >> 1) | carry;
    }
    if (carry != 0) {
        lo += 1;
        if (lo > 255) {
            lo -= 256;
            hi += 1;
        }
    }
    *hi_out = static_cast<uint8_t>(hi);
    *lo_out = static_cast<uint8_t>(lo);
}

int seq_execute(Engine& e, int voice, int opcode) {
    Voice& v = e.voices[voice];
    uint16_t& pc = e.voice_pc[voice];
    const uint16_t p = pc;
    // An int, not a uint8_t: GCC 12 at -O3, inlining this function into
    // seq_tick, dropped the PERC case's register write as unreachable (and
    // ran off the end of the code) when the switch was on the narrowed value.
    const int op = opcode & 0xFF;
    const uint8_t b1 = song_peek(e, static_cast<uint16_t>(p + 1));
    const uint8_t b2 = song_peek(e, static_cast<uint16_t>(p + 2));
    const uint16_t operand = static_cast<uint16_t>(b1 | b2 << 8);
    pc = static_cast<uint16_t>(p + 3);

    if (op <= SONG_OP_NOTE_LAST) {
        v.note = op;
        if (e.seq_note_hook) e.seq_note_hook(e.hook_ctx, voice);
        const uint8_t n = seq_heard_note(v);
        uint8_t hi, lo;
        seq_note_period(n, &hi, &lo);
        seq_write_volume(e, voice, 0);
        v.volume = 0;
        seq_write_period(e, voice, hi, lo);
        v.env_state = ENV_ATTACK;  // the attack continues from the current level
        v.duration = operand;
        if constexpr (!VARIANT_PLUGIN) e.note_started = 1;
        return 0;
    }
    switch (op) {
    case SONG_OP_REST:
        v.env_state = ENV_RELEASE;
        v.duration = operand;
        break;
    case SONG_OP_GAP: v.gap = operand; break;
    case SONG_OP_TRANS:
        v.transpose = b1;
        v.note_mask = b2;
        break;
    case SONG_OP_ATTACK: v.attack_rate = operand; break;
    case SONG_OP_DECAY: v.decay_rate = operand; break;
    case SONG_OP_VOLUME: v.peak_level = operand; break;
    case SONG_OP_SUSTAIN: v.sustain_level = operand; break;
    case SONG_OP_RELEASE: v.release_rate = operand; break;
    case SONG_OP_VOICE:
        // Register 7 is not written: the chip's mixer changes at the next PERC.
        v.channel = b2 & 3;
        v.chip = (b2 >> 2) & 3;
        v.mixer = 0x38;
        break;
    case SONG_OP_CALL: {
        // Each voice has its own return slot at T + 2 * voice; the
        // subroutine's commands start after the N slots.
        const uint16_t slot = static_cast<uint16_t>(operand + 2 * voice);
        song_poke(e, slot, static_cast<uint8_t>(pc & 0xFF));
        song_poke(e, static_cast<uint16_t>(slot + 1), static_cast<uint8_t>(pc >> 8));
        pc = static_cast<uint16_t>(operand + 2 * e.voice_count);
        break;
    }
    case SONG_OP_RETURN: pc = song_peek16(e, static_cast<uint16_t>(operand + 2 * voice)); break;
    case SONG_OP_TEMPO: e.tempo = static_cast<uint16_t>(operand >> 1); break;
    case SONG_OP_PERC: {
        if (b1 != 0) break;
        const uint8_t bit = MIXER_NOISE_BITS[v.channel & 3];
        const uint8_t tone = static_cast<uint8_t>(bit >> 3);
        if ((b2 & 0x60) == 0x60)
            v.mixer = static_cast<uint8_t>((v.mixer & ~bit) | tone);  // noise only
        else
            v.mixer = static_cast<uint8_t>((v.mixer | bit) & ~tone);  // tone only
        // The whole register comes from this voice's copy, other channels included.
        psg_write(e.chips[v.chip & 3], 7, v.mixer);
        break;
    }
    case SONG_OP_DONE:
        pc = static_cast<uint16_t>(p + 1);
        return 1;
    default: break;  // STOP executed directly, 206..254: nothing
    }
    return 0;
}

[[maybe_unused]] static void print_trace(Engine& e, int voice, uint16_t pc, uint8_t op) {
    const uint8_t b1 = song_peek(e, static_cast<uint16_t>(pc + 1)), b2 = song_peek(e, static_cast<uint16_t>(pc + 2));
    if (e.seq_trace_hook) {
        e.seq_trace_hook(e.trace_ctx, voice, pc, op, b1, b2);
        return;
    }
    FILE* out = e.trace_file ? e.trace_file : stdout;
    std::fprintf(out, "\nV%d:(%#4.4X)\t%s\t(%2.2X)%2.2X %2.2X", voice, pc, seq_command_name(op), op, b1, b2);
}

static void step_envelope(Voice& v) {
    switch (v.env_state) {
    case ENV_ATTACK:
        v.level += v.attack_rate;
        if (v.level > v.peak_level) {
            v.env_state = ENV_DECAY;
            v.level = v.peak_level;
        }
        break;
    case ENV_DECAY:
        v.level -= v.decay_rate;
        if (v.level < v.sustain_level) {
            v.env_state = ENV_SUSTAIN;
            v.level = v.sustain_level;
        }
        break;
    case ENV_SUSTAIN: v.level = v.sustain_level; break;
    case ENV_RELEASE: {
        const int32_t t = v.level - v.release_rate;
        if (t < 0) {
            v.env_state = ENV_OFF;
            v.level = 0;
        } else {
            v.level = t;
        }
        break;
    }
    default: v.level = 0; break;
    }
}

// After a tick's commands: which voices name each channel. A channel that
// no voice names keeps the voices of the last tick that named it.
static void note_channel_voices(Engine& e, int n) {
    uint16_t named[MIX_CHIPS][PSG_CHANNELS] = {};
    for (int i = 0; i < n; ++i) {
        const Voice& v = e.voices[i];
        if (v.channel < PSG_CHANNELS) named[v.chip & 3][v.channel] |= static_cast<uint16_t>(1u << i);
    }
    for (int k = 0; k < MIX_CHIPS; ++k)
        for (int c = 0; c < PSG_CHANNELS; ++c)
            if (named[k][c] != 0) e.channel_voices[k][c] = named[k][c];
}

int seq_tick(Engine& e, int trace, double* elapsed_s) {
    e.playing = 1;
    e.executed_voices = 0;
    const int n = e.voice_count <= SEQ_VOICES ? e.voice_count : SEQ_VOICES;
    for (int i = 0; i < n; ++i) {
        Voice& v = e.voices[i];
        if (v.duration == v.gap) v.env_state = ENV_RELEASE;
        if (!v.stalled) {
            int fetched = 0;
            while (v.duration < 1) {
                if (fetched == SEQ_FETCH_LIMIT) {
                    // No positive duration after this many commands: the
                    // voice rests for good, as on a STOP.
                    v.stalled = 1;
                    break;
                }
                ++fetched;
                ++e.fetched;
                const uint16_t pc = e.voice_pc[i];
                const uint8_t op = song_peek(e, pc);
                if constexpr (VARIANT_TRACE) {
                    if (trace) print_trace(e, i, pc, op);
                }
                if (op == SONG_OP_STOP) break;
                e.executed_voices = static_cast<uint16_t>(e.executed_voices | 1u << i);
                if (seq_execute(e, i, op)) {
                    e.playing = 0;
                    break;
                }
            }
        }
        // Resting on STOP keeps counting down; stop short of overflowing.
        if (v.duration > INT32_MIN) --v.duration;
    }
    note_channel_voices(e, n);
    if (!e.playing) return 0;
    if (elapsed_s) *elapsed_s += variant_tick_seconds(e.tempo);
    for (int i = 0; i < n; ++i) {
        Voice& v = e.voices[i];
        step_envelope(v);
        const uint8_t a = static_cast<uint8_t>((v.level >> 12) & 15);
        if (a != v.volume) {
            v.volume = a;
            if (e.seq_level_hook) e.seq_level_hook(e.hook_ctx, i, a);
            seq_write_volume(e, i, a);
        }
    }
    return 1;
}

}  // namespace VMUS_ENGINE_NAMESPACE
