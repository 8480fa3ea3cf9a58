// SPDX-License-Identifier: MIT
// The module descriptor and the host operations other than playback.
//
// Chosen behaviour where a plain in-place design would go wrong:
// - IsOurFile matches ".VMUS" without regard to case and never writes into
//   the host's string; the file is opened by the name exactly as given.
// - IsOurFile loads into plugin_probe_engine, never into the engine that is
//   playing. While a song plays (Play to Stop), GetLength and GetFileInfo for
//   the playing file report that song; otherwise GetLength reports the most
//   recent load, by Play or by IsOurFile.
// - InfoBox shows the title lines of the song it is asked about: a named file
//   that loads as a playable song is loaded into plugin_probe_engine for its
//   title. With no name it shows the playing song's; when nothing plays, or
//   the named file does not load, the most recent successful load's, by Play
//   or by IsOurFile. InfoBox's own load is a look-up: it changes nothing that
//   GetLength or a later InfoBox reports.
// - The pause flag is the playing engine's: a probe does not clear it.
// - GetLength reports PLUGIN_LENGTH_UNKNOWN (-1) for a song whose dry run did
//   not reach its end within the SONG_RUN_LIMIT_* bounds (a song that loops
//   for ever or whose voices all rest on STOP).
// - Every copy into a host buffer is bounded (PLUGIN_TITLE_CAPACITY).
#include <cstdio>
#include <cstring>

#include "plugin/plugin.h"

static char module_description[] = "Veltor MUS Player v0.1 (x86)";
// Extension, type description, and the empty string that ends the list: the
// literal's own NUL is the second one at the end.
static char module_extensions[] = "VMUS\0Veltor Audio File (*.VMUS)\0";
static_assert(sizeof module_extensions == 33, "4 letters, NUL, 26 characters, NUL, NUL");

static const char* const ABOUT_CAPTION = "About Veltor MUS Player";

Engine plugin_engine;
Engine plugin_probe_engine;
char plugin_current_file[PLUGIN_PATH_CAPACITY];

// GetLength's result for an engine as its most recent song_load left it.
static int length_report(const Engine& e) { return e.length_bounded ? PLUGIN_LENGTH_UNKNOWN : song_length_ms(e); }

// What the reports fall back on when nothing plays, copied at each load
// noted, so that InfoBox's look-up in plugin_probe_engine cannot change them:
// GetLength's result for the most recent load, and the title lines of the most
// recent successful one.
static int last_length_report = 0;
static TitleBlock last_title{};

void plugin_note_load(const Engine& e, int loaded) {
    last_length_report = length_report(e);
    if (loaded == 0) last_title = e.title;
}

// A full load into the probe engine, yielding between the dry run's ticks as
// Play's load does. 0 when a playable song was loaded.
static int probe_load(const char* name) {
    Engine& e = plugin_probe_engine;
    mix_init(e);
    e.dry_run_yield = platform_yield;
    return song_load(e, name);
}

static void HOST_CALL Config(HostWindow parent) {
    plugin_message_box(parent, "No config here yo!", "Configuration");
}

static void HOST_CALL About(HostWindow parent) {
    plugin_message_box(parent, "Veltor MUS Player, by Jorund", ABOUT_CAPTION);
}

static void HOST_CALL Init() {
    mix_init(plugin_engine);
    mix_init(plugin_probe_engine);
}

static void HOST_CALL Quit() {}

static void HOST_CALL EQSet(int, char*, int) {}

static int HOST_CALL GetLength() { return plugin_thread.started ? length_report(plugin_engine) : last_length_report; }

// The part after the last backslash; a forward slash separates nothing.
static const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

static void copy_title(char* title, const char* text) {
    size_t n = std::strlen(text);
    if (n > PLUGIN_TITLE_CAPACITY - 1) n = PLUGIN_TITLE_CAPACITY - 1;
    std::memcpy(title, text, n);
    title[n] = '\0';
}

static void HOST_CALL GetFileInfo(char* file, char* title, int* length_ms) {
    if (file && *file) {
        // A named file: its name is the title; its length is left to the host.
        if (title) copy_title(title, last_component(file));
        return;
    }
    if (length_ms) *length_ms = GetLength();
    if (title) copy_title(title, last_component(plugin_current_file));
}

// The title lines InfoBox shows for file; null or empty names the playing song.
static const TitleBlock& info_title(const char* file) {
    if (file && *file) return probe_load(file) == 0 ? plugin_probe_engine.title : last_title;
    return plugin_thread.started ? plugin_engine.title : last_title;
}

static int HOST_CALL InfoBox(char* file, HostWindow parent) {
    const TitleBlock& t = info_title(file);
    // The text is complete before the box is shown: the host's calls while the
    // box is open (another probe among them) cannot change it.
    char text[PLUGIN_INFO_CAPACITY];
    std::snprintf(text, sizeof text, "%s\n%s\n%s\n%s", t.lines[0], t.lines[1], t.lines[2], t.lines[3]);
    plugin_message_box(parent, text, ABOUT_CAPTION);
    return 0;
}

static char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ".VMUS" anywhere in the name, letters in either case.
static bool names_song_file(const char* name) {
    static const char TAG[] = ".VMUS";
    for (const char* p = name; *p; ++p) {
        int i = 0;
        while (TAG[i] && ascii_upper(p[i]) == TAG[i]) ++i;
        if (!TAG[i]) return true;
    }
    return false;
}

static int HOST_CALL IsOurFile(char* name) {
    if (!name || !names_song_file(name)) return 0;
    const int loaded = probe_load(name);
    plugin_note_load(plugin_probe_engine, loaded);
    return loaded == 0 ? 1 : 0;
}

static void HOST_CALL Pause() {
    plugin_engine.paused = 1;
    plugin_module.outMod->Pause(1);
}

static void HOST_CALL UnPause() {
    plugin_engine.paused = 0;
    plugin_module.outMod->Pause(0);
}

static int HOST_CALL IsPaused() { return plugin_engine.paused; }

// The module cannot seek (is_seekable 0).
static void HOST_CALL SetOutputTime(int) {}

static void HOST_CALL SetVolume(int volume) { plugin_module.outMod->SetVolume(volume); }

static void HOST_CALL SetPan(int pan) { plugin_module.outMod->SetPan(pan); }

static InModule initial_module() {
    InModule m{};
    m.version = IN_MODULE_VERSION;
    m.description = module_description;
    m.FileExtensions = module_extensions;
    m.is_seekable = 0;
    m.UsesOutputPlug = 1;
    m.Config = Config;
    m.About = About;
    m.Init = Init;
    m.Quit = Quit;
    m.GetFileInfo = GetFileInfo;
    m.InfoBox = InfoBox;
    m.IsOurFile = IsOurFile;
    m.Play = Play;
    m.Pause = Pause;
    m.UnPause = UnPause;
    m.IsPaused = IsPaused;
    m.Stop = Stop;
    m.GetLength = GetLength;
    m.GetOutputTime = GetOutputTime;
    m.SetOutputTime = SetOutputTime;
    m.SetVolume = SetVolume;
    m.SetPan = SetPan;
    m.EQSet = EQSet;
    return m;
}

InModule plugin_module = initial_module();

extern "C" PLUGIN_EXPORT InModule* HOST_CALL winampGetInModule2() { return &plugin_module; }

void plugin_library_reset() {
    plugin_module = initial_module();
    std::memset(&plugin_engine, 0, sizeof plugin_engine);
    std::memset(&plugin_probe_engine, 0, sizeof plugin_probe_engine);
    plugin_current_file[0] = '\0';
    last_length_report = 0;
    last_title = TitleBlock{};
    plugin_thread = PlatformThread{};
    plugin_stop_requested.store(0);
    plugin_elapsed_seconds.store(0.0);
}
