// SPDX-License-Identifier: MIT
// The native side of the web player's speed comparison: writes the busy
// twelve-voice benchmark song to a file for the browser, and measures how
// fast libvmus renders it here, the same way the page does (RENDER, blocks of
// 4096 frames, the best of three whole renders).
//
//     bench_native OUT.vmus SECONDS
//
// Prints one line: "native: X times real time (N frames in T ms)".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The song builder takes its constants from the engine's header, which wants
// an engine build named; the program links libvmus, which has its own.
#define VMUS_VARIANT_CONSOLE
#include "bench/bench_song.h"
#include "vmus/vmus.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_native OUT.vmus SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    if (!(seconds > 0 && seconds <= 3600)) {
        std::fprintf(stderr, "bench_native: SECONDS must be more than 0 and at most 3600\n");
        return 2;
    }
    const SongBuilder song = bench_busy_song(seconds);
    const std::vector<uint8_t>& bytes = song.bytes;
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "bench_native: cannot write %s\n", argv[1]);
        return 1;
    }
    static int16_t block[2 * 4096];
    double best_ms = 0;
    int64_t frames = 0;
    for (int round = 0; round < 3; ++round) {
        vmus_song* s = nullptr;
        const vmus_result r = vmus_open_memory(bytes.data(), bytes.size(), nullptr, &s);
        if (r != VMUS_OK) {
            std::fprintf(stderr, "bench_native: %s\n", vmus_error_string(r));
            return 1;
        }
        const auto t0 = std::chrono::steady_clock::now();
        int64_t n = 0;
        size_t got;
        while ((got = vmus_render(s, block, 4096)) > 0) n += static_cast<int64_t>(got);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        vmus_close(s);
        if (round == 0 || ms < best_ms) best_ms = ms;
        frames = n;
    }
    std::printf("native: %.0f times real time (%lld frames in %.1f ms)\n",
                frames / 44100.0 / (best_ms / 1000.0), static_cast<long long>(frames), best_ms);
    return 0;
}
