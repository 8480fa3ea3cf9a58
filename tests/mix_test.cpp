// Start-up and the stereo mixdown: sides, halving, centring on each block's
// true range, and wrapping instead of clipping.
#include <gtest/gtest.h>

#include <vector>

#include "tests/test_util.h"

namespace {

// Fixed level on a channel with its tone switched off: a constant sample.
void set_constant(Engine& e, int chip, int channel, int level) {
    e.chips[chip].regs[7] |= static_cast<uint8_t>(1 << channel);
    psg_write(e.chips[chip], 7, e.chips[chip].regs[7]);
    psg_write(e.chips[chip], 8u + channel, level);
}

// A square wave of the given period on a channel at the given level.
void set_tone(Engine& e, int chip, int channel, int period, int level) {
    psg_write(e.chips[chip], 7, e.chips[chip].regs[7] & ~(1 << channel));
    psg_write(e.chips[chip], 2u * channel, period & 0xFF);
    psg_write(e.chips[chip], 2u * channel + 1, period >> 8);
    psg_write(e.chips[chip], 8u + channel, level);
}

std::vector<StereoFrame> mix(Engine& e, int count) {
    std::vector<StereoFrame> out(static_cast<size_t>(count), StereoFrame{-7, -7});
    EXPECT_EQ(mix_render(e, out.data(), count), count);
    return out;
}

TEST(MixInit, BindsEachChannelToItsOwnBuffer) {
    auto e = fresh_engine();
    for (int k = 0; k < MIX_CHIPS; ++k)
        for (int c = 0; c < PSG_CHANNELS; ++c) {
            EXPECT_EQ(e->chip_buffers[k][c], e->buffers.samples[k][c]);
            EXPECT_EQ(e->chips[k].step, 5681);
        }
}

TEST(MixRender, SilenceAndConstantSidesGiveZero) {
    auto e = fresh_engine();
    for (const StereoFrame& f : mix(*e, 100)) {
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.right, 0);
    }
    // Three loud channels on one side: every halved sum is 49150, above
    // 32767, and the block is still centred on its own value.
    for (int c = 0; c < 3; ++c) set_constant(*e, 0, c, 15);
    set_constant(*e, 3, 1, 9);
    for (const StereoFrame& f : mix(*e, MIX_BUFFER_FRAMES)) {
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.right, 0);
    }
}

TEST(MixRender, CentresOnTrueExtremesAboveFullScale) {
    // PSG 0 constant at 3 x 32767, PSG 1 channel A a square wave: halved
    // sums 49150 and 65534 (values between at the edges), all above 32767.
    // Centre (49150 + 65534) >> 1 = 57342; a minimum that started at 32767
    // would centre on 49150 and give 0 and 16384 instead.
    auto e = fresh_engine();
    for (int c = 0; c < 3; ++c) set_constant(*e, 0, c, 15);
    set_tone(*e, 1, 0, 100, 15);
    const auto out = mix(*e, 200);
    int lows = 0, highs = 0;
    for (const StereoFrame& f : out) {
        EXPECT_GE(f.left, -8192);
        EXPECT_LE(f.left, 8192);
        lows += f.left == -8192;
        highs += f.left == 8192;
        EXPECT_EQ(f.right, 0);
    }
    EXPECT_GT(lows, 50);
    EXPECT_GT(highs, 50);
}

TEST(MixRender, HalvesOddSumsAndCentresOnTheTruncatedMidpoint) {
    // Level 7 is 2067: halved 1033. Range 0..1033, centre 516.
    auto e = fresh_engine();
    set_tone(*e, 2, 0, 100, 7);
    const auto out = mix(*e, 120);
    bool saw_low = false, saw_high = false;
    for (const StereoFrame& f : out) {
        EXPECT_EQ(f.left, 0);
        saw_low |= f.right == -516;
        saw_high |= f.right == 517;
        EXPECT_GE(f.right, -516);
        EXPECT_LE(f.right, 517);
    }
    EXPECT_TRUE(saw_low);
    EXPECT_TRUE(saw_high);
}

TEST(MixRender, OneFrameBlockIsSilent) {
    auto e = fresh_engine();
    set_tone(*e, 0, 0, 3, 15);
    set_constant(*e, 2, 2, 12);
    const auto out = mix(*e, 1);
    EXPECT_EQ(out[0].left, 0);
    EXPECT_EQ(out[0].right, 0);
}

TEST(MixRender, WideSpanWrapsInsteadOfClipping) {
    // Six in-phase channels on the left: halved sums 0 and 98301, centre
    // 49150; a fully high sample is 49151, which wraps to -16385.
    auto e = fresh_engine();
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) set_tone(*e, k, c, 200, 15);
    const auto out = mix(*e, MIX_BUFFER_FRAMES);
    int wrapped = 0, lowest = 0;
    for (const StereoFrame& f : out) {
        wrapped += f.left == -16385;
        lowest += f.left == -49150 + 65536;  // 0 - 49150 wraps to 16386
    }
    EXPECT_GT(wrapped, 100);
    EXPECT_GT(lowest, 100);
}

TEST(MixRender, CountZeroStillRunsThePreStepAndFullBlockFits) {
    auto e = fresh_engine();
    psg_write(e->chips[3], 7, 0x3C);  // tone C off
    StereoFrame none[1] = {{5, 5}};
    EXPECT_EQ(mix_render(*e, none, 0), 0);
    EXPECT_EQ(none[0].left, 5);
    EXPECT_EQ(e->chips[3].tone_level[2], 1);
    std::vector<StereoFrame> full(MIX_BUFFER_FRAMES + 1, StereoFrame{9, 9});
    EXPECT_EQ(mix_render(*e, full.data(), MIX_BUFFER_FRAMES), MIX_BUFFER_FRAMES);
    EXPECT_EQ(full[MIX_BUFFER_FRAMES].left, 9) << "nothing written past count";
}

TEST(MixRender, PiecesRenderLongTicksInBufferSizedCalls) {
    // 1420 frames (the longest tick): pieces of MIX_BUFFER_FRAMES and the rest,
    // each centred on its own; the chips advance by all 1420 samples.
    auto e = fresh_engine();
    set_tone(*e, 0, 0, 50, 15);
    std::vector<StereoFrame> out(1420);
    EXPECT_EQ(mix_render_pieces(*e, out.data(), 1420), 1420);
    auto ref = fresh_engine();
    set_tone(*ref, 0, 0, 50, 15);
    std::vector<StereoFrame> parts(1420);
    int at = 0;
    for (int n : {MIX_BUFFER_FRAMES, MIX_BUFFER_FRAMES, 1420 - 2 * MIX_BUFFER_FRAMES}) {
        mix_render(*ref, parts.data() + at, n);
        at += n;
    }
    for (int i = 0; i < 1420; ++i) ASSERT_EQ(out[i].left, parts[i].left) << i;
    EXPECT_EQ(e->chips[0].tone_count[0], ref->chips[0].tone_count[0]);
}

}  // namespace
