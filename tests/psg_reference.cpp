// SPDX-License-Identifier: MIT
// Reference renderer at sub-step resolution, one sample at a time.
//
// Inside each output sample the chip runs from one noise clock to the next;
// for every channel the number of sub-steps its output is high (the area) is
// integrated exactly, so each sample is the channel's average over the sample
// times its amplitude. The envelope moves once per sample, before the output.
//
// The pre-step takes events off channels that cannot be heard changing: a
// switched-off tone, a tone at fixed level 0, and the noise clock while noise
// is off everywhere. Their counters get the call's length added when the
// event would fall inside the call, so they end the call where they began.
#include "tests/psg_reference.h"

static void clock_envelope(PsgChip& chip) {
    chip.env_count -= PSG_SUBSTEPS;
    if (chip.env_count > 0) return;
    // Several steps fall into one sample whenever env_reload < PSG_SUBSTEPS.
    // Counted in int: more than 159 steps in one sample (env_reload below
    // 207) would wrap an 8-bit count and index beyond vol_table. Bit 5 of
    // the position, two's complement, is set after an odd number of ramp ends.
    int step = chip.env_step;
    do {
        --step;
        chip.env_count += chip.env_reload;
    } while (chip.env_count <= 0);
    if (step < 0) {
        if (chip.env_hold) {
            if (chip.env_alternate) chip.env_attack ^= 31;
            chip.env_stopped = 1;
            step = 0;
        } else {
            if (chip.env_alternate && (step & 0x20)) chip.env_attack ^= 31;
            step &= 31;
        }
    }
    chip.env_step = static_cast<int8_t>(step);
    chip.env_amp = chip.vol_table[chip.env_step ^ chip.env_attack];
    for (int c = 0; c < PSG_CHANNELS; ++c)
        if (chip.env_select[c]) chip.amp[c] = chip.env_amp;
}

static void render_pass(PsgChip& chip, int16_t* const buffers[PSG_CHANNELS], int count) {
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
    if ((mixer & 0x38) == 0x38 && chip.noise_count <= length) chip.noise_count += length;
    int32_t gate = chip.noise_mask | mixer;

    for (int i = 0; i < count; ++i) {
        int32_t area[PSG_CHANNELS] = {0, 0, 0};
        int32_t left = PSG_SUBSTEPS;
        while (left > 0) {
            const int32_t next = chip.noise_count < left ? chip.noise_count : left;
            for (int c = 0; c < PSG_CHANNELS; ++c) {
                int32_t& count_c = chip.tone_count[c];
                const int32_t reload = chip.tone_reload[c];
                if (gate & (8 << c)) {
                    if (chip.tone_level[c]) area[c] += count_c;
                    count_c -= next;
                    while (count_c <= 0) {
                        count_c += reload;
                        if (count_c > 0) {
                            chip.tone_level[c] ^= 1;
                            if (chip.tone_level[c]) area[c] += reload;
                            break;
                        }
                        // A whole period lay inside the interval: one high half.
                        count_c += reload;
                        area[c] += reload;
                    }
                    if (chip.tone_level[c]) area[c] -= count_c;
                } else {
                    count_c -= next;
                    while (count_c <= 0) {
                        count_c += reload;
                        if (count_c > 0) {
                            chip.tone_level[c] ^= 1;
                            break;
                        }
                        count_c += reload;
                    }
                }
            }
            chip.noise_count -= next;
            if (chip.noise_count <= 0) {
                if ((chip.lfsr + 1) & 2) {  // bits 0 and 1 differ: the output flips
                    chip.noise_mask = static_cast<uint8_t>(~chip.noise_mask);
                    gate = chip.noise_mask | mixer;
                }
                if (chip.lfsr & 1) chip.lfsr ^= PSG_LFSR_FEEDBACK;
                chip.lfsr >>= 1;
                chip.noise_count += chip.noise_reload;
            }
            left -= next;
        }
        if (!chip.env_stopped) clock_envelope(chip);
        for (int c = 0; c < PSG_CHANNELS; ++c)
            buffers[c][i] = static_cast<int16_t>((area[c] * chip.amp[c]) >> 15);
    }
}

void psg_reference_render(PsgChip& chip, int16_t* const buffers[PSG_CHANNELS], int count) {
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
