// SPDX-License-Identifier: MIT
// One emulated programmable sound generator: three square-wave tone channels
// (A, B, C), a 17-bit noise shift register and an envelope generator, driven
// through sixteen 8-bit registers and rendered with sub-sample accuracy.
//
// Time is counted in sub-steps: PSG_SUBSTEPS to one output sample. One unit of
// a period register is 8 chip clock cycles, `step` sub-steps long. All work
// that depends on a register value (period times step, amplitude lookups,
// envelope shape decoding) is done when the register is written, so the
// renderer only adds, compares and multiplies once per channel and sample.
#pragma once

#include <cstdint>

constexpr int32_t PSG_SUBSTEPS = 32768;        // sub-steps per output sample: sample time in Q15
constexpr int32_t PSG_LFSR_FEEDBACK = 0x24000;  // XORed into the shift register before a shift whose bit 0 is 1
constexpr int PSG_CHANNELS = 3;                 // tone channels A, B, C
constexpr int PSG_REGISTERS = 16;
constexpr int PSG_VOL_STEPS = 32;               // amplitude table entries, 1.5 dB apart
constexpr int32_t PSG_MAX_RENDER = 32767;       // largest sample count of one render pass

// Largest counter value: a held counter (<= L) plus L, with L = 32767 * PSG_SUBSTEPS.
static_assert(int64_t{PSG_MAX_RENDER} * PSG_SUBSTEPS * 2 <= INT32_MAX, "render length fits int32");
// area (<= 32768) times amplitude (<= 32767) stays below 2^30.
static_assert(int64_t{PSG_SUBSTEPS} * 32767 < (int64_t{1} << 30), "area * amp < 2^30");

struct PsgChip {
    int32_t rate;                         // output sample rate in Hz; read only when step is computed
    uint8_t regs[PSG_REGISTERS];          // register file as last written and masked
    int32_t step;                         // sub-steps per period unit (5681 at 2034900 Hz / 44100 Hz)
    int32_t tone_reload[PSG_CHANNELS];    // sub-steps between two level changes; > 0 after reset
    int32_t noise_reload;                 // sub-steps between two noise clocks; > 0 after reset
    int32_t env_reload;                   // sub-steps per envelope step; > 0 after reset
    int32_t tone_count[PSG_CHANNELS];     // sub-steps to the next level change; > 0 between operations
    int32_t noise_count;                  // sub-steps to the next noise clock; > 0 between operations
    int32_t env_count;                    // sub-steps to the next envelope step; > 0 between operations
    int32_t amp[PSG_CHANNELS];            // amplitude multiplier 0..32767, always a vol_table entry
    int32_t env_amp;                      // vol_table[env_step ^ env_attack]
    uint8_t env_select[PSG_CHANNELS];     // non-zero while the channel follows the envelope
    uint8_t tone_level[PSG_CHANNELS];     // square-wave level, 0 or 1
    uint8_t noise_mask;                   // 0xFF while the noise output is high, else 0x00; == (lfsr & 1) ? 0xFF : 0
    int8_t env_step;                      // 31 down to 0; below 0 only while a ramp's end is handled
    uint8_t env_hold;                     // non-zero: stop at the end of the first ramp
    uint8_t env_alternate;                // non-zero: flip direction at each ramp's end
    uint8_t env_attack;                   // 0 (falling ramp) or 31 (rising), XORed with env_step
    uint8_t env_stopped;                  // non-zero once a holding envelope has finished
    int32_t lfsr;                         // noise shift register, 17 significant bits
    int32_t vol_table[PSG_VOL_STEPS];     // this chip's amplitude table; [0] = 0, [31] = 32767
};

// Zeroes the record, stores rate_hz and computes step and the amplitude table.
// Does not reset: psg_reset must follow before the chip is rendered.
// clock_hz > 0; rate_hz below clock_hz / 8 so that step * 65535 fits int32.
void psg_init(PsgChip& chip, int32_t clock_hz, int32_t rate_hz);

// step = rate * 262144 / clock, rounded to nearest. Reloads already computed stay.
void psg_set_clock(PsgChip& chip, int32_t clock_hz);

// Fills vol_table: 32767 at entry 31, each entry below 1.5 dB quieter, 0 at entry 0.
void psg_build_volume_table(PsgChip& chip);

// Power-on state: shift register 1, tone levels 0, registers 0..13 written with 0.
// Keeps rate, step, vol_table and registers 14 and 15.
void psg_reset(PsgChip& chip);

// The register write all clients use: reg above 15 is ignored; the low 8 bits of value count.
void psg_write(PsgChip& chip, unsigned reg, int value);

// The register write itself, reg 0..15: stores the masked value and recomputes
// the reloads, amplitudes or envelope state that depend on it.
void psg_write_reg(PsgChip& chip, unsigned reg, int value);

// Advances the chip by count output samples (0..32767) and writes channel A, B, C
// samples (0..32767, silence at 0) to buffers[0..2][0..count-1]. Each sample is
// the channel's average level over the sample times its amplitude. A chip that
// was never reset renders silence and is left unchanged.
void psg_render(PsgChip& chip, int16_t* const buffers[PSG_CHANNELS], int count);

// Leaves the chip exactly as psg_render(chip, buffers, count) would, for any
// count, without writing samples. The cost does not grow with the samples:
// tone level changes and envelope steps are counted in a few operations
// whatever their number; only the noise shift register is run, fourteen
// clocks a step, while noise is on for some channel.
void psg_skip(PsgChip& chip, int count);
