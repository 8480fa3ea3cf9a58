// SPDX-License-Identifier: MIT
// The audio sink's ring: frames kept at positions counted over the ring's
// life (from 0 at the open, never wrapping in 64 bits), position p stored at
// p % cap. The writer and the reader keep their own positions; the ring only
// stores and finds the frames.
#pragma once

#include <cstdint>

#include "console/con_audio.h"

struct ConRing {
    ConFrame* frames;  // cap frames; null while closed
    uint64_t cap;         // frames the ring holds; > 0 while open
};

// Allocates a ring of cap frames (cap > 0). 0 when open; 1 when out of
// memory, with the ring left closed.
int con_ring_open(ConRing& ring, uint64_t cap);

// Frees the frames; the ring is closed (closing a closed ring does nothing).
void con_ring_close(ConRing& ring);

// Stores n frames (n <= cap) at positions at .. at + n - 1, wrapping at the
// end of the storage.
void con_ring_put(ConRing& ring, uint64_t at, const ConFrame* frames, uint64_t n);

// The frames from position at on that lie in one piece of the storage: their
// address, with *n (in: frames wanted) cut to the end of the storage.
const ConFrame* con_ring_run(const ConRing& ring, uint64_t at, uint64_t* n);

// Frames that may be stored from position w on without overwriting a frame at
// keep or later (keep <= w, w - keep <= cap).
uint64_t con_ring_room(const ConRing& ring, uint64_t w, uint64_t keep);
