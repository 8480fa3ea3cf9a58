// SPDX-License-Identifier: MIT
// A fake media player for the plug-in tests: it fills the host's slots of the
// descriptor and an output module with functions that record every call, and
// a PluginWindow that records posted messages and message boxes. One
// instance, because the host's slots carry no context.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "plugin_songs.h"

struct FakeHost {
    std::mutex mu;
    std::condition_variable changed;  // notified after every recorded call

    // What the plug-in did, in order: "Open(44100,2,16,-1,-1)", "CanWrite", ...
    std::vector<std::string> calls;
    std::vector<uint8_t> pcm;             // bytes of accepted Writes since the last Open
    std::vector<int> write_attempts;      // byte count of every Write call, refused or not
    std::vector<int> dsp_frames;          // frames given to dsp_dosamples, one per block
    std::vector<int> sa_times_ms;         // SAAddPCMData timestamps
    std::vector<int> vsa_times_ms;        // VSAAddPCMData timestamps
    std::vector<uint32_t> posts;          // messages posted to the main window
    std::vector<std::string> boxes;       // "caption|text" of every message box
    int can_write_polls = 0;              // CanWrite calls
    int is_playing_polls = 0;             // IsPlaying calls
    int accepted_writes = 0;

    // How the output behaves.
    int open_result = 25;          // latency in ms; negative: the output cannot open
    int can_write_bytes = 1 << 20;  // CanWrite's answer while not paused
    bool paused = false;            // set by Pause(1): CanWrite answers 0
    int refusals = 0;               // Write answers 1 this many times before it accepts
    bool refuse_forever = false;
    int still_playing = 0;          // IsPlaying answers 1 this many times
    bool playing_forever = false;
    int written_ms = 0;             // GetWrittenTime
    int output_ms = 0;              // GetOutputTime
    bool dsp_active = false;
    bool dsp_doubles = false;       // dsp_dosamples repeats every frame
    // The host's Stop arriving during a call: the stop request is set as the
    // stop_at_count-th call recorded as stop_at_call begins.
    std::string stop_at_call;
    int stop_at_count = 1;

    // Waits (at most a generous guard time against a hang) until pred holds
    // under the lock; false when it never did.
    bool wait_for(const std::function<bool()>& pred);
    int count(const std::string& call);
};

extern FakeHost* fake_host;
extern PluginWindow fake_window;
extern bool fake_thread_create_fails;  // the next decode threads cannot be created

// Resets the plug-in and a new fake host, fills the descriptor's host slots and
// runs Init. Returns the descriptor.
InModule& fake_host_start();
void fake_host_finish();

// A directory of this process's own under the temporary directory, ending in '/'.
std::string song_dir();

// Writes song to a new file in song_dir(); returns its path.
std::string write_song_file(const SongBuilder& song, const std::string& name);
