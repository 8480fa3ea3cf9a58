// What the engine tests share: the song builder and a fresh engine per case.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/song_builder.h"

// In the engine build's namespace: a binary may hold both builds' helpers.
inline namespace VMUS_ENGINE_NAMESPACE {

// A value-initialised engine after start-up, on the heap (it is about 80 KB).
inline std::unique_ptr<Engine> fresh_engine() {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    song_reset(*e);
    return e;
}

inline int load(Engine& e, const SongBuilder& song) { return song_load_memory(e, song.bytes.data(), song.bytes.size()); }

}  // namespace VMUS_ENGINE_NAMESPACE
