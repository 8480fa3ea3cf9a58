// SPDX-License-Identifier: MIT
// Chip initialisation, reset and register writes: the conversions into
// reloads and amplitudes, checked against known values.
#include <gtest/gtest.h>

#include <cstring>

#include "chip/psg.h"
#include "tests/psg_test_util.h"

namespace {

// Checks how chip settings and register writes become the numbers the chip runs on: period
// reloads, running counters, amplitudes and envelope state. The opening test calls psg_init alone;
// the others start from fresh_chip(), which adds psg_reset, because init leaves the reloads at
// zero. From there they call psg_write and read the chip's fields directly, in places setting a
// counter by hand to stand for a chip in mid-run. Most expected periods are multiples of step,
// which is 5681 at this clock and rate.
TEST(PsgInit, StepAndVolumeTable) {
    PsgChip chip;
    psg_init(chip, 2034900, 44100);
    EXPECT_EQ(chip.rate, 44100);
    EXPECT_EQ(chip.step, 5681);
    // Each index down divides the value by about 1.1885: 32767 / 1.1885 is 27570. Index 0 leaves
    // that series, since 184 would be followed by about 155, and is exactly 0 so that it is
    // silent.
    const struct { int index, value; } table[] = {{31, 32767}, {30, 27570}, {29, 23197}, {16, 2457},
                                                 {15, 2067},  {3, 260},    {2, 219},    {1, 184}, {0, 0}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.index);
        EXPECT_EQ(chip.vol_table[t.index], t.value);
    }
    // Init leaves reloads and the shift register at zero: no reset yet.
    EXPECT_EQ(chip.tone_reload[0], 0);
    EXPECT_EQ(chip.lfsr, 0);
}

TEST(PsgReset, FreshChipPowerOnState) {
    PsgChip chip = fresh_chip();
    EXPECT_EQ(chip.lfsr, 1);
    EXPECT_EQ(chip.noise_mask, 0xFF);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(chip.tone_reload[c], 5681);
        EXPECT_EQ(chip.tone_count[c], 5681);
        EXPECT_EQ(chip.amp[c], 0);
        EXPECT_EQ(chip.tone_level[c], 0);
    }
    EXPECT_EQ(chip.noise_reload, 5681);
    EXPECT_EQ(chip.noise_count, 5681);
    // Envelope period 0 counts as half a step, 5681 / 2 = 2840 rounded down, where tone and noise
    // period 0 count as a whole one.
    EXPECT_EQ(chip.env_reload, 2840);
    EXPECT_EQ(chip.env_count, 2840);
    EXPECT_EQ(chip.env_amp, 32767);
    EXPECT_EQ(chip.env_step, 31);
    EXPECT_EQ(chip.env_stopped, 0);
    EXPECT_EQ(chip.regs[7], 0);
}

TEST(PsgReset, KeepsRegisters14And15AndConfiguration) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 14, 0x5A);
    psg_write(chip, 15, 0xA5);
    // A non-zero value here lets the later check on register 0 show that the reset cleared it.
    psg_write(chip, 0, 100);
    psg_reset(chip);
    EXPECT_EQ(chip.regs[14], 0x5A);
    EXPECT_EQ(chip.regs[15], 0xA5);
    EXPECT_EQ(chip.regs[0], 0);
    EXPECT_EQ(chip.step, 5681);
    EXPECT_EQ(chip.vol_table[31], 32767);
}

TEST(PsgWrite, PeriodsAndMasks) {
    const struct {
        const char* name;
        unsigned reg;
        int value;
        unsigned check_reg;
        int stored;
    } cases[] = {
        {"tone high part keeps 4 bits", 1, 0xFF, 1, 0x0F},
        {"noise period keeps 5 bits", 6, 0xFF, 6, 31},
        {"shape keeps 4 bits", 13, 0xFF, 13, 15},
        {"amplitude keeps 5 bits", 8, 0x20, 8, 0},
        {"value reduced to 8 bits", 0, 0x1FF, 0, 0xFF},
        {"mixer stored whole", 7, 0xC7, 7, 0xC7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PsgChip chip = fresh_chip();
        psg_write(chip, c.reg, c.value);
        EXPECT_EQ(chip.regs[c.check_reg], c.stored);
    }
    PsgChip chip = fresh_chip();
    // The mask leaves period 31, and 31 * 5681 = 176111.
    psg_write(chip, 6, 0xFF);
    EXPECT_EQ(chip.noise_reload, 176111);
    psg_write(chip, 0, 0xFF);
    psg_write(chip, 1, 0x0F);
    EXPECT_EQ(chip.tone_reload[0], 23263695);  // period 4095
    psg_write(chip, 0, 0);
    psg_write(chip, 1, 0);
    EXPECT_EQ(chip.tone_reload[0], 5681);  // period 0 sounds like period 1
    psg_write(chip, 11, 0xFF);
    psg_write(chip, 12, 0xFF);
    EXPECT_EQ(chip.env_reload, 372304335);
    psg_write(chip, 11, 0);
    psg_write(chip, 12, 0);
    EXPECT_EQ(chip.env_reload, 2840);
}

TEST(PsgWrite, AmplitudeLevelsAndEnvelopeSelect) {
    // A level n from 1 to 15 takes table entry 2n + 1, so 7 gives entry 15, which is 2067. Level 0
    // gives 0, not entry 1. Bit 0x10 selects the envelope, and the amplitude is then env_amp; 0x20
    // is masked away first.
    const struct { int value, amp, select; } cases[] = {
        {15, 32767, 0}, {1, 260, 0}, {0, 0, 0}, {12, 11626, 0}, {7, 2067, 0},
        {0x10, 32767, 1}, {0x1F, 32767, 1}, {0x20, 0, 0}, {0x3F, 32767, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        PsgChip chip = fresh_chip();  // envelope shape 0 restarted: env_amp 32767
        psg_write(chip, 9, c.value);
        EXPECT_EQ(chip.amp[1], c.amp);
        EXPECT_EQ(chip.env_select[1] != 0, c.select != 0);
        EXPECT_EQ(chip.amp[0], 0);
    }
}

TEST(PsgWrite, PeriodChangeMovesRunningCounter) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 0, 100);
    chip.tone_count[0] = 3 * 5681;
    // The counter moves by the difference of the reloads: 3 + 50 - 100 = -47 steps, which is held
    // at 1.
    psg_write(chip, 0, 50);
    EXPECT_EQ(chip.tone_count[0], 1);  // would have gone negative

    chip = fresh_chip();
    psg_write(chip, 0, 50);
    chip.tone_count[0] = 3 * 5681;
    psg_write(chip, 0, 100);
    EXPECT_EQ(chip.tone_count[0], 53 * 5681);
}

TEST(PsgWrite, ShapeWriteRestartsEnvelopeEachTime) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 11, 3);
    psg_write(chip, 13, 10);
    chip.env_step = 12;
    chip.env_count = 7;
    psg_write(chip, 13, 10);
    EXPECT_EQ(chip.env_step, 31);
    EXPECT_EQ(chip.env_count, 3 * 5681);
    EXPECT_EQ(chip.env_amp, 32767);

    // Bit 2 of the shape sets attack to 31. The starting amplitude is the table entry at env_step
    // ^ attack: 31 ^ 0 gives 32767 and 31 ^ 31 gives 0. Shapes below 8 always hold.
    const struct { int shape, attack, hold, alternate, amp; } shapes[] = {
        {0, 0, 1, 0, 32767},  {4, 31, 1, 1, 0},     {8, 0, 0, 0, 32767}, {10, 0, 0, 1, 32767},
        {11, 0, 1, 1, 32767}, {13, 31, 1, 0, 0},    {14, 31, 0, 1, 0},   {15, 31, 1, 1, 0},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.shape);
        psg_write(chip, 13, s.shape);
        EXPECT_EQ(chip.env_attack, s.attack);
        EXPECT_EQ(chip.env_hold != 0, s.hold != 0);
        EXPECT_EQ(chip.env_alternate != 0, s.alternate != 0);
        EXPECT_EQ(chip.env_amp, s.amp);
    }
}

TEST(PsgWrite, InertRegistersChangeNothingElse) {
    PsgChip before = fresh_chip();
    for (unsigned reg : {14u, 15u, 7u, 16u, 200u}) {
        SCOPED_TRACE(reg);
        PsgChip chip = before;
        psg_write(chip, reg, 0x77);
        if (reg < 16) {
            EXPECT_EQ(chip.regs[reg], 0x77);
            // Puts the one expected difference back, so that the byte comparison sees only side
            // effects.
            chip.regs[reg] = before.regs[reg];
        }
        EXPECT_EQ(std::memcmp(&chip, &before, sizeof chip), 0);
    }
}

}  // namespace
