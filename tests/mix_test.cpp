// SPDX-License-Identifier: MIT
// Start-up and the stereo mixdown: sides, halving, centring on each block's
// true range, and wrapping instead of clipping; the fold of several frames a
// step against the plain loop and the plain arithmetic; skipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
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

// Each channel of each chip alone: its samples land in its own buffer and
// nowhere else, and sound on its chip's side only; the chips run at
// 2034900 Hz into 44100 Hz (5681 sub-steps per period unit).
TEST(MixInit, EachChannelSoundsInItsOwnBufferOnItsChipsSide) {
    for (int k = 0; k < MIX_CHIPS; ++k)
        for (int c = 0; c < PSG_CHANNELS; ++c) {
            SCOPED_TRACE("chip " + std::to_string(k) + ", channel " + std::to_string(c));
            auto e = fresh_engine();
            EXPECT_EQ(e->chips[k].step, 5681);
            set_tone(*e, k, c, 100, 15);
            const auto out = mix(*e, 200);
            for (int kk = 0; kk < MIX_CHIPS; ++kk)
                for (int cc = 0; cc < PSG_CHANNELS; ++cc) {
                    int high = 0;
                    for (int i = 0; i < 200; ++i) high += e->buffers.samples[kk][cc][i] == 32767;
                    if (kk == k && cc == c) EXPECT_GT(high, 50);
                    else EXPECT_EQ(high, 0) << "chip " << kk << ", channel " << cc;
                }
            int left = 0, right = 0;
            for (const StereoFrame& f : out) {
                left += f.left != 0;
                right += f.right != 0;
            }
            EXPECT_EQ(k < 2 ? right : left, 0);
            EXPECT_GT(k < 2 ? left : right, 150);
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

// The fold as plain arithmetic: halved sums, the centre rounded down, each
// side moved by it modulo 65536.
std::vector<StereoFrame> fold_reference(const ChannelBuffers& b, int count) {
    std::vector<int32_t> sums[2];
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < count; ++i) {
            int32_t sum = 0;
            for (int k = 2 * side; k < 2 * side + 2; ++k)
                for (int c = 0; c < PSG_CHANNELS; ++c) sum += b.samples[k][c][i];
            sums[side].push_back(sum / 2);
        }
    }
    std::vector<StereoFrame> out;
    if (count == 0) return out;
    int32_t centre[2];
    for (int side = 0; side < 2; ++side) {
        const auto range = std::minmax_element(sums[side].begin(), sums[side].end());
        centre[side] = (*range.first + *range.second) / 2;  // both >= 0: rounds down
    }
    auto wrap = [](int32_t v) {
        const int32_t m = ((v % 65536) + 65536) % 65536;
        return static_cast<int16_t>(m >= 32768 ? m - 65536 : m);
    };
    for (int i = 0; i < count; ++i)
        out.push_back({wrap(sums[0][static_cast<size_t>(i)] - centre[0]),
                       wrap(sums[1][static_cast<size_t>(i)] - centre[1])});
    return out;
}

// Channel buffers of one kind: random levels, each channel at 0 or 32767
// (sums up to 98301 and spans that wrap), or one side constant.
enum class Fill { Random, Extremes, OneSideConstant };

std::unique_ptr<ChannelBuffers> filled(Fill fill, uint32_t seed) {
    auto b = std::make_unique<ChannelBuffers>();
    std::mt19937 rng(seed);
    for (int k = 0; k < MIX_CHIPS; ++k)
        for (int c = 0; c < PSG_CHANNELS; ++c)
            for (int i = 0; i < MIX_BUFFER_FRAMES; ++i) {
                int16_t v = static_cast<int16_t>(rng() % 32768);
                if (fill == Fill::Extremes) v = (rng() & 1) ? 32767 : 0;
                if (fill == Fill::OneSideConstant && k >= 2) v = static_cast<int16_t>(1000 * (k + c));
                b->samples[k][c][i] = v;
            }
    return b;
}

// mix_fold (several frames a step where built so) and mix_fold_plain give
// the plain arithmetic's frames for every count from 0 to 20 (the tail
// after the last whole step, none and partial steps), around the step sizes
// and up to a full block, and write nothing past count.
TEST(MixFold, BothFoldsGiveThePlainArithmetic) {
    struct Case {
        const char* name;
        Fill fill;
    };
    const Case cases[] = {{"random", Fill::Random}, {"extremes", Fill::Extremes}, {"one side constant", Fill::OneSideConstant}};
    std::vector<int> counts;
    for (int n = 0; n <= 20; ++n) counts.push_back(n);
    for (int n : {31, 32, 33, 63, 64, 65, 575, 576, MIX_BUFFER_FRAMES - 1, MIX_BUFFER_FRAMES}) counts.push_back(n);
    using FoldFn = void (*)(const ChannelBuffers&, StereoFrame*, int);
    const std::pair<const char*, FoldFn> folds[] = {{"mix_fold", mix_fold}, {"mix_fold_plain", mix_fold_plain}};
    for (const Case& k : cases) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const auto b = filled(k.fill, seed);
            for (int n : counts) {
                const std::vector<StereoFrame> want = fold_reference(*b, n);
                for (const auto& fold : folds) {
                    SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed) + ", " + fold.first +
                                 ", count " + std::to_string(n));
                    std::vector<StereoFrame> got(static_cast<size_t>(n) + 1, StereoFrame{-7, -7});
                    fold.second(*b, got.data(), n);
                    for (int i = 0; i < n; ++i) {
                        ASSERT_EQ(got[static_cast<size_t>(i)].left, want[static_cast<size_t>(i)].left) << "frame " << i;
                        ASSERT_EQ(got[static_cast<size_t>(i)].right, want[static_cast<size_t>(i)].right) << "frame " << i;
                    }
                    EXPECT_EQ(got[static_cast<size_t>(n)].left, -7) << "nothing written past count";
                    EXPECT_EQ(got[static_cast<size_t>(n)].right, -7) << "nothing written past count";
                }
            }
        }
    }
}

// The channel samples frame-major, as the library hands them out: sample i
// of channel c of chip k at frame i, place 3k + c, for counts around the
// transpose's step of four and up to a full block, nothing written past count.
TEST(MixChannelFrames, EachFrameHoldsItsTwelveSamplesInChipOrder) {
    const auto b = filled(Fill::Random, 7);
    for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 63, 64, 65, MIX_BUFFER_FRAMES - 1, MIX_BUFFER_FRAMES}) {
        SCOPED_TRACE("count " + std::to_string(n));
        std::vector<int16_t> got(static_cast<size_t>(n + 1) * MIX_CHANNELS, -7);
        mix_channel_frames(*b, reinterpret_cast<int16_t(*)[MIX_CHANNELS]>(got.data()), n);
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < MIX_CHIPS; ++k)
                for (int c = 0; c < PSG_CHANNELS; ++c)
                    ASSERT_EQ(got[static_cast<size_t>(i * MIX_CHANNELS + k * PSG_CHANNELS + c)], b->samples[k][c][i])
                        << "frame " << i << ", chip " << k << ", channel " << c;
        for (int j = 0; j < MIX_CHANNELS; ++j)
            EXPECT_EQ(got[static_cast<size_t>(n * MIX_CHANNELS + j)], -7) << "nothing written past count";
    }
}

// The extremes of a side in the last frames only (in the part after the
// last whole step of the fold) and in the first: the centre must see them.
TEST(MixFold, ExtremesInTheFirstAndLastFramesCount) {
    for (int n : {9, 15, 17, 23, MIX_BUFFER_FRAMES}) {
        for (int at : {0, n - 1}) {
            SCOPED_TRACE("count " + std::to_string(n) + ", extreme at " + std::to_string(at));
            auto b = std::make_unique<ChannelBuffers>();
            for (int k = 0; k < MIX_CHIPS; ++k)
                for (int c = 0; c < PSG_CHANNELS; ++c)
                    for (int i = 0; i < n; ++i) b->samples[k][c][i] = 1000;
            for (int c = 0; c < PSG_CHANNELS; ++c) {
                b->samples[0][c][at] = 32767;  // left: 3000 everywhere, 50650 at the extreme
                b->samples[2][c][at] = 0;      // right: 3000 everywhere, 1500 at the extreme
            }
            std::vector<StereoFrame> out(static_cast<size_t>(n));
            mix_fold(*b, out.data(), n);
            // Centres (3000 + 50650) / 2 = 26825 and (1500 + 3000) / 2 = 2250.
            EXPECT_EQ(out[static_cast<size_t>(at)].left, 50650 - 26825);
            EXPECT_EQ(out[static_cast<size_t>(at)].right, 1500 - 2250);
            const int other = at == 0 ? n - 1 : 0;
            EXPECT_EQ(out[static_cast<size_t>(other)].left, 3000 - 26825);
            EXPECT_EQ(out[static_cast<size_t>(other)].right, 3000 - 2250);
        }
    }
}

// mix_skip leaves the chips where mix_render leaves them, so that what is
// rendered after a skip is what is rendered after a render of the same
// count; counts are clamped alike.
TEST(MixSkip, SkipThenRenderEqualsRenderThenRender) {
    auto setup = [](Engine& e) {
        set_tone(e, 0, 0, 50, 15);
        set_tone(e, 1, 2, 3, 12);
        psg_write(e.chips[2], 7, 0x30);  // noise on channel A of chip 2
        psg_write(e.chips[2], 6, 5);
        psg_write(e.chips[2], 8, 14);
        psg_write(e.chips[3], 8, 0x10);  // chip 3 channel A follows a repeating envelope
        psg_write(e.chips[3], 11, 9);
        psg_write(e.chips[3], 13, 10);
    };
    for (int count : {-3, 0, 1, 88, 217, MIX_BUFFER_FRAMES, MIX_BUFFER_FRAMES + 50}) {
        SCOPED_TRACE(count);
        auto rendered = fresh_engine();
        auto skipped = fresh_engine();
        setup(*rendered);
        setup(*skipped);
        std::vector<StereoFrame> discard(MIX_BUFFER_FRAMES);
        mix_render(*rendered, discard.data(), count);
        mix_skip(*skipped, count);
        for (int k = 0; k < MIX_CHIPS; ++k)
            EXPECT_EQ(std::memcmp(&rendered->chips[k], &skipped->chips[k], sizeof(PsgChip)), 0) << "chip " << k;
        const auto want = mix(*rendered, 300);
        const auto got = mix(*skipped, 300);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(got[static_cast<size_t>(i)].left, want[static_cast<size_t>(i)].left) << i;
            ASSERT_EQ(got[static_cast<size_t>(i)].right, want[static_cast<size_t>(i)].right) << i;
        }
    }
}

}  // namespace
