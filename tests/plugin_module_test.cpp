// SPDX-License-Identifier: MIT
// The descriptor and the host operations of plugin.cpp, against the fake host.
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "plugin_songs.h"

namespace {

using PluginModule = PluginTest;

// Reads the descriptor as the host sees it: the address is the same on each call, the fixed fields
// hold their values, and the eighteen operation slots listed below are filled.
TEST_F(PluginModule, DescriptorHoldsThePluginsValues) {
    EXPECT_EQ(winampGetInModule2(), m);
    EXPECT_EQ(winampGetInModule2(), winampGetInModule2());
    EXPECT_EQ(m->version, 0x100);
    EXPECT_STREQ(m->description, "Veltor MUS Player v0.1 (x86)");
    EXPECT_EQ(m->is_seekable, 0);
    EXPECT_EQ(m->UsesOutputPlug, 1);
    // Spelled out character by character because the list has NULs inside it: extension, NUL,
    // description, NUL, then one more NUL that closes the list. That is 4 + 1 + 26 + 1 + 1 = 33
    // bytes, which the static_assert pins.
    static const char extensions[] = {'V', 'M', 'U', 'S', '\0', 'V', 'e', 'l', 't', 'o', 'r', ' ', 'A', 'u', 'd',
                                      'i', 'o', ' ', 'F', 'i', 'l', 'e', ' ', '(', '*', '.', 'V', 'M', 'U', 'S',
                                      ')', '\0', '\0'};
    static_assert(sizeof extensions == 33, "");
    // memcmp, not a string compare: a string compare would stop at the NUL after "VMUS" and miss
    // the description and the closing NUL.
    EXPECT_EQ(std::memcmp(m->FileExtensions, extensions, sizeof extensions), 0);
    // The slots have different function types, so each is cast to void* to let one initializer
    // list hold them all.
    for (auto* slot : {(void*)m->Config, (void*)m->About, (void*)m->Init, (void*)m->Quit, (void*)m->GetFileInfo,
                       (void*)m->InfoBox, (void*)m->IsOurFile, (void*)m->Play, (void*)m->Pause, (void*)m->UnPause,
                       (void*)m->IsPaused, (void*)m->Stop, (void*)m->GetLength, (void*)m->GetOutputTime,
                       (void*)m->SetOutputTime, (void*)m->SetVolume, (void*)m->SetPan, (void*)m->EQSet})
        EXPECT_NE(slot, nullptr);
}

TEST_F(PluginModule, HostSlotsAreEmptyUntilTheHostFillsThem) {
    // SetUp has already run fake_host_start, so the library is reset and the descriptor fetched
    // again to see the slots as they are before a host touches them.
    plugin_library_reset();
    InModule& fresh = *winampGetInModule2();
    EXPECT_EQ(fresh.hMainWindow, nullptr);
    EXPECT_EQ(fresh.hDllInstance, nullptr);
    EXPECT_EQ(fresh.outMod, nullptr);
    for (auto* slot : {(void*)fresh.SAVSAInit, (void*)fresh.SAVSADeInit, (void*)fresh.SAAddPCMData,
                       (void*)fresh.SAGetMode, (void*)fresh.SAAdd, (void*)fresh.VSAAddPCMData, (void*)fresh.VSAGetMode,
                       (void*)fresh.VSAAdd, (void*)fresh.VSASetInfo, (void*)fresh.dsp_isactive,
                       (void*)fresh.dsp_dosamples, (void*)fresh.SetInfo})
        EXPECT_EQ(slot, nullptr);
}

TEST_F(PluginModule, ConfigAndAboutShowTheirBoxes) {
    m->Config(&fake_window);
    m->About(&fake_window);
    // ASSERT, not EXPECT: with fewer than two boxes the indexing below would read past the end.
    ASSERT_EQ(fake_host->boxes.size(), 2u);
    EXPECT_EQ(fake_host->boxes[0], "Configuration|No config here yo!");
    EXPECT_EQ(fake_host->boxes[1], "About Veltor MUS Player|Veltor MUS Player, by Jorund");
}

// IsOurFile needs two things: the tag somewhere in the path, in any case, and a file that loads.
// Each rejected row of the table breaks at least one of them.
TEST_F(PluginModule, IsOurFileMatchesTheNameInAnyCaseAndLeavesItAlone) {
    const std::string song = write_song_file(tune_song(), "lower.vmus");
    // The tag sits in the middle of a directory name, in mixed case and followed by ".d", so a
    // match on the end of the path alone would miss it.
    const std::string dir_only = song_dir() + "in.VmUs.d";
    const std::string unplayable = write_song_file(SongBuilder(0), "novoices.vmus");
    // A playable song under a name without the tag: only the name decides.
    const std::string untagged = write_song_file(tune_song(), "lower.vmu");
    // copy_file does not create parent directories, so this comes first. Both calls also succeed
    // when an earlier run left the directory and its file behind.
    std::filesystem::create_directories(dir_only);
    std::filesystem::copy_file(song, dir_only + "/tune.bin", std::filesystem::copy_options::overwrite_existing);
    struct Case {
        const char* what;
        std::string name;
        int result;
    } cases[] = {
        {"lower-case name of a file that opens (opened by that exact name)", song, 1},
        {"the tag only in a directory", dir_only + "/tune.bin", 1},
        {"no tag: not ours, though the file is a song", untagged, 0},
        {"tag but no such file", song_dir() + "missing.vmus", 0},
        {"a file with no voices", unplayable, 0},
        {"a directory", song_dir() + "in.VmUs.d", 0},
        {"empty name", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Receives the writable buffer as the call left it. Comparing it with the name shows that
        // the case-blind match did not change the host's text, for instance by upper-casing it in
        // place.
        std::string after;
        EXPECT_EQ(is_our_file(c.name, &after), c.result);
        EXPECT_EQ(after, c.name);
    }
    // Called directly because the helper takes a std::string and so cannot pass a null pointer.
    EXPECT_EQ(m->IsOurFile(nullptr), 0);
}

// The second name has no tag and names no existing file. Had it got as far as a load, the failure
// would have set the length to 0, so the unchanged 2000 shows that the name was refused first.
TEST_F(PluginModule, ANameWithoutTheTagLoadsNothing) {
    const std::string song = write_song_file(long_song(), "long.vmus");
    ASSERT_EQ(is_our_file(song), 1);
    EXPECT_EQ(m->GetLength(), 2000);
    EXPECT_EQ(is_our_file(song_dir() + "long.vmu"), 0);
    EXPECT_EQ(m->GetLength(), 2000);
}

// Length is in milliseconds but cut to whole seconds. 0 has several causes: nothing loaded yet, a
// song shorter than a second, or a failed load; -1 marks a song with no end found.
TEST_F(PluginModule, GetLengthFollowsTheMostRecentLoad) {
    const std::string longer = write_song_file(long_song(), "len_long.vmus");
    const std::string tune = write_song_file(tune_song(), "len_tune.vmus");
    const std::string endless = write_song_file(endless_song(), "len_endless.vmus");
    EXPECT_EQ(m->GetLength(), 0);
    ASSERT_EQ(is_our_file(longer), 1);
    EXPECT_EQ(m->GetLength(), 2000);  // 2.9006 s, whole seconds
    ASSERT_EQ(is_our_file(tune), 1);
    EXPECT_EQ(m->GetLength(), 0);  // 0.12 s
    ASSERT_EQ(is_our_file(endless), 1);
    EXPECT_EQ(m->GetLength(), -1);  // no end within the dry run's bound
    // Puts the length back to 2000 first, so that the 0 after the missing file can come only from
    // the failed load and not from an earlier song.
    ASSERT_EQ(is_our_file(longer), 1);
    EXPECT_EQ(is_our_file(song_dir() + "gone.vmus"), 0);
    EXPECT_EQ(m->GetLength(), 0);
}

TEST_F(PluginModule, InfoBoxShowsTheTitleOfTheLastSuccessfulLoad) {
    // Before any load the four title lines are empty, which leaves just the three line breaks
    // between them.
    EXPECT_EQ(info_box(), "About Veltor MUS Player|\n\n\n");
    const std::string tune = write_song_file(tune_song(), "info_tune.vmus");
    ASSERT_EQ(is_our_file(tune), 1);
    // Title lines are padded with spaces to 40 characters: "TUNE" is 4 + 36, "LINE TWO" 8 + 32,
    // and the empty third line is 40 spaces.
    const std::string pad(36, ' ');
    const std::string expected = "About Veltor MUS Player|TUNE" + pad + "\nLINE TWO" + std::string(32, ' ') + "\n" +
                                 std::string(40, ' ') + "\nLAST" + pad;
    EXPECT_EQ(info_box(), expected);
    // A failed load treats the two reports differently: the title of the last good song stays,
    // while the length drops to 0.
    EXPECT_EQ(is_our_file(song_dir() + "gone.vmus"), 0);
    EXPECT_EQ(info_box(), expected);
    EXPECT_EQ(m->GetLength(), 0);
}

// The info box names a file: it shows that file's song, whatever plays or was
// probed before; without a name, the playing song's (when nothing plays, the
// most recent successful load's, by Play or IsOurFile); for a file that does
// not load, the most recent successful load's. The box's own load is a
// look-up that changes no later report, and the playing song's frames are
// those of a playback without boxes.
TEST_F(PluginModule, InfoBoxShowsTheSongItIsAskedAbout) {
    const std::string caption = "About Veltor MUS Player|";
    // Builds the expected box text from the unpadded title lines. A line must not exceed 40
    // characters, or the padding count would wrap around.
    auto box_of = [&](std::initializer_list<const char*> lines) {
        std::string text = caption;
        for (const char* line : lines) {
            // True from the second line on: even an empty first line has added 40 spaces by then,
            // so the text is longer than the caption.
            if (text.size() > caption.size()) text += '\n';
            text += line + std::string(40 - std::strlen(line), ' ');
        }
        return text;
    };
    struct Named {
        std::string path;
        SongBuilder song;
        std::string box;  // the box for this song; empty: it does not load
    };
    // "missing" writes no file, so its SongBuilder only fills the field; "refused" is written, but
    // has no voices and does not load.
    const std::map<std::string, Named> named = {
        {"Y", {write_song_file(long_song(), "info_y.vmus"), long_song(), box_of({"LONG", "", "", ""})}},
        {"X", {write_song_file(tune_song(), "info_x.vmus"), tune_song(), box_of({"TUNE", "LINE TWO", "", "LAST"})}},
        {"Z", {write_song_file(perc_song(), "info_z.vmus"), perc_song(), box_of({"PERC", "", "", ""})}},
        {"N", {write_song_file(endless_song(), "info_n.vmus"), endless_song(), box_of({"ENDLESS", "", "", ""})}},
        {"missing", {song_dir() + "info_missing.vmus", SongBuilder(1), ""}},
        {"refused", {write_song_file(SongBuilder(0), "info_refused.vmus"), SongBuilder(0), ""}},
    };
    const std::string nothing_loaded = caption + "\n\n\n";

    enum Op { PROBE, PLAY, STOP, BOX };
    // Steps run in order before the box under test, to set up what is playing and what was loaded
    // last.
    struct Step {
        Op op;
        const char* song;  // a key of named; none for STOP
    };
    struct Case {
        const char* what;
        std::vector<Step> before;
        const char* file;   // a key of named; nullptr: a null name; "": an empty one
        const char* shows;  // the key of the song whose lines the box shows; nullptr: nothing loaded
    } cases[] = {
        {"X while Y plays, after IsOurFile(X)", {{PLAY, "Y"}, {PROBE, "X"}}, "X", "X"},
        {"X while Y plays, no probe before", {{PLAY, "Y"}}, "X", "X"},
        {"X while Y plays, after a probe of Z", {{PLAY, "Y"}, {PROBE, "Z"}}, "X", "X"},
        {"X while nothing plays, after a probe of Z", {{PROBE, "Z"}}, "X", "X"},
        {"a song that never ends, while Y plays", {{PLAY, "Y"}}, "N", "N"},
        {"a song that never ends, nothing plays, after IsOurFile(Z)", {{PROBE, "Z"}}, "N", "N"},
        {"null name while Y plays, after IsOurFile(X)", {{PLAY, "Y"}, {PROBE, "X"}}, nullptr, "Y"},
        {"empty name while Y plays, after IsOurFile(X)", {{PLAY, "Y"}, {PROBE, "X"}}, "", "Y"},
        {"null name while Y plays, after a box of X", {{PLAY, "Y"}, {BOX, "X"}}, nullptr, "Y"},
        {"null name, nothing plays, after IsOurFile(X)", {{PROBE, "X"}}, nullptr, "X"},
        {"empty name, nothing plays, after IsOurFile(X)", {{PROBE, "X"}}, "", "X"},
        {"null name after Y played and stopped", {{PLAY, "Y"}, {STOP, nullptr}}, nullptr, "Y"},
        {"null name, after IsOurFile(Z) and a box of X", {{PROBE, "Z"}, {BOX, "X"}}, nullptr, "Z"},
        {"null name, nothing loaded before", {}, nullptr, nullptr},
        {"null name, after a box of X only", {{BOX, "X"}}, nullptr, nullptr},
        {"missing file after IsOurFile(Z)", {{PROBE, "Z"}}, "missing", "Z"},
        {"refused file after IsOurFile(Z)", {{PROBE, "Z"}}, "refused", "Z"},
        {"missing file after IsOurFile(Z) and a failed probe", {{PROBE, "Z"}, {PROBE, "missing"}}, "missing", "Z"},
        {"refused file after IsOurFile(Z) and a box of X", {{PROBE, "Z"}, {BOX, "X"}}, "refused", "Z"},
        {"refused file after Z played and stopped", {{PLAY, "Z"}, {STOP, nullptr}}, "refused", "Z"},
        {"missing file while Y plays, after IsOurFile(Z)", {{PLAY, "Y"}, {PROBE, "Z"}}, "missing", "Z"},
        {"refused file while Y plays", {{PLAY, "Y"}}, "refused", "Y"},
        {"missing file, nothing loaded before", {}, "missing", nullptr},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts over for each case, since a song loaded by the case before would otherwise show
        // up in the rows that expect nothing loaded. m has to follow the new start.
        m = &fake_host_start();
        const Named* playing = nullptr;
        // Lets the held song play to its end: every frame must be the song's own.
        auto finish_playing = [&] {
            // Makes a second call harmless: a STOP step may already have finished the song when
            // the end of the case calls this again.
            if (!playing) return;
            {
                // The lock ends with this block, before wait_end starts waiting on the same host.
                // The new room is 1048576 bytes; the longest song played here, Y, needs about 1441
                // * 88 * 4 = 507232.
                std::lock_guard<std::mutex> lock(fake_host->mu);
                fake_host->can_write_bytes = 1 << 20;
            }
            EXPECT_TRUE(wait_end());
            // Compared through EXPECT_TRUE so that a mismatch does not print two whole songs of
            // bytes.
            EXPECT_TRUE(fake_host->pcm == reference_pcm(playing->song));
            m->Stop();
            playing = nullptr;
        };
        for (const Step& s : c.before) {
            switch (s.op) {
            case PROBE:
                // An empty box text marks an entry that does not load, so it also gives the
                // expected answer of the probe.
                EXPECT_EQ(is_our_file(named.at(s.song).path), named.at(s.song).box.empty() ? 0 : 1);
                break;
            case PLAY:
                fake_host->can_write_bytes = 0;  // held at its first block until finish_playing
                ASSERT_EQ(play(named.at(s.song).path), 0);
                playing = &named.at(s.song);
                break;
            case STOP:
                finish_playing();
                break;
            case BOX:
                EXPECT_EQ(info_box(named.at(s.song).path.c_str()), named.at(s.song).box);
                break;
            }
        }
        char title_before[PLUGIN_TITLE_CAPACITY];
        // If GetFileInfo left the length unset, both readings would be 4242 and agree; the
        // comparison with GetLength further down would then fail.
        int length_before = 4242;
        m->GetFileInfo(nullptr, title_before, &length_before);

        std::string file;  // stays empty for "" and for a null name
        if (c.file && *c.file) file = named.at(c.file).path;
        // A null name and an empty one are separate cases: "" reaches InfoBox as a real, empty
        // buffer, nullptr as a null pointer.
        EXPECT_EQ(info_box(c.file ? file.c_str() : nullptr), c.shows ? named.at(c.shows).box : nothing_loaded);

        // GetLength and GetFileInfo report as they did before the box.
        char title_after[PLUGIN_TITLE_CAPACITY];
        int length_after = 4242;
        m->GetFileInfo(nullptr, title_after, &length_after);
        EXPECT_STREQ(title_after, title_before);
        EXPECT_EQ(length_after, length_before);
        EXPECT_EQ(m->GetLength(), length_before);
        // A song still held is released only now, after the box, so its frames show whether the
        // box's load disturbed the playback.
        finish_playing();
    }
}

// For a named file the title is the text after the last backslash. A forward slash does not
// separate, a name without a backslash is kept whole, and one ending in a backslash gives an empty
// title. The length is left as it was.
TEST_F(PluginModule, GetFileInfoForANamedFile) {
    struct Case {
        const char* file;
        const char* title;
    } cases[] = {
        {"C:\\Music\\Songs\\intro.vmus", "intro.vmus"},
        {"intro.vmus", "intro.vmus"},
        {"C:\\Music\\", ""},
        {"C:/Music/intro.vmus", "C:/Music/intro.vmus"},
        {"\\\\server\\share\\a b.VMUS", "a b.VMUS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<char> file(c.file, c.file + std::strlen(c.file) + 1);
        char title[PLUGIN_TITLE_CAPACITY];
        // Filled with 'x' so that the string compare passes only if the call wrote its own
        // terminator.
        std::memset(title, 'x', sizeof title);
        int length = 4242;
        m->GetFileInfo(file.data(), title, &length);
        EXPECT_STREQ(title, c.title);
        EXPECT_EQ(length, 4242);
        m->GetFileInfo(file.data(), nullptr, &length);
        EXPECT_EQ(length, 4242);
    }
}

// The name after the backslash has 1005 characters and must be cut to the capacity less one, plus
// the NUL. The buffer is larger than the capacity, so the first byte beyond it can be checked for
// an overrun.
TEST_F(PluginModule, GetFileInfoTitleIsBoundedToItsCapacity) {
    std::string name = "C:\\" + std::string(1000, 'n') + ".vmus";
    std::vector<char> file(name.begin(), name.end());
    file.push_back('\0');
    std::vector<char> title(2000, 'x');
    m->GetFileInfo(file.data(), title.data(), nullptr);
    EXPECT_EQ(std::strlen(title.data()), static_cast<size_t>(PLUGIN_TITLE_CAPACITY - 1));
    EXPECT_EQ(title[PLUGIN_TITLE_CAPACITY], 'x');
}

TEST_F(PluginModule, GetFileInfoForThePlayingFileBeforeAnyPlay) {
    const std::string longer = write_song_file(long_song(), "gfi_long.vmus");
    ASSERT_EQ(is_our_file(longer), 1);
    // Null and empty names both ask about the playing file. With only a probe done, the title is
    // cleared, even over old text, while the length is that of the probed song.
    for (char* file : {static_cast<char*>(nullptr), const_cast<char*>("")}) {
        SCOPED_TRACE(file ? "empty name" : "null name");
        char title[PLUGIN_TITLE_CAPACITY] = "old";
        int length = 7;
        m->GetFileInfo(file, title, &length);
        EXPECT_STREQ(title, "");
        EXPECT_EQ(length, 2000);
        // Both outputs are optional, so the call has to accept two null pointers.
        m->GetFileInfo(file, nullptr, nullptr);
    }
}

TEST_F(PluginModule, PauseFlagAndOutputPause) {
    EXPECT_EQ(m->IsPaused(), 0);
    m->Pause();
    EXPECT_EQ(m->IsPaused(), 1);
    m->UnPause();
    EXPECT_EQ(m->IsPaused(), 0);
    // Left paused on purpose: a probe that reset the flag or reached the output would show in the
    // two checks below.
    m->Pause();
    // A probe loads into its own engine and leaves the pause alone.
    ASSERT_EQ(is_our_file(write_song_file(tune_song(), "pause.vmus")), 1);
    EXPECT_EQ(m->IsPaused(), 1);
    EXPECT_EQ(fake_host->calls, (std::vector<std::string>{"Pause(1)", "Pause(0)", "Pause(1)"}));
}

// Volume and pan go to the output unchanged. The exact call list also shows that SetOutputTime,
// Quit and EQSet send the output nothing, and with no song playing the output time is 0.
TEST_F(PluginModule, VolumePanAndSeekGoWhereTheyShould) {
    m->SetVolume(200);
    m->SetPan(-127);
    m->SetOutputTime(5000);
    m->Quit();
    char eq[10] = {};
    m->EQSet(1, eq, 3);
    EXPECT_EQ(fake_host->calls, (std::vector<std::string>{"SetVolume(200)", "SetPan(-127)"}));
    EXPECT_EQ(m->GetOutputTime(), 0);
}

}  // namespace
