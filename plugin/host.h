// SPDX-License-Identifier: MIT
// The media player's side of the plug-in interface, declared from what the
// host expects in memory: the input module record this plug-in exports, the
// host's output module record it writes to, and the end-of-song message.
//
// Layout: 32-bit Windows, every function pointer in the C calling convention,
// fields in exactly this order. The same records build natively (64-bit
// POSIX) for the tests, where only the field order matters.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define HOST_CALL __cdecl
#else
#define HOST_CALL
#endif

using HostWindow = void*;    // a window handle (HWND on Windows)
using HostInstance = void*;  // a module instance handle (HINSTANCE on Windows)

constexpr int IN_MODULE_VERSION = 0x100;
constexpr uint32_t HOST_MSG_USER = 0x400;                      // the host's user message base
constexpr uint32_t HOST_MSG_END_OF_SONG = HOST_MSG_USER + 2;  // 1026, both parameters 0

// The host's output plug-in. Every field is the host's.
struct OutModule {
    int version;
    char* description;
    int id;
    HostWindow hMainWindow;
    HostInstance hDllInstance;
    void(HOST_CALL* Config)(HostWindow parent);
    void(HOST_CALL* About)(HostWindow parent);
    void(HOST_CALL* Init)();
    void(HOST_CALL* Quit)();
    // Latency in ms (>= 0) when opened; negative when the output cannot open.
    int(HOST_CALL* Open)(int rate_hz, int channels, int bits, int buffer_ms, int prebuffer_ms);
    void(HOST_CALL* Close)();
    // 0 when written; 1 when not accepted yet (write the same bytes again).
    int(HOST_CALL* Write)(char* buf, int bytes);
    int(HOST_CALL* CanWrite)();  // bytes the output accepts now
    int(HOST_CALL* IsPlaying)();  // non-zero while the output still plays or holds data
    int(HOST_CALL* Pause)(int pause);
    void(HOST_CALL* SetVolume)(int volume);
    void(HOST_CALL* SetPan)(int pan);
    void(HOST_CALL* Flush)(int ms);
    int(HOST_CALL* GetOutputTime)();   // ms played
    int(HOST_CALL* GetWrittenTime)();  // ms written
};

// The input module record this plug-in exports. The plug-in fills the fields
// up to SetPan and EQSet; the host fills hMainWindow, hDllInstance, the
// visualisation, DSP and SetInfo slots and outMod before it plays.
struct InModule {
    int version;
    char* description;
    HostWindow hMainWindow;
    HostInstance hDllInstance;
    char* FileExtensions;  // pairs of NUL-terminated strings, ended by an empty one
    int is_seekable;
    int UsesOutputPlug;
    void(HOST_CALL* Config)(HostWindow parent);
    void(HOST_CALL* About)(HostWindow parent);
    void(HOST_CALL* Init)();
    void(HOST_CALL* Quit)();
    void(HOST_CALL* GetFileInfo)(char* file, char* title, int* length_ms);
    int(HOST_CALL* InfoBox)(char* file, HostWindow parent);
    int(HOST_CALL* IsOurFile)(char* name);
    int(HOST_CALL* Play)(char* name);
    void(HOST_CALL* Pause)();
    void(HOST_CALL* UnPause)();
    int(HOST_CALL* IsPaused)();
    void(HOST_CALL* Stop)();
    int(HOST_CALL* GetLength)();
    int(HOST_CALL* GetOutputTime)();
    void(HOST_CALL* SetOutputTime)(int ms);
    void(HOST_CALL* SetVolume)(int volume);
    void(HOST_CALL* SetPan)(int pan);
    // The host's slots.
    void(HOST_CALL* SAVSAInit)(int latency_ms, int rate_hz);
    void(HOST_CALL* SAVSADeInit)();
    void(HOST_CALL* SAAddPCMData)(void* pcm, int channels, int bits, int time_ms);
    int(HOST_CALL* SAGetMode)();
    int(HOST_CALL* SAAdd)(void* data, int timestamp, int csa);
    void(HOST_CALL* VSAAddPCMData)(void* pcm, int channels, int bits, int time_ms);
    int(HOST_CALL* VSAGetMode)(int* spec_channels, int* wave_channels);
    int(HOST_CALL* VSAAdd)(void* data, int timestamp);
    void(HOST_CALL* VSASetInfo)(int rate_hz, int channels);
    int(HOST_CALL* dsp_isactive)();
    // Processes frames in place; returns the frames now there, at most 2 * frames.
    int(HOST_CALL* dsp_dosamples)(short* samples, int frames, int bits, int channels, int rate_hz);
    void(HOST_CALL* EQSet)(int on, char data[10], int preamp);
    void(HOST_CALL* SetInfo)(int bitrate_kbps, int rate_khz, int stereo, int synched);
    OutModule* outMod;
};

// The host reads these records at fixed offsets: 4 bytes per field on 32-bit.
static_assert(sizeof(void*) != 4 || sizeof(OutModule) == 80, "OutModule is 20 fields of 4 bytes");
static_assert(sizeof(void*) != 4 || sizeof(InModule) == 152, "InModule is 38 fields of 4 bytes");
static_assert(sizeof(void*) != 4 || offsetof(InModule, SAVSAInit) == 96, "host slots start at byte 96");
static_assert(sizeof(void*) != 4 || offsetof(InModule, outMod) == 148, "outMod is the last field");
