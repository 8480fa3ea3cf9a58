// SPDX-License-Identifier: MIT
// The audio sink's ring: storage and the wrap at its end.
#include "console/con_ring.h"

#include <cstring>
#include <new>

// Keeps the frames in one heap array and maps ever-growing positions to it by modulo, so storing
// and finding both split at the array's end.
int con_ring_open(ConRing& ring, uint64_t cap) {
    ring.frames = new (std::nothrow) ConFrame[cap];
    ring.cap = ring.frames ? cap : 0;
    return ring.frames ? 0 : 1;
}

void con_ring_close(ConRing& ring) {
    delete[] ring.frames;
    ring.frames = nullptr;
    ring.cap = 0;
}

void con_ring_put(ConRing& ring, uint64_t at, const ConFrame* frames, uint64_t n) {
    // At most two rounds for n <= cap: with cap 8, at 6 and n 5, two frames go to slots 6 and 7,
    // then three to slots 0 to 2.
    for (uint64_t i = 0; i < n;) {
        uint64_t run = n - i;
        ConFrame* to = ring.frames + (at + i) % ring.cap;
        const uint64_t to_end = ring.cap - (at + i) % ring.cap;
        if (run > to_end) run = to_end;
        std::memcpy(to, frames + i, static_cast<size_t>(run) * sizeof(ConFrame));
        i += run;
    }
}

const ConFrame* con_ring_run(const ConRing& ring, uint64_t at, uint64_t* n) {
    const uint64_t from = at % ring.cap;
    if (*n > ring.cap - from) *n = ring.cap - from;
    return ring.frames + from;
}

// w - keep frames are still needed: cap 8, w 10 and keep 5 leave room for 3.
uint64_t con_ring_room(const ConRing& ring, uint64_t w, uint64_t keep) { return ring.cap - (w - keep); }
