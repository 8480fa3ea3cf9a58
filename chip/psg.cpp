// SPDX-License-Identifier: MIT
// Chip initialisation, reset and register writes.
#include "chip/psg.h"

#include <cstring>

void psg_init(PsgChip& chip, int32_t clock_hz, int32_t rate_hz) {
    std::memset(&chip, 0, sizeof chip);
    chip.rate = rate_hz;
    psg_set_clock(chip, clock_hz);
    psg_build_volume_table(chip);
}

void psg_set_clock(PsgChip& chip, int32_t clock_hz) {
    // rate * 262144 (= 32768 sub-steps * 8 cycles per period unit) overflows
    // 32 bits, hence double; adding half the clock rounds to nearest.
    // 44100 * 262144 / 2034900 -> 5681 sub-steps per period unit.
    const int32_t half = clock_hz / 2;
    chip.step = static_cast<int32_t>((static_cast<double>(chip.rate) * 262144.0 + half) / clock_hz);
}

void psg_build_volume_table(PsgChip& chip) {
    // 1.188502227 = 10^(1.5/20): adjacent entries 1.5 dB apart; +0.5 then
    // truncation rounds each entry to nearest.
    double x = 32767.0;
    for (int i = PSG_VOL_STEPS - 1; i >= 1; --i) {
        chip.vol_table[i] = static_cast<int32_t>(x + 0.5);
        x = x / 1.188502227;
    }
    chip.vol_table[0] = 0;
}

void psg_reset(PsgChip& chip) {
    chip.lfsr = 1;
    for (int c = 0; c < PSG_CHANNELS; ++c) chip.tone_level[c] = 0;
    chip.noise_mask = 0xFF;
    for (unsigned r = 0; r <= 13; ++r) psg_write_reg(chip, r, 0);
}

void psg_write(PsgChip& chip, unsigned reg, int value) {
    if (reg >= PSG_REGISTERS) return;
    psg_write_reg(chip, reg, value);
}

// A period change stretches or shortens the half-period that is running
// instead of restarting it; if the moment it now falls on has passed, the
// event comes at the next sub-step.
static void move_counter(int32_t& count, int32_t& reload, int32_t new_reload) {
    const int32_t old = reload;
    reload = new_reload;
    count = count + (new_reload - old);  // the difference first: no int32 overflow for any valid step
    if (count <= 0) count = 1;
}

static void update_tone(PsgChip& chip, int c) {
    chip.regs[2 * c + 1] &= 0x0F;
    int32_t reload = (chip.regs[2 * c] + 256 * chip.regs[2 * c + 1]) * chip.step;
    if (reload == 0) reload = chip.step;  // period 0 sounds like period 1
    move_counter(chip.tone_count[c], chip.tone_reload[c], reload);
}

static void update_amplitude(PsgChip& chip, int c) {
    const uint8_t reg = chip.regs[8 + c] &= 0x1F;
    chip.env_select[c] = reg & 0x10;
    if (chip.env_select[c]) {
        chip.amp[c] = chip.env_amp;
    } else {
        // Fixed levels use the odd entries 3, 5, ..., 31, 3 dB apart.
        chip.amp[c] = reg ? chip.vol_table[2 * reg + 1] : chip.vol_table[0];
    }
}

static void restart_envelope(PsgChip& chip) {
    const uint8_t shape = chip.regs[13] &= 0x0F;
    chip.env_attack = (shape & 0x04) ? 31 : 0;
    if (!(shape & 0x08)) {
        chip.env_hold = 1;
        chip.env_alternate = chip.env_attack;
    } else {
        chip.env_hold = shape & 0x01;
        chip.env_alternate = shape & 0x02;
    }
    chip.env_count = chip.env_reload;
    chip.env_step = 31;
    chip.env_stopped = 0;
    chip.env_amp = chip.vol_table[31 ^ chip.env_attack];
    for (int c = 0; c < PSG_CHANNELS; ++c)
        if (chip.env_select[c]) chip.amp[c] = chip.env_amp;
}

void psg_write_reg(PsgChip& chip, unsigned reg, int value) {
    if (reg >= PSG_REGISTERS) return;  // callers pass 0..15; never write past regs
    chip.regs[reg] = static_cast<uint8_t>(value);
    // Amplitudes are the most frequent writes (every volume step of the
    // software envelope): test for them before the switch's jump table.
    if (reg - 8u < 3u) {
        update_amplitude(chip, static_cast<int>(reg) - 8);
        return;
    }
    switch (reg) {
    case 0: case 1: update_tone(chip, 0); break;
    case 2: case 3: update_tone(chip, 1); break;
    case 4: case 5: update_tone(chip, 2); break;
    case 6: {
        chip.regs[6] &= 0x1F;
        int32_t reload = chip.regs[6] * chip.step;
        if (reload == 0) reload = chip.step;
        move_counter(chip.noise_count, chip.noise_reload, reload);
        break;
    }
    case 11: case 12: {
        // 16-bit period: 65535 * 5681 still fits int32. Period 0 runs at
        // half a period unit (step halved as unsigned: 2840 for 5681).
        int32_t reload = (chip.regs[11] + 256 * chip.regs[12]) * chip.step;
        if (reload == 0) reload = static_cast<int32_t>(static_cast<uint32_t>(chip.step) >> 1);
        move_counter(chip.env_count, chip.env_reload, reload);
        break;
    }
    case 13: restart_envelope(chip); break;
    default: break;  // 7 (mixer), 14, 15: stored only
    }
}
