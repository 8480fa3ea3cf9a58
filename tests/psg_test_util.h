// SPDX-License-Identifier: MIT
// A chip as the engine starts it: 2034900 Hz clock, 44100 Hz output, reset.
#pragma once

#include "chip/psg.h"

inline PsgChip fresh_chip() {
    PsgChip chip;
    psg_init(chip, 2034900, 44100);
    psg_reset(chip);
    return chip;
}
