// The descriptor and the host operations of plugin.cpp, against the fake host.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "plugin_fake_host.h"
#include "plugin_songs.h"

namespace {

class PluginModule : public ::testing::Test {
protected:
    void SetUp() override { m = &fake_host_start(); }
    void TearDown() override { fake_host_finish(); }
    InModule* m = nullptr;

    // Calls through the slot with a writable copy, as a host passes its own buffer.
    int is_our_file(const std::string& name, std::string* after = nullptr) {
        std::vector<char> buf(name.begin(), name.end());
        buf.push_back('\0');
        const int r = m->IsOurFile(buf.data());
        if (after) *after = buf.data();
        return r;
    }
    std::string info_box() {
        fake_host->boxes.clear();
        EXPECT_EQ(m->InfoBox(nullptr, &fake_window), 0);
        return fake_host->boxes.empty() ? std::string("<none>") : fake_host->boxes.back();
    }
};

TEST_F(PluginModule, DescriptorHoldsThePluginsValues) {
    EXPECT_EQ(winampGetInModule2(), m);
    EXPECT_EQ(winampGetInModule2(), winampGetInModule2());
    EXPECT_EQ(m->version, 0x100);
    EXPECT_STREQ(m->description, "Veltor MUS Player v0.1 (x86)");
    EXPECT_EQ(m->is_seekable, 0);
    EXPECT_EQ(m->UsesOutputPlug, 1);
    static const char extensions[] = {'V', 'M', 'U', 'S', '\0', 'V', 'e', 'l', 't', 'o', 'r', ' ', 'A', 'u', 'd',
                                      'i', 'o', ' ', 'F', 'i', 'l', 'e', ' ', '(', '*', '.', 'V', 'M', 'U', 'S',
                                      ')', '\0', '\0'};
    static_assert(sizeof extensions == 33, "");
    EXPECT_EQ(std::memcmp(m->FileExtensions, extensions, sizeof extensions), 0);
    for (auto* slot : {(void*)m->Config, (void*)m->About, (void*)m->Init, (void*)m->Quit, (void*)m->GetFileInfo,
                       (void*)m->InfoBox, (void*)m->IsOurFile, (void*)m->Play, (void*)m->Pause, (void*)m->UnPause,
                       (void*)m->IsPaused, (void*)m->Stop, (void*)m->GetLength, (void*)m->GetOutputTime,
                       (void*)m->SetOutputTime, (void*)m->SetVolume, (void*)m->SetPan, (void*)m->EQSet})
        EXPECT_NE(slot, nullptr);
}

TEST_F(PluginModule, HostSlotsAreEmptyUntilTheHostFillsThem) {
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
    ASSERT_EQ(fake_host->boxes.size(), 2u);
    EXPECT_EQ(fake_host->boxes[0], "Configuration|No config here yo!");
    EXPECT_EQ(fake_host->boxes[1], "About Veltor MUS Player|Veltor MUS Player, by Jorund");
}

TEST_F(PluginModule, IsOurFileMatchesTheNameInAnyCaseAndLeavesItAlone) {
    const std::string song = write_song_file(tune_song(), "lower.vmus");
    const std::string dir_only = song_dir() + "in.VmUs.d";
    const std::string unplayable = write_song_file(SongBuilder(0), "novoices.vmus");
    // A playable song under a name without the tag: only the name decides.
    const std::string untagged = write_song_file(tune_song(), "lower.vmu");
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
        std::string after;
        EXPECT_EQ(is_our_file(c.name, &after), c.result);
        EXPECT_EQ(after, c.name);
    }
    EXPECT_EQ(m->IsOurFile(nullptr), 0);
}

TEST_F(PluginModule, ANameWithoutTheTagLoadsNothing) {
    const std::string song = write_song_file(long_song(), "long.vmus");
    ASSERT_EQ(is_our_file(song), 1);
    EXPECT_EQ(m->GetLength(), 2000);
    EXPECT_EQ(is_our_file(song_dir() + "long.vmu"), 0);
    EXPECT_EQ(m->GetLength(), 2000);
}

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
    ASSERT_EQ(is_our_file(longer), 1);
    EXPECT_EQ(is_our_file(song_dir() + "gone.vmus"), 0);
    EXPECT_EQ(m->GetLength(), 0);
}

TEST_F(PluginModule, InfoBoxShowsTheTitleOfTheLastSuccessfulLoad) {
    EXPECT_EQ(info_box(), "About Veltor MUS Player|\n\n\n");
    const std::string tune = write_song_file(tune_song(), "info_tune.vmus");
    ASSERT_EQ(is_our_file(tune), 1);
    const std::string pad(36, ' ');
    const std::string expected = "About Veltor MUS Player|TUNE" + pad + "\nLINE TWO" + std::string(32, ' ') + "\n" +
                                 std::string(40, ' ') + "\nLAST" + pad;
    EXPECT_EQ(info_box(), expected);
    EXPECT_EQ(is_our_file(song_dir() + "gone.vmus"), 0);
    EXPECT_EQ(info_box(), expected);
    EXPECT_EQ(m->GetLength(), 0);
}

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
        std::memset(title, 'x', sizeof title);
        int length = 4242;
        m->GetFileInfo(file.data(), title, &length);
        EXPECT_STREQ(title, c.title);
        EXPECT_EQ(length, 4242);
        m->GetFileInfo(file.data(), nullptr, &length);
        EXPECT_EQ(length, 4242);
    }
}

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
    for (char* file : {static_cast<char*>(nullptr), const_cast<char*>("")}) {
        SCOPED_TRACE(file ? "empty name" : "null name");
        char title[PLUGIN_TITLE_CAPACITY] = "old";
        int length = 7;
        m->GetFileInfo(file, title, &length);
        EXPECT_STREQ(title, "");
        EXPECT_EQ(length, 2000);
        m->GetFileInfo(file, nullptr, nullptr);
    }
}

TEST_F(PluginModule, PauseFlagAndOutputPause) {
    EXPECT_EQ(m->IsPaused(), 0);
    m->Pause();
    EXPECT_EQ(m->IsPaused(), 1);
    m->UnPause();
    EXPECT_EQ(m->IsPaused(), 0);
    m->Pause();
    // A probe loads into its own engine and leaves the pause alone.
    ASSERT_EQ(is_our_file(write_song_file(tune_song(), "pause.vmus")), 1);
    EXPECT_EQ(m->IsPaused(), 1);
    EXPECT_EQ(fake_host->calls, (std::vector<std::string>{"Pause(1)", "Pause(0)", "Pause(1)"}));
}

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
