// SPDX-License-Identifier: MIT
// What differs between the two deliverables, fixed at build time. CMake
// defines VMUS_VARIANT_PLUGIN for the plug-in's engine and
// VMUS_VARIANT_CONSOLE for the console player's; the engine reads these
// constants with `if constexpr`, never a run-time flag.
#pragma once

#include <cstdint>

#include "format/song_format.h"

#if defined(VMUS_VARIANT_PLUGIN) && !defined(VMUS_VARIANT_CONSOLE)
constexpr bool VARIANT_PLUGIN = true;
#elif defined(VMUS_VARIANT_CONSOLE) && !defined(VMUS_VARIANT_PLUGIN)
constexpr bool VARIANT_PLUGIN = false;
#else
#error "define exactly one of VMUS_VARIANT_CONSOLE and VMUS_VARIANT_PLUGIN"
#endif

// Each build of the engine lives in a namespace of its own, inline so that a
// front end names it without qualification: the library links both builds
// into one binary, where their records and functions must not meet.
#if defined(VMUS_VARIANT_PLUGIN)
#define VMUS_ENGINE_NAMESPACE vmus_plugin_engine
#else
#define VMUS_ENGINE_NAMESPACE vmus_console_engine
#endif

inline namespace VMUS_ENGINE_NAMESPACE {

// Console: song_reset empties the image and song_load reads the file.
// Plug-in: song_reset rewinds the loaded song; song_load also measures the
// song with a dry run.
constexpr bool VARIANT_REWIND_RESET = VARIANT_PLUGIN;

// Only the console player prints the trace lines of seq_tick.
constexpr bool VARIANT_TRACE = !VARIANT_PLUGIN;

// Capacity of each channel buffer: the largest frame count of one mix_render call.
constexpr int MIX_BUFFER_FRAMES = VARIANT_PLUGIN ? 600 : 576;

constexpr uint16_t DEFAULT_TEMPO = 2048;        // tick length in units of 1/1017450 s
constexpr int32_t TEMPO_UNITS_PER_SECOND = SONG_TEMPO_UNITS_PER_SECOND;  // half the chip clock of 2034900 Hz

// The plug-in's seconds per tempo unit: the reciprocal of 1017450, rounded to double.
constexpr double PLUGIN_SECONDS_PER_TEMPO_UNIT = 9.828492800629023e-7;
static_assert(PLUGIN_SECONDS_PER_TEMPO_UNIT == 1.0 / TEMPO_UNITS_PER_SECOND, "the reciprocal, rounded");

// Seconds per tempo unit, as each deliverable computes a tick's song time:
// the console divides by 1017450.0, the plug-in multiplies by its reciprocal
// rounded to double. Both are IEEE double (no x87, no contraction).
inline double variant_tick_seconds(uint16_t tempo) {
    if constexpr (VARIANT_PLUGIN)
        return tempo * PLUGIN_SECONDS_PER_TEMPO_UNIT;
    else
        return tempo / 1017450.0;
}

// Output frames of one tick at 44100 Hz, the double result truncated toward
// zero. Console: tempo / (1017450 / 44100); plug-in: tempo * (44100 / 1017450).
// At multiples of 323 the two differ from the exact quotient in opposite ways
// (console: tempo 323 gives 13, plug-in: tempo 969 gives 41).
constexpr double TEMPO_UNITS_PER_FRAME = 23.071428571428573;
constexpr double FRAMES_PER_TEMPO_UNIT = 0.04334365325077399;
inline double variant_tick_frames_exact(uint16_t tempo) {
    if constexpr (VARIANT_PLUGIN)
        return tempo * FRAMES_PER_TEMPO_UNIT;
    else
        return tempo / TEMPO_UNITS_PER_FRAME;
}
inline int variant_tick_frames(uint16_t tempo) {
    return static_cast<int>(variant_tick_frames_exact(tempo));
}

}  // namespace VMUS_ENGINE_NAMESPACE
