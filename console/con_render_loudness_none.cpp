// SPDX-License-Identifier: MIT
// The loudness meter of a build without libebur128: no measurement.
#include "console/con_render.h"

struct ConMeter {};

ConMeter* con_meter_new(int32_t) { return nullptr; }
void con_meter_add(ConMeter*, const ConPiece&, int) {}
int con_meter_end(ConMeter*, ConTags& t) {
    t.loudness = 0;
    return 1;
}

int con_render_loudness(vmus_song*, const ConRenderOptions&, int, ConTags& t, int* signal) {
    t.loudness = 0;
    if (signal) *signal = 0;
    return 1;
}
