// SPDX-License-Identifier: MIT
// in_veltor: the exported input module, its host operations (plugin.cpp) and
// playback with the decode thread (decode.cpp).
//
// Two engines: plugin_engine plays, and from Play until Stop it belongs to the
// decode thread; plugin_probe_engine takes the loads of IsOurFile and InfoBox,
// so probing a file never touches the song being played.
#pragma once

#include <atomic>

#include "engine/engine.h"
#include "plugin/host.h"
#include "plugin/plugin_window.h"

#ifdef _WIN32
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

constexpr int PLUGIN_OUTPUT_RATE_HZ = 44100;
constexpr int PLUGIN_OUTPUT_CHANNELS = 2;
constexpr int PLUGIN_OUTPUT_BITS = 16;
constexpr int PLUGIN_FRAME_BYTES = 4;

// Ticks are added to a block until it holds at least this many frames.
constexpr int PLUGIN_BLOCK_MIN_FRAMES = 576;
// The longest tick: tempo 32767, the largest a TEMPO command sets, lasts
// trunc(32767 * 0.04334365325077399) = 1420 frames.
constexpr int PLUGIN_TICK_MAX_FRAMES = 1420;
static_assert(static_cast<int>(32767 * FRAMES_PER_TEMPO_UNIT) == PLUGIN_TICK_MAX_FRAMES, "longest tick");
// A block holds at most 575 frames and one more tick.
constexpr int PLUGIN_BLOCK_MAX_FRAMES = PLUGIN_BLOCK_MIN_FRAMES - 1 + PLUGIN_TICK_MAX_FRAMES;  // 1995
// The DSP may return up to twice the frames it was given, in the same buffer.
constexpr int PLUGIN_BLOCK_CAPACITY = 2 * PLUGIN_BLOCK_MAX_FRAMES;  // 3990 frames

// The host's output takes at most this many bytes per Write.
constexpr int PLUGIN_WRITE_MAX_BYTES = 8192;
// Refused writes in a row that are retried after a yield; later retries sleep 1 ms.
constexpr int PLUGIN_WRITE_YIELDS = 64;
constexpr int PLUGIN_ROOM_POLL_MS = 10;   // sleep between polls for room
constexpr int PLUGIN_DRAIN_POLL_MS = 1;   // sleep between polls at the song's end

// GetLength's result for a song whose dry run stopped at a SONG_RUN_LIMIT_*
// bound: the host's value for a stream of unknown length.
constexpr int PLUGIN_LENGTH_UNKNOWN = -1;

constexpr int PLUGIN_PATH_CAPACITY = 260;   // plugin_current_file: 259 characters and a NUL
constexpr int PLUGIN_TITLE_CAPACITY = 260;  // bytes GetFileInfo writes at most into the host's title
constexpr int PLUGIN_INFO_CAPACITY = 1024;  // InfoBox text

extern InModule plugin_module;
extern Engine plugin_engine;
extern Engine plugin_probe_engine;
// The file Play last loaded; when the host's name is longer, its last 259 characters.
extern char plugin_current_file[PLUGIN_PATH_CAPACITY];
extern PlatformThread plugin_thread;
extern std::atomic<int> plugin_stop_requested;       // 1 asks the decode thread to end
extern std::atomic<double> plugin_elapsed_seconds;  // song time rendered so far
extern StereoFrame plugin_block[PLUGIN_BLOCK_CAPACITY];

// The only export: the address of plugin_module, the same on every call.
extern "C" PLUGIN_EXPORT InModule* HOST_CALL winampGetInModule2();

// Host operations of playback.
int HOST_CALL Play(char* name);
void HOST_CALL Stop();
int HOST_CALL GetOutputTime();

// The decode thread; stop_flag is &plugin_stop_requested. Returns 0.
int plugin_decode_thread(void* stop_flag);

// Records that e has just been loaded by Play or IsOurFile with result loaded
// (0 = success): when nothing plays, GetLength reports the most recent load and
// InfoBox without a loadable file the title of the most recent successful one.
void plugin_note_load(const Engine& e, int loaded);

// Returns the plug-in to its state when the library was loaded. A decode thread
// must not be running. The tests start each case from here.
void plugin_library_reset();
