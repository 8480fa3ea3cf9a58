// SPDX-License-Identifier: MIT
// The fast renderer against the plain reference: long random streams of
// register writes and render calls, every sample and the whole chip state
// compared after each call. psg_skip against both: the state it leaves is
// the one the reference's render leaves, and skipping a stream's first calls
// then rendering the rest gives the samples of rendering them all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chip/psg.h"
#include "tests/psg_reference.h"

namespace {

// Names the first field in which two chips differ; empty when they are equal.
std::string first_difference(const PsgChip& a, const PsgChip& b) {
    std::ostringstream s;
    auto field = [&s](const char* name, int index, long long x, long long y) {
        if (x == y || !s.str().empty()) return;
        s << name;
        if (index >= 0) s << '[' << index << ']';
        s << ": reference " << x << ", fast " << y;
    };
    field("rate", -1, a.rate, b.rate);
    for (int r = 0; r < PSG_REGISTERS; ++r) field("regs", r, a.regs[r], b.regs[r]);
    field("step", -1, a.step, b.step);
    for (int c = 0; c < PSG_CHANNELS; ++c) {
        field("tone_reload", c, a.tone_reload[c], b.tone_reload[c]);
        field("tone_count", c, a.tone_count[c], b.tone_count[c]);
        field("tone_level", c, a.tone_level[c], b.tone_level[c]);
        field("amp", c, a.amp[c], b.amp[c]);
        field("env_select", c, a.env_select[c], b.env_select[c]);
    }
    field("noise_reload", -1, a.noise_reload, b.noise_reload);
    field("noise_count", -1, a.noise_count, b.noise_count);
    field("noise_mask", -1, a.noise_mask, b.noise_mask);
    field("lfsr", -1, a.lfsr, b.lfsr);
    field("env_reload", -1, a.env_reload, b.env_reload);
    field("env_count", -1, a.env_count, b.env_count);
    field("env_amp", -1, a.env_amp, b.env_amp);
    field("env_step", -1, a.env_step, b.env_step);
    field("env_hold", -1, a.env_hold, b.env_hold);
    field("env_alternate", -1, a.env_alternate, b.env_alternate);
    field("env_attack", -1, a.env_attack, b.env_attack);
    field("env_stopped", -1, a.env_stopped, b.env_stopped);
    for (int i = 0; i < PSG_VOL_STEPS; ++i) field("vol_table", i, a.vol_table[i], b.vol_table[i]);
    if (s.str().empty() && std::memcmp(&a, &b, sizeof a) != 0) s << "bytes differ outside the named fields";
    return s.str();
}

// What the streams went through, so that a generator that stops reaching a
// case makes the test fail instead of passing on easy input.
struct Coverage {
    long calls_count_zero = 0;
    long calls_noise_gated_tone = 0;   // a channel with tone and noise both on and a level above 0
    long calls_noise_only = 0;         // a channel with tone off, noise on, level above 0
    long calls_envelope_followed = 0;  // a channel follows a running envelope
    long calls_envelope_fast = 0;      // ... stepping more than once per sample
    long calls_tone_fast = 0;          // an audible tone whose level changes more than once per sample
    long calls_held_tone = 0;          // a switched-off tone or a fixed level 0 with its counter due in the call
};

void note_coverage(const PsgChip& chip, int count, Coverage& cov) {
    const uint8_t mixer = chip.regs[7];
    const int32_t length = count * PSG_SUBSTEPS;
    if (count == 0) ++cov.calls_count_zero;
    bool gated = false, noise_only = false, env = false, env_fast = false, tone_fast = false, held = false;
    for (int c = 0; c < PSG_CHANNELS; ++c) {
        const bool tone_on = !(mixer & (1 << c));
        const bool noise_on = !(mixer & (8 << c));
        const bool audible = chip.regs[8 + c] != 0;
        if (tone_on && noise_on && audible) gated = true;
        if (!tone_on && noise_on && audible) noise_only = true;
        if (chip.env_select[c] && !chip.env_stopped) {
            env = true;
            if (chip.env_reload < PSG_SUBSTEPS) env_fast = true;
        }
        if (tone_on && audible && chip.tone_reload[c] < PSG_SUBSTEPS) tone_fast = true;
        if ((!tone_on || !audible) && chip.tone_count[c] <= length && count > 0) held = true;
    }
    cov.calls_noise_gated_tone += gated;
    cov.calls_noise_only += noise_only;
    cov.calls_envelope_followed += env;
    cov.calls_envelope_fast += env_fast;
    cov.calls_tone_fast += tone_fast;
    cov.calls_held_tone += held;
}

// Register values drawn to reach every branch of the renderer often: short
// and long periods, each mixer pattern, fixed and envelope amplitudes.
class WriteStream {
public:
    explicit WriteStream(uint32_t seed) : rng_(seed) {}

    int below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

    // A 12-bit tone period: often below 6 (shorter than a sample at the
    // usual rate), often in the musical range, sometimes anything.
    int tone_period() {
        switch (below(4)) {
        case 0: return below(8);
        case 1: return 20 + below(600);
        default: return below(4096);
        }
    }
    int envelope_period() {
        switch (below(4)) {
        case 0: return below(4);          // several steps per sample
        case 1: return 4 + below(60);     // a step every sample or few
        case 2: return 64 + below(2000);
        default: return below(65536);
        }
    }
    int mixer() {
        static const int common[] = {0x38, 0x3F, 0x31, 0x30, 0x37, 0x00, 0x0E, 0x29, 0x1C};
        return below(3) == 0 ? below(256) : common[below(static_cast<int>(sizeof common / sizeof common[0]))];
    }
    int amplitude() {
        switch (below(6)) {
        case 0: return 0;
        case 1: return 16 + below(16);  // follows the envelope
        case 2: return below(256);      // masked to 5 bits
        default: return 1 + below(15);
        }
    }

    // One to four register writes, or now and then a reset.
    template <typename Write, typename Reset>
    void writes(Write write, Reset reset) {
        if (below(200) == 0) {
            reset();
            return;
        }
        const int n = 1 + below(4);
        for (int k = 0; k < n; ++k) {
            const int what = below(20);
            if (what < 5) {
                const int c = below(3);
                const int period = tone_period();
                if (below(4) != 0) write(2 * c, period & 0xFF);
                if (below(4) != 0) write(2 * c + 1, (period >> 8) | (below(8) == 0 ? 0xF0 : 0));
            } else if (what < 7) {
                write(6, below(8) == 0 ? below(256) : below(32));
            } else if (what < 10) {
                write(7, mixer());
            } else if (what < 14) {
                write(8 + below(3), amplitude());
            } else if (what < 16) {
                const int period = envelope_period();
                write(11, period & 0xFF);
                if (below(3) != 0) write(12, period >> 8);
            } else if (what < 18) {
                write(13, below(10) == 0 ? below(256) : below(16));
            } else {
                write(14 + below(4), below(256));  // 14, 15 and ignored numbers
            }
        }
    }

    // Samples per call: 0 to 600, small counts often.
    int call_size() {
        switch (below(8)) {
        case 0: return below(4);
        case 1: return below(40);
        default: return below(601);
        }
    }

private:
    std::mt19937 rng_;
};

struct Config {
    const char* name;
    int32_t clock_hz;
    int32_t rate_hz;
    uint32_t seed;
    int calls;
};

// What the skipped calls of the streams went through.
struct SkipCoverage {
    long calls = 0;
    long calls_count_zero = 0;
    long calls_envelope_steps = 0;  // a running envelope steps in the call
    long calls_envelope_stops = 0;  // a holding envelope ends its ramp in the call
    long calls_envelope_ramps = 0;  // a repeating envelope passes a ramp end in the call
    long calls_noise_runs = 0;      // noise is on for some channel
    long calls_tone_changes = 0;    // a tone that is heard changes level more than once in the call
};

void note_skip_coverage(const PsgChip& before, const PsgChip& after, int count, SkipCoverage& cov) {
    ++cov.calls;
    cov.calls_count_zero += count == 0;
    if (!before.env_stopped && after.env_step != before.env_step) {
        ++cov.calls_envelope_steps;
        if (after.env_stopped) ++cov.calls_envelope_stops;
        else if (after.env_step > before.env_step) ++cov.calls_envelope_ramps;
    }
    cov.calls_noise_runs += (before.regs[7] & 0x38) != 0x38;
    for (int c = 0; c < PSG_CHANNELS; ++c)
        if (!(before.regs[7] & (1 << c)) && before.regs[8 + c] != 0 &&
            before.tone_reload[c] < count * PSG_SUBSTEPS / 2) {
            ++cov.calls_tone_changes;
            break;
        }
}

// Runs one stream on a reference chip and a fast chip side by side. With
// skips, the fast chip skips each call with probability one half instead of
// rendering it. Returns false after the first difference (already reported).
bool run_stream(const Config& cfg, Coverage& cov, SkipCoverage* skips = nullptr) {
    std::mt19937 coin(cfg.seed * 7919u + 1u);
    PsgChip ref, fast;
    psg_init(ref, cfg.clock_hz, cfg.rate_hz);
    psg_init(fast, cfg.clock_hz, cfg.rate_hz);
    psg_reset(ref);
    psg_reset(fast);
    WriteStream stream(cfg.seed);
    std::vector<int16_t> want[PSG_CHANNELS], got[PSG_CHANNELS];
    for (int call = 0; call < cfg.calls; ++call) {
        stream.writes(
            [&](int reg, int value) {
                psg_write(ref, static_cast<unsigned>(reg), value);
                psg_write(fast, static_cast<unsigned>(reg), value);
            },
            [&] {
                psg_reset(ref);
                psg_reset(fast);
            });
        const int count = stream.call_size();
        note_coverage(ref, count, cov);
        int16_t* want_bufs[PSG_CHANNELS];
        int16_t* got_bufs[PSG_CHANNELS];
        for (int c = 0; c < PSG_CHANNELS; ++c) {
            // One spare sample past the end catches a write beyond count.
            want[c].assign(static_cast<size_t>(count) + 1, -7);
            got[c].assign(static_cast<size_t>(count) + 1, -7);
            want_bufs[c] = want[c].data();
            got_bufs[c] = got[c].data();
        }
        const PsgChip before = ref;
        psg_reference_render(ref, want_bufs, count);
        if (skips && (coin() & 1)) {
            psg_skip(fast, count);
            note_skip_coverage(before, ref, count, *skips);
            const std::string diff = first_difference(ref, fast);
            if (!diff.empty()) {
                ADD_FAILURE() << cfg.name << ": skip " << call << " of " << count << " samples: " << diff;
                return false;
            }
            continue;
        }
        psg_render(fast, got_bufs, count);
        for (int c = 0; c < PSG_CHANNELS; ++c) {
            for (int i = 0; i <= count; ++i) {
                if (want[c][static_cast<size_t>(i)] != got[c][static_cast<size_t>(i)]) {
                    ADD_FAILURE() << cfg.name << ": call " << call << " of " << count << " samples, channel " << c
                                  << ", sample " << i << ": reference " << want[c][static_cast<size_t>(i)]
                                  << ", fast " << got[c][static_cast<size_t>(i)];
                    return false;
                }
            }
        }
        const std::string diff = first_difference(ref, fast);
        if (!diff.empty()) {
            ADD_FAILURE() << cfg.name << ": call " << call << " of " << count << " samples: " << diff;
            return false;
        }
    }
    return true;
}

// The system's clock and rate, and others that make period units shorter
// (more level changes and noise clocks per sample) or longer.
const Config CONFIGS[] = {
    {"2034900 Hz / 44100 Hz, seed 1", 2034900, 44100, 1u, 8000},
    {"2034900 Hz / 44100 Hz, seed 2", 2034900, 44100, 2u, 8000},
    {"2034900 Hz / 44100 Hz, seed 3", 2034900, 44100, 3u, 8000},
    {"2034900 Hz / 44100 Hz, seed 4", 2034900, 44100, 4u, 8000},
    {"2034900 Hz / 22050 Hz", 2034900, 22050, 5u, 5000},
    {"1000000 Hz / 48000 Hz", 1000000, 48000, 6u, 5000},
    {"8000000 Hz / 44100 Hz", 8000000, 44100, 7u, 4000},
    {"4000000 Hz / 8000 Hz", 4000000, 8000, 8u, 3000},
    {"20000000 Hz / 8000 Hz", 20000000, 8000, 9u, 300},    // step 105: hundreds of events per sample
    {"1000000 Hz / 60000 Hz", 1000000, 60000, 10u, 3000},  // step 15729: period 2 just under a sample
};

TEST(PsgDiff, RandomStreamsMatchTheReference) {
    Coverage cov;
    for (const Config& cfg : CONFIGS) {
        SCOPED_TRACE(cfg.name);
        if (!run_stream(cfg, cov)) break;
    }
    // Of 52300 calls; about half of what the streams reach now.
    EXPECT_GT(cov.calls_count_zero, 800);
    EXPECT_GT(cov.calls_noise_gated_tone, 8000);
    EXPECT_GT(cov.calls_noise_only, 9000);
    EXPECT_GT(cov.calls_envelope_followed, 9000);
    EXPECT_GT(cov.calls_envelope_fast, 1500);
    EXPECT_GT(cov.calls_tone_fast, 4500);
    EXPECT_GT(cov.calls_held_tone, 15000);
}

TEST(PsgSkip, RandomStreamsLeaveTheReferenceState) {
    Coverage cov;
    SkipCoverage skips;
    for (const Config& cfg : CONFIGS) {
        SCOPED_TRACE(cfg.name);
        if (!run_stream(cfg, cov, &skips)) break;
    }
    // Of about 26000 skipped calls; about half of what the streams reach now.
    EXPECT_GT(skips.calls_count_zero, 400);
    EXPECT_GT(skips.calls_envelope_steps, 5000);
    EXPECT_GT(skips.calls_envelope_stops, 1200);
    EXPECT_GT(skips.calls_envelope_ramps, 450);
    EXPECT_GT(skips.calls_noise_runs, 10000);
    EXPECT_GT(skips.calls_tone_changes, 6000);
}

// One stream recorded as steps: a register write, a reset or a call.
struct StreamStep {
    enum Kind { WRITE, RESET, CALL } kind;
    int reg;
    int value;  // the value written, or the call's sample count
};

std::vector<StreamStep> record_stream(uint32_t seed, int calls) {
    WriteStream stream(seed);
    std::vector<StreamStep> steps;
    for (int call = 0; call < calls; ++call) {
        stream.writes([&](int reg, int value) { steps.push_back({StreamStep::WRITE, reg, value}); },
                      [&] { steps.push_back({StreamStep::RESET, 0, 0}); });
        steps.push_back({StreamStep::CALL, 0, stream.call_size()});
    }
    return steps;
}

// For every split point k of a stream: the calls before k skipped, the rest
// rendered, give the samples of rendering every call and the same end state.
TEST(PsgSkip, SkipThenRenderAtEverySplitPoint) {
    for (uint32_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(seed);
        const std::vector<StreamStep> steps = record_stream(seed, 160);
        auto apply = [](PsgChip& chip, const StreamStep& st) {
            if (st.kind == StreamStep::WRITE) psg_write(chip, static_cast<unsigned>(st.reg), st.value);
            if (st.kind == StreamStep::RESET) psg_reset(chip);
        };
        // Every call rendered: the samples of each call, channel after channel.
        PsgChip whole;
        psg_init(whole, 2034900, 44100);
        psg_reset(whole);
        const PsgChip start = whole;
        std::vector<std::vector<int16_t>> want;
        for (const StreamStep& st : steps) {
            apply(whole, st);
            if (st.kind != StreamStep::CALL) continue;
            std::vector<int16_t> out(static_cast<size_t>(PSG_CHANNELS) * static_cast<size_t>(st.value) + 1, -7);
            int16_t* bufs[PSG_CHANNELS] = {out.data(), out.data() + st.value, out.data() + 2 * st.value};
            psg_render(whole, bufs, st.value);
            want.push_back(out);
        }
        const int calls = static_cast<int>(want.size());
        for (int split = 0; split <= calls; ++split) {
            PsgChip chip = start;
            int call = 0;
            bool same = true;
            for (const StreamStep& st : steps) {
                apply(chip, st);
                if (st.kind != StreamStep::CALL) continue;
                if (call < split) {
                    psg_skip(chip, st.value);
                } else {
                    std::vector<int16_t> out(want[static_cast<size_t>(call)].size(), -7);
                    int16_t* bufs[PSG_CHANNELS] = {out.data(), out.data() + st.value, out.data() + 2 * st.value};
                    psg_render(chip, bufs, st.value);
                    if (out != want[static_cast<size_t>(call)]) {
                        ADD_FAILURE() << "split " << split << ": call " << call << " of " << st.value
                                      << " samples differs";
                        same = false;
                        break;
                    }
                }
                ++call;
            }
            if (!same) break;
            ASSERT_EQ(first_difference(whole, chip), "") << "split " << split;
        }
    }
}

// The envelope's closed-form skip where a per-sample walk would take many
// steps: skips of one to many samples compared with the reference, for
// holding and repeating shapes, from a fresh start and from mid-ramp.
TEST(PsgSkip, EnvelopeSkipsOfAnyLength) {
    struct Case {
        const char* name;
        int32_t clock_hz, rate_hz;
        int period, shape;
        int lead;  // samples rendered first, to start mid-ramp
    };
    const Case cases[] = {
        {"shape 0 falls once and holds, period 6", 2034900, 44100, 6, 0, 0},
        {"shape 11 falls and holds high, period 1", 2034900, 44100, 1, 11, 3},
        {"shape 13 rises and holds, period 0", 2034900, 44100, 0, 13, 0},
        {"shape 8 repeats falling, period 3", 2034900, 44100, 3, 8, 1},
        {"shape 10 alternates, period 0, 630 steps a sample", 20000000, 8000, 0, 10, 0},
        {"shape 14 alternates, period 2000", 2034900, 44100, 2000, 14, 7},
        {"shape 12 repeats rising, period 65535", 1000000, 60000, 65535, 12, 0},
        {"shape 9 falls and holds, period 65535 at the highest rate", 2034900, 254361, 65535, 9, 0},
        // 32 steps of 1024 * 5681 sub-steps: the ramp ends exactly on the end of sample 5680.
        {"shape 0, period 1024, the ramp ends on a sample's end", 2034900, 44100, 1024, 0, 0},
    };
    for (const Case& k : cases) {
        for (int count : {1, 2, 31, 32, 33, 576, 5000, 32767, 40000}) {
            SCOPED_TRACE(std::string(k.name) + ", skip " + std::to_string(count));
            PsgChip ref;
            psg_init(ref, k.clock_hz, k.rate_hz);
            psg_reset(ref);
            const int writes[][2] = {{7, 0x3E}, {0, 40}, {8, 0x10}, {9, 0x10}, {10, 9},
                                     {11, k.period & 0xFF}, {12, k.period >> 8}, {13, k.shape}};
            for (const auto& w : writes) psg_write(ref, static_cast<unsigned>(w[0]), w[1]);
            std::vector<int16_t> lead[PSG_CHANNELS];
            int16_t* bufs[PSG_CHANNELS];
            for (int c = 0; c < PSG_CHANNELS; ++c) {
                lead[c].assign(static_cast<size_t>(k.lead) + 1, 0);
                bufs[c] = lead[c].data();
            }
            psg_reference_render(ref, bufs, k.lead);
            PsgChip fast = ref;
            std::vector<int16_t> out[PSG_CHANNELS];
            for (int c = 0; c < PSG_CHANNELS; ++c) {
                out[c].assign(static_cast<size_t>(count), 0);
                bufs[c] = out[c].data();
            }
            psg_reference_render(ref, bufs, count);
            psg_skip(fast, count);
            EXPECT_EQ(first_difference(ref, fast), "");
        }
    }
}

// Named situations with fixed writes and call sizes, each compared after
// every call. A step writes a register, renders step.value samples (R) or
// resets the chip (RESET).
TEST(PsgDiff, NamedSituations) {
    struct Step {
        int reg;
        int value;
    };
    constexpr int R = -1;       // render
    constexpr int RESET = 99;  // psg_reset
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"switched-off tone held over calls of one sample, then on",
         {{7, 0x39}, {0, 200}, {8, 15}, {R, 1}, {R, 1}, {R, 1}, {R, 57}, {R, 1}, {7, 0x38}, {R, 1}, {R, 1}, {R, 40}}},
        {"switched-off tone held over one long call, then on",
         {{7, 0x39}, {0, 200}, {8, 15}, {R, 60}, {7, 0x38}, {R, 30}, {R, 30}}},
        {"silenced channel keeps its level until raised",
         {{7, 0x38}, {0, 10}, {8, 0}, {R, 7}, {R, 1}, {R, 100}, {R, 3}, {R, 576}, {8, 15}, {R, 1}, {R, 50}}},
        {"count 0 between mixer changes",
         {{7, 0x3A}, {R, 0}, {7, 0x38}, {9, 9}, {2, 77}, {R, 0}, {R, 3}, {7, 0x3A}, {R, 0}, {R, 5}}},
        {"envelope period 0, several steps per sample, calls of growing size",
         {{7, 0x3F}, {8, 0x10}, {11, 0}, {12, 0}, {13, 10}, {R, 1}, {R, 2}, {R, 3}, {R, 5}, {R, 8}, {R, 13}, {R, 21}}},
        {"envelope period 1, shape 13 rises and holds",
         {{7, 0x3F}, {8, 0x10}, {11, 1}, {13, 13}, {R, 3}, {R, 9}, {R, 1}}},
        {"envelope period 6, shape 0, on two channels with tones",
         {{7, 0x38}, {0, 30}, {2, 3}, {8, 0x10}, {9, 0x1F}, {11, 6}, {13, 0}, {R, 20}, {R, 20}}},
        {"holding shapes 11 and 15 stop inside a call",
         {{7, 0x3E}, {0, 40}, {8, 0x10}, {11, 2}, {13, 11}, {R, 70}, {13, 15}, {R, 70}, {R, 5}}},
        {"envelope restarted between calls",
         {{7, 0x38}, {0, 90}, {8, 0x10}, {11, 7}, {13, 14}, {R, 9}, {13, 14}, {R, 9}, {13, 8}, {R, 40}}},
        {"noise clocks split samples of tones",
         {{7, 0x00}, {0, 37}, {2, 2}, {4, 300}, {6, 0}, {8, 15}, {9, 11}, {10, 0x10}, {11, 3}, {13, 12}, {R, 200}}},
        {"noise period 8 on a tone that is low for long",
         {{7, 0x36}, {0, 0xF4}, {1, 0x01}, {6, 8}, {8, 14}, {R, 300}, {R, 1}, {R, 299}}},
        {"noise only, periods 1 and 31",
         {{7, 0x37}, {6, 1}, {8, 15}, {R, 100}, {6, 31}, {R, 100}, {6, 5}, {R, 100}, {6, 6}, {R, 100}}},
        {"tone periods shorter than a sample",
         {{7, 0x38}, {0, 1}, {2, 2}, {4, 5}, {8, 15}, {9, 12}, {10, 7}, {R, 333}, {0, 0}, {2, 6}, {R, 77}}},
        {"a period shortened below the running count",
         {{7, 0x38}, {0, 100}, {8, 15}, {R, 17}, {0, 50}, {R, 40}, {0, 100}, {R, 40}, {1, 0x0F}, {R, 40}}},
        {"reset between calls",
         {{7, 0x30}, {0, 3}, {6, 2}, {8, 15}, {R, 10}, {RESET, 0}, {R, 10}, {7, 0x38}, {R, 10}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PsgChip ref, fast;
        psg_init(ref, 2034900, 44100);
        psg_reset(ref);
        fast = ref;
        int call = 0;
        for (const Step& st : k.steps) {
            if (st.reg == RESET) {
                psg_reset(ref);
                psg_reset(fast);
                continue;
            }
            if (st.reg >= 0) {
                psg_write(ref, static_cast<unsigned>(st.reg), st.value);
                psg_write(fast, static_cast<unsigned>(st.reg), st.value);
                continue;
            }
            std::vector<int16_t> want[PSG_CHANNELS], got[PSG_CHANNELS];
            int16_t* want_bufs[PSG_CHANNELS];
            int16_t* got_bufs[PSG_CHANNELS];
            for (int c = 0; c < PSG_CHANNELS; ++c) {
                want[c].assign(static_cast<size_t>(st.value) + 1, -7);
                got[c].assign(static_cast<size_t>(st.value) + 1, -7);
                want_bufs[c] = want[c].data();
                got_bufs[c] = got[c].data();
            }
            psg_reference_render(ref, want_bufs, st.value);
            psg_render(fast, got_bufs, st.value);
            for (int c = 0; c < PSG_CHANNELS; ++c) EXPECT_EQ(got[c], want[c]) << "call " << call << ", channel " << c;
            EXPECT_EQ(first_difference(ref, fast), "") << "call " << call;
            ++call;
        }
    }
}

// At 20 MHz and 8000 Hz a period unit is 105 sub-steps and envelope period 0
// steps every 52: 630 steps in each sample, more than an 8-bit position can
// count. Shape 10 alternates: after 630, 1260 and 1890 steps the envelope is
// 22, 12 and 2 steps into a rising ramp (ramps 19, 39 and 59), at table
// entries 22, 12 and 2.
TEST(PsgDiff, EnvelopeStepsBeyondAnEightBitCount) {
    PsgChip ref;
    psg_init(ref, 20000000, 8000);
    psg_reset(ref);
    ASSERT_EQ(ref.env_reload, 52);
    psg_write(ref, 7, 0x3F);
    psg_write(ref, 8, 0x10);
    psg_write(ref, 13, 10);
    PsgChip fast = ref;
    const int16_t expect[3] = {6925, 1232, 219};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        int16_t a[2][PSG_CHANNELS];
        int16_t* ref_bufs[PSG_CHANNELS] = {&a[0][0], &a[0][1], &a[0][2]};
        int16_t* fast_bufs[PSG_CHANNELS] = {&a[1][0], &a[1][1], &a[1][2]};
        psg_reference_render(ref, ref_bufs, 1);
        psg_render(fast, fast_bufs, 1);
        EXPECT_EQ(a[0][0], expect[i]);
        EXPECT_EQ(a[1][0], expect[i]);
        EXPECT_EQ(first_difference(ref, fast), "");
    }
    EXPECT_EQ(fast.env_step, 29);
    EXPECT_EQ(fast.env_attack, 31);
}

// Calls longer than one pass of PSG_MAX_RENDER samples, whose pre-step runs
// once per pass, with held counters, noise and envelope in play.
TEST(PsgDiff, CallsLongerThanOnePass) {
    struct Case {
        const char* name;
        int mixer;
        int tone_a, tone_b, tone_c;
        int amp_a, amp_b, amp_c;
        int noise, env_period, shape;
        int count;
    };
    const Case cases[] = {
        {"tones, one pass exactly", 0x38, 284, 3, 1000, 15, 9, 0, 15, 0, 0, 32767},
        {"tone A off, noise on A, one sample more", 0x31, 284, 57, 4095, 15, 12, 10, 8, 300, 14, 32768},
        {"envelope on B, noise on B and C", 0x0E, 2, 1, 500, 0, 0x10, 7, 1, 1, 10, 70000},
        {"all off, envelope ramps", 0x3F, 0, 0, 0, 0x1F, 3, 0x10, 31, 5000, 12, 65535},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PsgChip ref, fast;
        psg_init(ref, 2034900, 44100);
        psg_reset(ref);
        const int writes[][2] = {{7, k.mixer}, {0, k.tone_a & 0xFF}, {1, k.tone_a >> 8}, {2, k.tone_b & 0xFF},
                                 {3, k.tone_b >> 8}, {4, k.tone_c & 0xFF}, {5, k.tone_c >> 8}, {8, k.amp_a},
                                 {9, k.amp_b}, {10, k.amp_c}, {6, k.noise}, {11, k.env_period & 0xFF},
                                 {12, k.env_period >> 8}, {13, k.shape}};
        for (const auto& w : writes) psg_write(ref, static_cast<unsigned>(w[0]), w[1]);
        fast = ref;
        std::vector<int16_t> want[PSG_CHANNELS], got[PSG_CHANNELS];
        int16_t* want_bufs[PSG_CHANNELS];
        int16_t* got_bufs[PSG_CHANNELS];
        for (int c = 0; c < PSG_CHANNELS; ++c) {
            want[c].assign(static_cast<size_t>(k.count), -7);
            got[c].assign(static_cast<size_t>(k.count), -7);
            want_bufs[c] = want[c].data();
            got_bufs[c] = got[c].data();
        }
        for (int round = 0; round < 2; ++round) {
            psg_reference_render(ref, want_bufs, k.count);
            psg_render(fast, got_bufs, k.count);
            for (int c = 0; c < PSG_CHANNELS; ++c) EXPECT_EQ(got[c], want[c]) << "round " << round << ", channel " << c;
            EXPECT_EQ(first_difference(ref, fast), "") << "round " << round;
        }
    }
}

}  // namespace
