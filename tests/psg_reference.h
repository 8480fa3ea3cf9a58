// SPDX-License-Identifier: MIT
// The renderer in its plainest form: every output sample simulated from noise
// clock to noise clock, each channel's high time integrated exactly. The fast
// renderer in chip/psg_render.cpp must give the same samples and leave the
// same chip state; the differential test compares the two.
#pragma once

#include <cstdint>

#include "chip/psg.h"

// Same contract as psg_render: count 0..32767 per pass (longer calls run as
// passes of at most PSG_MAX_RENDER samples), buffers[0..2] hold count samples.
void psg_reference_render(PsgChip& chip, int16_t* const buffers[PSG_CHANNELS], int count);
