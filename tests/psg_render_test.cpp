// SPDX-License-Identifier: MIT
// The renderer against known sample sequences, and the invariance that a
// stretch with unchanged registers renders the same in calls of any sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chip/psg.h"
#include "tests/psg_test_util.h"

namespace {

struct Rendered {
    std::vector<int16_t> ch[3];
};

Rendered render(PsgChip& chip, int count) {
    Rendered r;
    for (auto& v : r.ch) v.assign(static_cast<size_t>(count), -1);
    int16_t* bufs[3] = {r.ch[0].data(), r.ch[1].data(), r.ch[2].data()};
    psg_render(chip, bufs, count);
    return r;
}

TEST(PsgRender, ToneAStartsLowAndRisesAfterHalfPeriod) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x38);
    psg_write(chip, 0, 100);
    psg_write(chip, 1, 0);
    psg_write(chip, 8, 15);
    const Rendered r = render(chip, 53);
    for (int i = 0; i <= 16; ++i) EXPECT_EQ(r.ch[0][i], 0) << i;
    EXPECT_EQ(r.ch[0][17], 21723);
    for (int i = 18; i <= 33; ++i) EXPECT_EQ(r.ch[0][i], 32767) << i;
    EXPECT_EQ(r.ch[0][34], 22087);
    for (int i = 35; i <= 51; ++i) EXPECT_EQ(r.ch[0][i], 0) << i;
    EXPECT_EQ(r.ch[0][52], 32403);
    for (int i = 0; i < 53; ++i) {
        EXPECT_EQ(r.ch[1][i], 0);
        EXPECT_EQ(r.ch[2][i], 0);
    }
}

TEST(PsgRender, EverythingOffGivesFixedLevel) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x3F);
    psg_write(chip, 8, 7);
    const Rendered r = render(chip, 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(r.ch[0][i], 2067) << i;
}

TEST(PsgRender, NoiseOnChannelA) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x37);
    psg_write(chip, 6, 1);
    psg_write(chip, 8, 15);
    const Rendered r = render(chip, 3);
    EXPECT_EQ(r.ch[0][0], 5680);
    EXPECT_EQ(r.ch[0][1], 0);
    EXPECT_EQ(r.ch[0][2], 7407);
    EXPECT_EQ(r.ch[1][0], 0);
}

TEST(PsgRender, NoiseShiftRegisterSequence) {
    // Noise period 1 clocks every 5681 sub-steps: 5 clocks fall in sample 0,
    // 11 by the end of sample 1, 17 by the end of sample 2. The first clock
    // turns the output low (0x12000); it stays low down to 0x12 and turns
    // high again at the 14th clock (0x9).
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x37);
    psg_write(chip, 6, 1);
    psg_write(chip, 8, 15);
    const struct { int32_t lfsr; uint8_t mask; } after[] = {{0x1200, 0x00}, {0x48, 0x00}};
    for (const auto& a : after) {
        render(chip, 1);
        EXPECT_EQ(chip.lfsr, a.lfsr);
        EXPECT_EQ(chip.noise_mask, a.mask);
    }
    // Sample 2 holds clocks 12 to 17: high from clock 14 (0x9) to 15, low
    // through 16, high again from clock 17 (0x4801) to the sample's end:
    // 5681 + 1727 sub-steps high.
    const Rendered r = render(chip, 1);
    EXPECT_EQ(r.ch[0][0], 7407);
    EXPECT_EQ(chip.lfsr, 0x4801);
    EXPECT_EQ(chip.noise_mask, 0xFF);
}

TEST(PsgRender, EnvelopeShape13RisesAndHolds) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x3F);
    psg_write(chip, 8, 0x10);
    psg_write(chip, 11, 1);
    psg_write(chip, 12, 0);
    psg_write(chip, 13, 13);
    const Rendered r = render(chip, 12);
    const int16_t expect[] = {368, 1036, 2920, 8231, 19518, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.ch[0][i], expect[i]) << i;
    EXPECT_NE(chip.env_stopped, 0);
}

TEST(PsgRender, EnvelopeShape0FallsOneStepPerSample) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x3F);
    psg_write(chip, 8, 0x10);
    psg_write(chip, 11, 6);
    psg_write(chip, 12, 0);
    psg_write(chip, 13, 0);
    const Rendered r = render(chip, 40);
    // Table entries 31, 30, ..., 8, 7, 7, 6, ..., 1, 0 on samples 0 to 32
    // (each 1.5 dB below the one above it, from 32767): a step is 6 * 5681 =
    // 34086 sub-steps, a little over a sample, so samples 0 and 25 take none.
    const int16_t expect[33] = {32767, 27570, 23197, 19518, 16422, 13818, 11626, 9782, 8231, 6925, 5827,
                                4903,  4125,  3471,  2920,  2457,  2067,  1740,  1464, 1232, 1036, 872,
                                734,   617,   519,   519,   437,   368,   309,   260,  219,  184,  0};
    for (int i = 0; i < 33; ++i) EXPECT_EQ(r.ch[0][i], expect[i]) << i;
    for (int i = 33; i < 40; ++i) EXPECT_EQ(r.ch[0][i], 0) << i;
}

TEST(PsgRender, FastToneBeatsAgainstSampleClock) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x38);
    psg_write(chip, 4, 3);
    psg_write(chip, 5, 0);
    psg_write(chip, 10, 12);
    EXPECT_EQ(chip.amp[2], 11626);
    const Rendered r = render(chip, 26);
    for (int i = 0; i <= 11; ++i) EXPECT_EQ(r.ch[2][i], 5579) << i;
    EXPECT_EQ(r.ch[2][12], 5611);
    for (int i = 13; i <= 24; ++i) EXPECT_EQ(r.ch[2][i], 6046) << i;
    EXPECT_EQ(r.ch[2][25], 5982);
}

TEST(PsgRender, SwitchedOffToneCounterDependsOnCallSizes) {
    auto setup = [] {
        PsgChip chip = fresh_chip();
        psg_write(chip, 7, 0x39);
        psg_write(chip, 0, 200);
        psg_write(chip, 1, 0);
        psg_write(chip, 8, 15);
        return chip;
    };
    PsgChip one = setup();
    const Rendered r1 = render(one, 60);
    PsgChip many = setup();
    std::vector<int16_t> r60;
    for (int i = 0; i < 60; ++i) r60.push_back(render(many, 1).ch[0][0]);
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(r1.ch[0][i], 32767) << i;
        EXPECT_EQ(r60[static_cast<size_t>(i)], 32767) << i;
    }
    EXPECT_EQ(one.tone_count[0], 1136200);
    EXPECT_EQ(many.tone_count[0], 22088);

    psg_write(one, 7, 0x38);
    psg_write(many, 7, 0x38);
    const Rendered after_one = render(one, 30);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(after_one.ch[0][i], 32767) << i;
    const Rendered after_many = render(many, 2);
    EXPECT_EQ(after_many.ch[0][0], 22087);
    EXPECT_EQ(after_many.ch[0][1], 0);
}

TEST(PsgRender, SilencedChannelHoldsItsLevelUntilRaised) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x38);
    psg_write(chip, 0, 10);  // 56810 sub-steps per half period
    psg_write(chip, 8, 0);
    const int32_t before = chip.tone_count[0];
    for (int n : {7, 1, 100, 3, 576}) {
        render(chip, n);
        EXPECT_EQ(chip.tone_level[0], 0);
        EXPECT_GE(chip.tone_count[0], 1);
        EXPECT_LE(chip.tone_count[0], before);
    }
    psg_write(chip, 8, 15);
    // The counter ran down only in the one-sample call (56810 - 32768); the
    // others held it, as their change was due inside them.
    ASSERT_EQ(chip.tone_count[0], 24042);
    const Rendered r = render(chip, 1);
    // Low until the pending change, then high for the rest of the sample:
    // (32768 - 24042) * 32767 >> 15.
    EXPECT_EQ(r.ch[0][0], 8725);
    EXPECT_EQ(chip.tone_level[0], 1);
}

TEST(PsgRender, CountZeroOnlyRaisesSwitchedOffTones) {
    PsgChip chip = fresh_chip();
    psg_write(chip, 7, 0x3A);  // tone B off
    PsgChip before = chip;
    int16_t dummy = 0;
    int16_t* bufs[3] = {&dummy, &dummy, &dummy};
    psg_render(chip, bufs, 0);
    EXPECT_EQ(chip.tone_level[1], 1);
    chip.tone_level[1] = before.tone_level[1];
    EXPECT_EQ(std::memcmp(&chip, &before, sizeof chip), 0);
}

// Registers held still, noise and envelope running: one call or many calls
// of any sizes give the same samples and the same final state.
TEST(PsgRender, SameSamplesWhateverTheCallSizes) {
    auto setup = [] {
        PsgChip chip = fresh_chip();
        psg_write(chip, 7, 0x30);  // tones A, B, C on; noise on A only
        psg_write(chip, 0, 37);
        psg_write(chip, 2, 0x23);
        psg_write(chip, 3, 1);
        psg_write(chip, 4, 3);
        psg_write(chip, 6, 5);
        psg_write(chip, 8, 13);
        psg_write(chip, 9, 0x10);
        psg_write(chip, 10, 9);
        psg_write(chip, 11, 40);
        psg_write(chip, 13, 14);
        return chip;
    };
    const int total = 1500;
    PsgChip whole = setup();
    const Rendered ref = render(whole, total);
    const int sizes[] = {1, 2, 3, 7, 64, 333, 576, 600};
    for (int size : sizes) {
        SCOPED_TRACE(size);
        PsgChip chip = setup();
        Rendered got;
        for (auto& v : got.ch) v.resize(total);
        for (int at = 0; at < total; at += size) {
            const int n = total - at < size ? total - at : size;
            int16_t* bufs[3] = {got.ch[0].data() + at, got.ch[1].data() + at, got.ch[2].data() + at};
            psg_render(chip, bufs, n);
        }
        for (int c = 0; c < 3; ++c) EXPECT_EQ(got.ch[c], ref.ch[c]) << "channel " << c;
        EXPECT_EQ(std::memcmp(&chip, &whole, sizeof chip), 0);
    }
}

TEST(PsgRender, ChipNeverResetRendersSilence) {
    PsgChip chip;
    psg_init(chip, 2034900, 44100);
    const Rendered r = render(chip, 5);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 5; ++i) EXPECT_EQ(r.ch[c][i], 0);
}

}  // namespace
