// SPDX-License-Identifier: MIT
// A small host of ours for in_veltor.dll, run under Wine: it loads the DLL,
// checks the descriptor, fills in the host's side, plays each song to its end
// through a recording output and compares the PCM with the reference the
// native engine rendered, and counts the end-of-song messages that its
// message-only window receives. Then, while one song plays, it opens the info
// box of another after probing it, as a player's file information does: the
// box must show the other song's title lines, and the playing song's PCM must
// stay the reference. Finally it stops a song while the output is paused,
// which must return.
//
//   plugin_host in_veltor.dll SONG.vmus REF.raw [SONG.vmus REF.raw ...]
//
// A REF of "-" names a song that never ends: it is only probed, and its
// length must be reported as unknown (-1). SONG.info beside a song holds the
// text its info box must show; the info box check takes the first two
// playable songs that have one.
//
// Exit status 0 when every check passed, 1 otherwise. The DLL's message boxes
// come to this host instead of the screen (its import of MessageBoxA is pointed
// at the host's own): under Wine without a display a real one fails at once,
// and under the null display driver it waits for ever for a click.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/host.h"

namespace {

CRITICAL_SECTION lock;
std::vector<char> pcm;
int writes = 0;
int largest_write = 0;
int closes = 0;
int deinits = 0;
int playing_polls = 0;  // IsPlaying answers 1 this many more times
volatile LONG paused = 0;
int end_messages = 0;
int failures = 0;

void fail(const char* what, const char* detail = "") {
    std::printf("plugin_host: FAIL %s %s\n", what, detail);
    ++failures;
}

int HOST_CALL out_open(int, int, int, int, int) {
    EnterCriticalSection(&lock);
    pcm.clear();
    writes = 0;
    largest_write = 0;
    playing_polls = 3;
    LeaveCriticalSection(&lock);
    return 0;
}
void HOST_CALL out_close() {
    EnterCriticalSection(&lock);
    ++closes;
    LeaveCriticalSection(&lock);
}
int HOST_CALL out_write(char* buf, int bytes) {
    EnterCriticalSection(&lock);
    pcm.insert(pcm.end(), buf, buf + bytes);
    ++writes;
    if (bytes > largest_write) largest_write = bytes;
    LeaveCriticalSection(&lock);
    return 0;
}
int HOST_CALL out_can_write() { return paused ? 0 : 1 << 20; }
int HOST_CALL out_is_playing() {
    EnterCriticalSection(&lock);
    const int still = playing_polls > 0;
    if (still) --playing_polls;
    LeaveCriticalSection(&lock);
    return still;
}
int HOST_CALL out_pause(int p) {
    InterlockedExchange(&paused, p ? 1 : 0);
    return 0;
}
void HOST_CALL out_set_volume(int) {}
void HOST_CALL out_set_pan(int) {}
int HOST_CALL out_time() { return 0; }

void HOST_CALL sa_init(int, int) {}
void HOST_CALL sa_deinit() {
    EnterCriticalSection(&lock);
    ++deinits;
    LeaveCriticalSection(&lock);
}
void HOST_CALL sa_add(void*, int, int, int) {}
void HOST_CALL vsa_set_info(int, int) {}
int HOST_CALL dsp_active() { return 1; }
// The second pass over each song has a DSP that repeats every frame, as a DSP
// that doubles the length of what it gets may.
bool dsp_doubles = false;
int HOST_CALL dsp_samples(short* s, int frames, int, int, int) {
    if (!dsp_doubles) return frames;
    for (int i = frames - 1; i >= 0; --i) {
        const short l = s[2 * i], r = s[2 * i + 1];
        s[4 * i] = s[4 * i + 2] = l;
        s[4 * i + 1] = s[4 * i + 3] = r;
    }
    return 2 * frames;
}
void HOST_CALL set_info(int, int, int, int) {}

LRESULT CALLBACK window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == HOST_MSG_END_OF_SONG) {
        ++end_messages;
        return 0;
    }
    return DefWindowProcA(w, msg, wp, lp);
}

// Dispatches messages for ms milliseconds, or until the first end-of-song
// message when until_end is set.
void pump(DWORD ms, bool until_end) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (until_end && end_messages > 0) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
}

// The message boxes the DLL showed.
struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
};
std::vector<Box> boxes;

int WINAPI host_message_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    boxes.push_back({owner, text ? text : "<null>", caption ? caption : "<null>", type});
    return IDOK;
}

// Points the DLL's import of USER32.dll's MessageBoxA at host_message_box, by
// name through the import lookup table. False when the DLL has no such import.
bool intercept_message_box(HMODULE dll) {
    BYTE* base = reinterpret_cast<BYTE*>(dll);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    for (const IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "USER32.dll") != 0) continue;
        if (d->OriginalFirstThunk == 0) return false;  // no lookup table: the names are gone
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const IMAGE_IMPORT_BY_NAME* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), "MessageBoxA") != 0) continue;
            DWORD was = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) return false;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(&host_message_box);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
            return true;
        }
    }
    return false;
}

bool read_file(const char* path, std::vector<char>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Probes and plays song to its end; the output must receive ref, every frame
// twice when the DSP doubles, and the window one end-of-song message.
void play_and_check(InModule& m, const char* song, const std::vector<char>& once, bool doubles) {
    dsp_doubles = doubles;
    std::vector<char> ref;
    for (size_t f = 0; f + 4 <= once.size(); f += 4)
        for (int k = 0; k < (doubles ? 2 : 1); ++k) ref.insert(ref.end(), &once[f], &once[f] + 4);
    std::vector<char> name(song, song + std::strlen(song) + 1);
    if (m.IsOurFile(name.data()) != 1) fail("IsOurFile", song);
    if (std::strcmp(name.data(), song) != 0) fail("IsOurFile changed the name", name.data());
    end_messages = 0;
    closes = deinits = 0;
    if (m.Play(name.data()) != 0) {
        fail("Play", song);
        return;
    }
    pump(60000, true);
    pump(100, false);  // a second message would arrive now
    m.Stop();
    EnterCriticalSection(&lock);
    const bool same = pcm == ref;
    const size_t got = pcm.size();
    const int largest = largest_write;
    const int c = closes, d = deinits;
    LeaveCriticalSection(&lock);
    std::printf("plugin_host: %s%s: %u bytes written (reference %u), largest write %d, %d end message(s), "
                "length %d ms\n",
                song, doubles ? " (doubling DSP)" : "", static_cast<unsigned>(got), static_cast<unsigned>(ref.size()),
                largest, end_messages, m.GetLength());
    if (!same) fail("PCM differs from the reference", song);
    if (end_messages != 1) fail("end-of-song message not received exactly once", song);
    if (largest > 8192) fail("a write larger than 8192 bytes", song);
    if (c != 2 || d != 2) fail("Close and SAVSADeInit by the thread and by Stop", song);
    dsp_doubles = false;
}

// Probes a song that never ends: accepted, with an unknown length, after a
// dry run that stops at its bound.
void probe_endless(InModule& m, const char* song) {
    std::vector<char> name(song, song + std::strlen(song) + 1);
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    const int ours = m.IsOurFile(name.data());
    QueryPerformanceCounter(&t1);
    const double ms = 1000.0 * static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(f.QuadPart);
    std::printf("plugin_host: %s: probed in %.0f ms, length %d ms\n", song, ms, m.GetLength());
    if (ours != 1) fail("IsOurFile", song);
    if (m.GetLength() != -1) fail("a song that never ends has length -1", song);
}

// SONG.vmus -> SONG.info
std::string info_path(const char* song) {
    std::string path = song;
    const size_t dot = path.rfind('.');
    return (dot == std::string::npos ? path : path.substr(0, dot)) + ".info";
}

// The player's file information for another playlist entry while a song
// plays: the host probes other (IsOurFile) and opens its info box. The box
// shows other's lines; one without a file name shows the playing song's. The
// output is paused meanwhile, so the song is still at its first block, and
// then plays on: its PCM must be the reference.
void info_box_while_playing(InModule& m, HWND window, const char* song, const std::vector<char>& ref,
                            const std::string& song_box, const char* other, const std::string& other_box) {
    std::vector<char> name(song, song + std::strlen(song) + 1);
    std::vector<char> other_name(other, other + std::strlen(other) + 1);
    end_messages = 0;
    closes = deinits = 0;
    boxes.clear();
    m.Pause();
    if (m.Play(name.data()) != 0) {
        fail("Play", song);
        m.UnPause();
        return;
    }
    pump(50, false);
    if (m.IsOurFile(other_name.data()) != 1) fail("IsOurFile", other);
    if (m.InfoBox(other_name.data(), window) != 0) fail("InfoBox's result", other);
    if (m.InfoBox(nullptr, window) != 0) fail("InfoBox's result", "no file");
    m.UnPause();
    pump(60000, true);
    m.Stop();
    EnterCriticalSection(&lock);
    const bool same = pcm == ref;
    LeaveCriticalSection(&lock);
    std::printf("plugin_host: %s while %s plays: %u box(es), PCM %s, %d end message(s)\n", other, song,
                static_cast<unsigned>(boxes.size()), same ? "identical" : "differs", end_messages);
    if (boxes.size() != 2) {
        fail("InfoBox: not two message boxes");
        return;
    }
    for (const Box& b : boxes) {
        if (b.owner != window) fail("InfoBox: the box is not owned by the given window");
        if (b.caption != "About Veltor MUS Player") fail("InfoBox: caption", b.caption.c_str());
        if (b.type != MB_OK) fail("InfoBox: not an OK-only box");
    }
    if (boxes[0].text != other_box) fail("InfoBox of the probed file shows", boxes[0].text.c_str());
    if (boxes[1].text != song_box) fail("InfoBox without a file shows", boxes[1].text.c_str());
    if (!same) fail("PCM differs from the reference after the info boxes", song);
    if (end_messages != 1) fail("end-of-song message not received exactly once", song);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc % 2) {
        std::printf("usage: %s in_veltor.dll SONG.vmus REF.raw [SONG.vmus REF.raw ...]\n", argv[0]);
        return 2;
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    InitializeCriticalSection(&lock);
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::printf("plugin_host: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    using GetModule = InModule*(HOST_CALL*)();
    GetModule get = reinterpret_cast<GetModule>(reinterpret_cast<void*>(GetProcAddress(dll, "winampGetInModule2")));
    if (!get) {
        std::printf("plugin_host: no export winampGetInModule2\n");
        return 1;
    }
    if (!intercept_message_box(dll)) {
        std::printf("plugin_host: cannot intercept the DLL's MessageBoxA\n");
        return 1;
    }
    InModule* m = get();
    if (get() != m) fail("descriptor", "differs between calls");
    static const char extensions[] = "VMUS\0Veltor Audio File (*.VMUS)\0";
    if (m->version != 0x100) fail("descriptor", "version");
    if (std::strcmp(m->description, "Veltor MUS Player v0.1 (x86)") != 0) fail("descriptor", m->description);
    if (std::memcmp(m->FileExtensions, extensions, sizeof extensions) != 0) fail("descriptor", "FileExtensions");
    if (m->is_seekable != 0 || m->UsesOutputPlug != 1) fail("descriptor", "flags");

    WNDCLASSA wc = {};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "vmus_plugin_host";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!window) {
        std::printf("plugin_host: cannot create the message window (error %lu)\n", GetLastError());
        return 1;
    }

    static OutModule out = {};
    out.Open = out_open;
    out.Close = out_close;
    out.Write = out_write;
    out.CanWrite = out_can_write;
    out.IsPlaying = out_is_playing;
    out.Pause = out_pause;
    out.SetVolume = out_set_volume;
    out.SetPan = out_set_pan;
    out.GetOutputTime = out_time;
    out.GetWrittenTime = out_time;
    m->hMainWindow = window;
    m->hDllInstance = dll;
    m->SAVSAInit = sa_init;
    m->SAVSADeInit = sa_deinit;
    m->SAAddPCMData = sa_add;
    m->VSAAddPCMData = sa_add;
    m->VSASetInfo = vsa_set_info;
    m->dsp_isactive = dsp_active;
    m->dsp_dosamples = dsp_samples;
    m->SetInfo = set_info;
    m->outMod = &out;
    m->Init();

    int first_playable = 0;
    // The two songs of the info box check: argument index, reference, box text.
    struct InfoSong {
        int arg;
        std::vector<char> ref;
        std::string box;
    };
    std::vector<InfoSong> info_songs;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i + 1], "-") == 0) {
            probe_endless(*m, argv[i]);
            continue;
        }
        if (!first_playable) first_playable = i;
        std::vector<char> ref;
        if (!read_file(argv[i + 1], ref)) {
            fail("cannot read", argv[i + 1]);
            continue;
        }
        play_and_check(*m, argv[i], ref, false);
        play_and_check(*m, argv[i], ref, true);
        std::vector<char> box;
        if (info_songs.size() < 2 && read_file(info_path(argv[i]).c_str(), box))
            info_songs.push_back({i, ref, std::string(box.begin(), box.end())});
    }

    if (info_songs.size() == 2) {
        info_box_while_playing(*m, window, argv[info_songs[0].arg], info_songs[0].ref, info_songs[0].box,
                               argv[info_songs[1].arg], info_songs[1].box);
    } else {
        fail("info box check", "needs two playable songs with a .info file");
    }

    // Stop while the output is paused: the thread waits for room and must end.
    if (!first_playable) {
        std::printf("plugin_host: no song to play\n");
        return 1;
    }
    const char* song = argv[first_playable];
    std::vector<char> name(song, song + std::strlen(song) + 1);
    end_messages = 0;
    m->Pause();
    if (m->IsPaused() != 1) fail("IsPaused after Pause");
    if (m->Play(name.data()) != 0) fail("Play while paused", song);
    pump(200, false);
    m->Stop();
    pump(100, false);
    if (end_messages != 0) fail("end-of-song message after Stop");
    std::printf("plugin_host: Stop while paused returned\n");

    m->Quit();
    FreeLibrary(dll);
    std::printf("plugin_host: %s\n", failures ? "FAILED" : "all checks passed");
    return failures ? 1 : 0;
}
