// SPDX-License-Identifier: MIT
// The hostile song files through the plug-in's host operations, against the
// fake host: IsOurFile answers 0 for every file that is not a playable song
// and Play returns 1 without touching the output; a playable song that never
// ends is ours, with an unknown length, and plays until it is stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plugin_fixture.h"
#include "tests/hostile_cases.h"

namespace {

class HostileInVeltor : public PluginTest {
protected:
    // Counts the recorded calls that start with "Open(", since rfind with position 0 matches only
    // at the start of the string. The count is cumulative, so the table test compares it before
    // and after each play.
    int opens() {
        std::lock_guard<std::mutex> lock(fake_host->mu);
        int n = 0;
        for (const std::string& c : fake_host->calls) n += c.rfind("Open(", 0) == 0;
        return n;
    }
};

// The process id in the name keeps test processes running at the same time from overwriting each
// other's files. Empty input still creates a file, of length 0. The path is returned even when the
// file could not be opened, and the caller removes the file.
std::string write_bytes(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = ::testing::TempDir() + "vmus_hostile_" + std::to_string(getpid()) + "_" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

TEST_F(HostileInVeltor, EveryTableCaseAnswersAsChosen) {
    int i = 0;
    for (const HostileCase& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = write_bytes(c.bytes, "case" + std::to_string(i++) + ".vmus");
        const int opened_before = opens();
        if (c.error) {
            EXPECT_EQ(is_our_file(path), 0);
            EXPECT_EQ(m->GetLength(), 0);
            EXPECT_EQ(play(path), 1);
            EXPECT_EQ(opens(), opened_before) << "no output is opened for a refused file";
        } else {
            EXPECT_EQ(is_our_file(path), 1);
            // The length counts only for a song that ends. "slowest tempo" has length_ms 3600000
            // in the table but ends 0, so -1 is expected here.
            EXPECT_EQ(m->GetLength(), c.ends ? c.length_ms : -1);
            ASSERT_EQ(play(path), 0);
            EXPECT_EQ(opens(), opened_before + 1);
            m->Stop();
        }
        std::remove(path.c_str());
    }
}

TEST_F(HostileInVeltor, FilesThatAreNotSongsAreNotOurs) {
    // Used only to get a unique path: the empty file is removed again so that mkdir can take its
    // name.
    const std::string dir = write_bytes({}, "dir.vmus");
    std::remove(dir.c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string fifo = dir + "/pipe.vmus";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
    };
    std::vector<Case> cases = {{"missing", dir + "/missing.vmus"}, {"a directory", dir}, {"a FIFO", fifo}};
    for (const char* target : {"/dev/null", "/dev/zero", "/proc/self/mem"}) {
        // The size of the list numbers the links, 3.vmus to 5.vmus, so each device is reached
        // through a name with a song's extension.
        const std::string link = dir + "/" + std::to_string(cases.size()) + ".vmus";
        ASSERT_EQ(symlink(target, link.c_str()), 0);
        cases.push_back({target, link});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_our_file(c.path), 0);
        EXPECT_EQ(play(c.path), 1);
        EXPECT_EQ(opens(), 0);
    }
    // Entries 0 to 2 are the missing file, the directory and the FIFO, so the links start at 3.
    // Removing a link leaves its target alone, and rmdir needs the directory empty.
    for (size_t i = 3; i < cases.size(); ++i) std::remove(cases[i].path.c_str());
    std::remove(fifo.c_str());
    rmdir(dir.c_str());
}

TEST_F(HostileInVeltor, ANeverEndingSongPlaysUntilStopped) {
    const std::string path = write_bytes(resting(2, DEFAULT_TEMPO), "resting.vmus");
    ASSERT_EQ(play(path), 0);
    // Blocks keep coming and no end is posted while the song rests.
    ASSERT_TRUE(fake_host->wait_for([] { return fake_host->accepted_writes >= 20; }));
    {
        // Held only for this block, so the fake host is not locked while Stop runs.
        std::lock_guard<std::mutex> lock(fake_host->mu);
        EXPECT_TRUE(fake_host->posts.empty());
    }
    EXPECT_EQ(m->GetLength(), -1);
    m->Stop();
    std::remove(path.c_str());
}

}  // namespace
