// SPDX-License-Identifier: MIT
// The chip renderer against its plain reference (tests/psg_reference.cpp):
// the input bytes are register writes, resets and render calls applied to two
// chips alike. Every sample (0..32767) and the whole chip record must agree
// after each call, and the fast renderer gets buffers of exactly the count it
// is asked for, so AddressSanitizer sees any store past them. A call may be a
// skip instead (psg_skip) on the fast chip while the reference renders: the
// chip records must still agree.
//
// Input: a rate selector byte, then commands: 0x00..0xEF write register
// (byte & 15) with the next byte; 0xFF resets; 0xF0..0xFE render the 15-bit
// count in the next two bytes (capped by a per-input budget), or skip it
// when bit 15 of those two bytes is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "chip/psg.h"
#include "tests/psg_reference.h"

namespace {

constexpr int32_t FUZZ_CLOCK_HZ = 2034900;
// The mixdown's rate first; the last is the highest psg_init allows (below
// clock / 8), where the reloads come closest to the int32 range.
constexpr int32_t FUZZ_RATES_HZ[8] = {44100, 48000, 22050, 96000, 8000, 11025, 192000, 254361};
constexpr int FUZZ_SAMPLE_BUDGET = 1 << 15;  // samples rendered per input, per chip

struct Bytes {
    const uint8_t* p;
    size_t left;
    bool empty() const { return left == 0; }
    uint8_t next() {
        if (!left) return 0;
        --left;
        return *p++;
    }
};

void fail(const char* what) {
    std::fprintf(stderr, "fast and reference renderers differ: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    static PsgChip fast, ref;
    const int32_t rate = FUZZ_RATES_HZ[in.next() & 7];
    std::memset(&fast, 0, sizeof fast);
    std::memset(&ref, 0, sizeof ref);
    psg_init(fast, FUZZ_CLOCK_HZ, rate);
    psg_init(ref, FUZZ_CLOCK_HZ, rate);
    psg_reset(fast);
    psg_reset(ref);
    int budget = FUZZ_SAMPLE_BUDGET;
    while (!in.empty()) {
        const uint8_t op = in.next();
        if (op < 0xF0) {
            const uint8_t value = in.next();
            psg_write(fast, op & 15u, value);
            psg_write(ref, op & 15u, value);
            continue;
        }
        if (op == 0xFF) {
            psg_reset(fast);
            psg_reset(ref);
            continue;
        }
        const int high = in.next();  // two statements: the operands of | are unsequenced
        const int word = high << 8 | in.next();
        const bool skip = (word & 0x8000) != 0;
        int count = word & 0x7FFF;
        if (count > budget) count = budget;
        budget -= count;
        std::vector<int16_t> f[PSG_CHANNELS], r[PSG_CHANNELS];
        int16_t* fb[PSG_CHANNELS];
        int16_t* rb[PSG_CHANNELS];
        for (int c = 0; c < PSG_CHANNELS; ++c) {
            f[c].assign(static_cast<size_t>(count), -1);
            r[c].assign(static_cast<size_t>(count), -1);
            fb[c] = f[c].data();
            rb[c] = r[c].data();
        }
        psg_reference_render(ref, rb, count);
        if (skip) {
            psg_skip(fast, count);
            if (std::memcmp(&fast, &ref, sizeof fast) != 0) fail("chip state after a skip");
            continue;
        }
        psg_render(fast, fb, count);
        for (int c = 0; c < PSG_CHANNELS; ++c) {
            if (f[c] != r[c]) fail("samples");
            for (int16_t s : f[c])
                if (s < 0) fail("a sample below 0 or not written");
        }
        if (std::memcmp(&fast, &ref, sizeof fast) != 0) fail("chip state after the call");
    }
    return 0;
}
