// SPDX-License-Identifier: MIT
// Helpers shared by the song tool's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tool.h"

// The bytes of source, which must assemble without errors.
inline std::vector<uint8_t> assemble_ok(const std::string& source) {
    std::vector<uint8_t> out;
    std::string errors;
    EXPECT_EQ(tool_assemble(source, "t.vmt", &out, &errors), 0) << errors << "\n" << source;
    return out;
}

#ifdef VMUS_SONGS_SOURCE_DIR
// The names of songs/*.vmt, sorted: each is built into a .vmus.
inline std::vector<std::string> demo_songs() {
    std::vector<std::string> names;
    for (const auto& f : std::filesystem::directory_iterator(VMUS_SONGS_SOURCE_DIR))
        if (f.path().extension() == ".vmt") names.push_back(f.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}
#endif
