// SPDX-License-Identifier: MIT
// References for the library's tests, computed on the engine builds directly
// by each front end's rules, and the test songs. The test itself sees only the
// public header; these live in one file per engine build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ApiTestSong {
    std::string name;
    std::vector<uint8_t> bytes;
    const char* error;  // the refusal text, or null for a playable song
};

// The plug-in tests' songs and the hostile table's files.
std::vector<ApiTestSong> api_test_songs();

// Interleaved frames, at most max_frames of them.
// The file render: from the first note, exact tick lengths with the fraction
// carried, pieces of at most 576 frames, up to the run limit.
// At rate_hz: the engine started with mix_init_rate.
std::vector<int16_t> reference_render(const std::vector<uint8_t>& song, size_t max_frames, int32_t rate_hz = 44100);
// The console play loop: every tick's whole frames, in pieces of at most 576.
std::vector<int16_t> reference_play(const std::vector<uint8_t>& song, size_t max_frames, int32_t rate_hz = 44100);
// The plug-in's PCM: every tick that does not end the song, pieces of at most 600.
std::vector<int16_t> reference_plugin(const std::vector<uint8_t>& song, size_t max_frames);
// The plug-in's dry-run length in ms, -1 when bounded.
int reference_plugin_length_ms(const std::vector<uint8_t>& song);
