// SPDX-License-Identifier: MIT
#include "plugin_fake_host.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

// Records what the plug-in does to its host and answers as the test has arranged. Each host
// function builds a Recorder, which locks the FakeHost, appends the call's text and wakes wait_for
// when the function returns, so the test thread and the decode thread share one ordered log.
// fake_host_start must run before any of these functions is called, because they reach the host
// through this pointer. It resets the plug-in, makes a new FakeHost and fills both modules before
// Init.
FakeHost* fake_host = nullptr;
// Stays in force until it is cleared, either by the test or by the next fake_host_start.
bool fake_thread_create_fails = false;

// The test binary links with --wrap=pthread_create, so a test can make the
// decode thread's creation fail.
extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
// With --wrap the linker sends calls of pthread_create here and binds the __real_ name to the
// library's function; C linkage keeps both names unmangled. The error is returned and not put in
// errno, as pthread functions do.
extern "C" int __wrap_pthread_create(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
    if (fake_thread_create_fails) return EAGAIN;
    return __real_pthread_create(t, attr, fn, arg);
}

// The predicate runs with mu held and is tried again after each recorded call. It must not lock mu
// itself, so count cannot be used inside it.
bool FakeHost::wait_for(const std::function<bool()>& pred) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(60), pred);
}

// Compares whole texts, so arguments must be spelled out: "Write" alone would not match
// "Write(2464)".
int FakeHost::count(const std::string& call) {
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
}

namespace {

// Holds the lock for as long as the object lives, so the rest of a host function's body runs under
// it too. A function must build only one Recorder, because a second would block on the same mutex.
struct Recorder {
    std::unique_lock<std::mutex> lock;
    explicit Recorder(const std::string& call) : lock(fake_host->mu) {
        FakeHost& h = *fake_host;
        h.calls.push_back(call);
        // Only matching calls lower the count, and it equals 0 just once, so the request is set a
        // single time. With "IsPlaying" and 2, the first call leaves 1 and the second sets the
        // request before its answer is worked out.
        if (!h.stop_at_call.empty() && call == h.stop_at_call && --h.stop_at_count == 0)
            plugin_stop_requested.store(1);
    }
    ~Recorder() { fake_host->changed.notify_all(); }
};

std::string args(std::initializer_list<int> values) {
    std::string s = "(";
    // A length above 1 means a value already follows the bracket, so {2, 16} becomes "(2,16)"
    // without spaces.
    for (int v : values) s += (s.size() > 1 ? "," : "") + std::to_string(v);
    return s + ")";
}

// Output module.
int out_open(int rate, int channels, int bits, int buffer_ms, int prebuffer_ms) {
    Recorder r("Open" + args({rate, channels, bits, buffer_ms, prebuffer_ms}));
    // Only the PCM starts afresh with each Open; calls, attempts and counters keep adding up over
    // several plays on one host.
    fake_host->pcm.clear();
    return fake_host->open_result;
}
void out_close() { Recorder r("Close"); }
int out_write(char* buf, int bytes) {
    Recorder r("Write(" + std::to_string(bytes) + ")");
    FakeHost& h = *fake_host;
    // Noted before any refusal, so write_attempts includes refused calls while pcm and
    // accepted_writes do not.
    h.write_attempts.push_back(bytes);
    if (h.refuse_forever) return 1;
    if (h.refusals > 0) {
        --h.refusals;
        return 1;
    }
    h.pcm.insert(h.pcm.end(), buf, buf + bytes);
    ++h.accepted_writes;
    return 0;
}
int out_can_write() {
    Recorder r("CanWrite");
    // Counted even while the answer is 0, which lets a test see that the thread is waiting for
    // room.
    ++fake_host->can_write_polls;
    return fake_host->paused ? 0 : fake_host->can_write_bytes;
}
int out_is_playing() {
    Recorder r("IsPlaying");
    FakeHost& h = *fake_host;
    ++h.is_playing_polls;
    if (h.playing_forever) return 1;
    if (h.still_playing > 0) {
        --h.still_playing;
        return 1;
    }
    return 0;
}
int out_pause(int pause) {
    Recorder r("Pause(" + std::to_string(pause) + ")");
    fake_host->paused = pause != 0;
    return 0;
}
void out_set_volume(int v) { Recorder r("SetVolume(" + std::to_string(v) + ")"); }
void out_set_pan(int p) { Recorder r("SetPan(" + std::to_string(p) + ")"); }
int out_get_output_time() {
    Recorder r("GetOutputTime");
    return fake_host->output_ms;
}
int out_get_written_time() {
    Recorder r("GetWrittenTime");
    return fake_host->written_ms;
}

// Input module's host slots.
void sa_vsa_init(int latency, int rate) { Recorder r("SAVSAInit" + args({latency, rate})); }
void sa_vsa_deinit() { Recorder r("SAVSADeInit"); }
// The time is kept out of the call text, so the text is the same for each block and tests can
// search for it.
void sa_add_pcm(void*, int channels, int bits, int time_ms) {
    Recorder r("SAAddPCMData" + args({channels, bits}));
    fake_host->sa_times_ms.push_back(time_ms);
}
void vsa_add_pcm(void*, int channels, int bits, int time_ms) {
    Recorder r("VSAAddPCMData" + args({channels, bits}));
    fake_host->vsa_times_ms.push_back(time_ms);
}
void vsa_set_info(int rate, int channels) { Recorder r("VSASetInfo" + args({rate, channels})); }
int dsp_is_active() {
    Recorder r("dsp_isactive");
    return fake_host->dsp_active ? 1 : 0;
}
// When doubling, the caller's buffer must have room for twice the frames given.
int dsp_do_samples(short* samples, int frames, int bits, int channels, int rate) {
    Recorder r("dsp_dosamples" + args({bits, channels, rate}));
    fake_host->dsp_frames.push_back(frames);
    if (!fake_host->dsp_doubles) return frames;
    // Every frame twice, expanded in place from the end.
    for (int i = frames - 1; i >= 0; --i) {
        // Both samples are read before anything is written. Going backwards, frame i lands at 4 *
        // i and above, past the frames not yet read: frame 1 is read from 2 and 3 and written to 4
        // to 7.
        const short l = samples[2 * i], rr = samples[2 * i + 1];
        samples[4 * i] = samples[4 * i + 2] = l;
        samples[4 * i + 1] = samples[4 * i + 3] = rr;
    }
    return 2 * frames;
}
void set_info(int bitrate, int rate, int stereo, int synched) {
    Recorder r("SetInfo" + args({bitrate, rate, stereo, synched}));
}

void window_post(PluginWindow*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    Recorder r("post(" + std::to_string(message) + "," + std::to_string(wparam) + "," + std::to_string(lparam) + ")");
    fake_host->posts.push_back(message);
}
void window_box(PluginWindow*, const char* text, const char* caption) {
    Recorder r("MessageBox");
    fake_host->boxes.push_back(std::string(caption) + "|" + text);
}

OutModule fake_out;

}  // namespace

PluginWindow fake_window = {window_post, window_box};

InModule& fake_host_start() {
    // The plug-in is reset while the old host still exists; only then is that host deleted.
    plugin_library_reset();
    delete fake_host;
    fake_host = new FakeHost;
    fake_thread_create_fails = false;
    // Clears the module left by an earlier test before its functions are set again.
    fake_out = OutModule{};
    fake_out.Open = out_open;
    fake_out.Close = out_close;
    fake_out.Write = out_write;
    fake_out.CanWrite = out_can_write;
    fake_out.IsPlaying = out_is_playing;
    fake_out.Pause = out_pause;
    fake_out.SetVolume = out_set_volume;
    fake_out.SetPan = out_set_pan;
    fake_out.GetOutputTime = out_get_output_time;
    fake_out.GetWrittenTime = out_get_written_time;
    InModule& m = *winampGetInModule2();
    m.hMainWindow = &fake_window;
    m.SAVSAInit = sa_vsa_init;
    m.SAVSADeInit = sa_vsa_deinit;
    m.SAAddPCMData = sa_add_pcm;
    m.VSAAddPCMData = vsa_add_pcm;
    m.VSASetInfo = vsa_set_info;
    m.dsp_isactive = dsp_is_active;
    m.dsp_dosamples = dsp_do_samples;
    m.SetInfo = set_info;
    m.outMod = &fake_out;
    m.Init();
    return m;
}

// Leaves the host in place, since Stop still records its closing calls there; the next
// fake_host_start deletes it.
void fake_host_finish() {
    if (plugin_thread.started) {
        // Let a waiting or refusing thread see the stop request.
        plugin_module.Stop();
    }
}

std::string song_dir() {
    // Never destroyed: the exit handler that removes the directory runs after
    // the static destructors.
    static const std::string* dir = [] {
        // The process id keeps test processes that run at the same time out of each other's files.
        auto* d = new std::string(::testing::TempDir() + "vmus_plugin_" + std::to_string(getpid()) + "/");
        std::filesystem::create_directories(*d);
        std::atexit([] {
            // Passing an error code keeps remove_all from throwing on a file system error, as an
            // exception leaving an exit handler would terminate the process.
            std::error_code ignored;
            std::filesystem::remove_all(song_dir(), ignored);
        });
        return d;
    }();
    return *dir;
}

std::string write_song_file(const SongBuilder& song, const std::string& name) {
    const std::string path = song_dir() + name;
    // An existing file of the same name is replaced. The stream is closed when the function
    // returns, so the caller can open the complete file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(song.bytes.data()), static_cast<std::streamsize>(song.bytes.size()));
    return path;
}
