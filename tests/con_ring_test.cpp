// SPDX-License-Identifier: MIT
// The audio sink's ring: frames stored across the end of the storage come
// back in order, runs never pass the end, and the room keeps the frames the
// reader may still need.
#include <gtest/gtest.h>

#include <vector>

#include "console/con_ring.h"

namespace {

// Frame p of a stream: its position in both channels, told apart.
ConFrame frame_at(uint64_t p) { return ConFrame{static_cast<int16_t>(p), static_cast<int16_t>(~p)}; }

TEST(ConRing, FramesComeBackInOrderAcrossTheWrap) {
    // Writes of every size from 1 to the whole ring, read back in runs of a
    // different size, over several turns of a ring of 7 frames.
    const uint64_t cap = 7;
    for (uint64_t put = 1; put <= cap; ++put)
        for (uint64_t want = 1; want <= cap; ++want) {
            SCOPED_TRACE("put " + std::to_string(put) + ", read " + std::to_string(want));
            ConRing ring{};
            ASSERT_EQ(con_ring_open(ring, cap), 0);
            uint64_t w = 0, r = 0;
            while (r < 5 * cap) {
                const uint64_t n = con_ring_room(ring, w, r) < put ? con_ring_room(ring, w, r) : put;
                std::vector<ConFrame> in;
                for (uint64_t i = 0; i < n; ++i) in.push_back(frame_at(w + i));
                con_ring_put(ring, w, in.data(), n);
                w += n;
                while (r < w) {
                    uint64_t got = want < w - r ? want : w - r;
                    const ConFrame* run = con_ring_run(ring, r, &got);
                    ASSERT_GE(got, 1u);
                    ASSERT_LE(run + got, ring.frames + cap) << "a run passes the end of the storage";
                    for (uint64_t i = 0; i < got; ++i) {
                        ASSERT_EQ(run[i].left, frame_at(r + i).left) << r + i;
                        ASSERT_EQ(run[i].right, frame_at(r + i).right) << r + i;
                    }
                    r += got;
                }
            }
            con_ring_close(ring);
            EXPECT_EQ(ring.frames, nullptr);
        }
}

TEST(ConRing, RoomKeepsWhatIsStillNeeded) {
    ConRing ring{};
    ASSERT_EQ(con_ring_open(ring, 10), 0);
    const struct {
        uint64_t w, keep, room;
    } cases[] = {{0, 0, 10}, {4, 0, 6}, {10, 0, 0}, {13, 5, 2}, {1000003, 999995, 2}, {20, 20, 10}};
    for (const auto& c : cases) EXPECT_EQ(con_ring_room(ring, c.w, c.keep), c.room) << c.w << " " << c.keep;
    // A run asked for from the last slot is one frame long.
    uint64_t n = 5;
    EXPECT_EQ(con_ring_run(ring, 29, &n), ring.frames + 9);
    EXPECT_EQ(n, 1u);
    con_ring_close(ring);
    con_ring_close(ring);  // closing a closed ring does nothing
}

}  // namespace
