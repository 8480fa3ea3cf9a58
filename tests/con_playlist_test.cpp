// SPDX-License-Identifier: MIT
// Playlists and directories into song files, and the shuffle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/con_playlist.h"

namespace {

const std::string g_dir = testing::TempDir() + "con_playlist_test_" + std::to_string(getpid()) + "/";

void touch(const std::string& name, const std::string& text = "x") { std::ofstream(g_dir + name, std::ios::binary) << text; }

class ConPlaylistFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(std::system(("mkdir -p " + g_dir + "songs/deeper " + g_dir + "lists " + g_dir + "empty").c_str()), 0);
        for (const char* n : {"songs/b.vmus", "songs/A.vmus", "songs/c.VMUS", "songs/notes.txt", "songs/deeper/d.vmus",
                              "songs/z.vmus.bak", "lists/here.vmus", "top.vmus"})
            touch(n);
    }
    static void TearDownTestSuite() { (void)std::system(("rm -rf " + g_dir).c_str()); }
};

std::vector<std::string> expand(const std::vector<std::string>& words, std::vector<std::string>* problems) {
    std::vector<const char*> w;
    for (const std::string& s : words) w.push_back(s.c_str());
    ConPlaylist l;
    con_playlist_expand(w, l);
    if (problems) *problems = l.problems;
    return l.songs;
}

}  // namespace

TEST_F(ConPlaylistFiles, ListsAndDirectoriesStandForTheirSongs) {
    // A list with a byte order mark, comments, blank lines, CRLF line ends,
    // a path relative to the list, one relative to its parent, an absolute
    // one and a missing one; its last line has no line end.
    touch("lists/mix.m3u8", "\xEF\xBB\xBF#EXTM3U\r\nhere.vmus\r\n\r\n# a remark\n../top.vmus\nmissing.vmus\n" + g_dir +
                                "songs/b.vmus");
    touch("lists/plain.M3U", "here.vmus\n");
    const std::string d = g_dir;
    std::vector<std::string> problems;
    const std::vector<std::string> got =
        expand({d + "lists/mix.m3u8", d + "songs", d + "songs/", "loose.vmus", d + "lists/plain.M3U", d + "nolist.m3u",
                d + "empty"},
               &problems);
    const std::vector<std::string> want = {
        d + "lists/here.vmus", d + "lists/../top.vmus", d + "songs/b.vmus",  // the list
        d + "songs/A.vmus", d + "songs/b.vmus", d + "songs/c.VMUS",         // the directory, in byte order
        d + "songs/A.vmus", d + "songs/b.vmus", d + "songs/c.VMUS",         // no separator doubled
        "loose.vmus",                                                       // a song as it is, even if missing
        d + "lists/here.vmus",                                              // .M3U in any case
    };
    EXPECT_EQ(got, want);
    const std::vector<std::string> want_problems = {
        d + "lists/mix.m3u8: line 6: missing.vmus: file not found",
        d + "nolist.m3u: cannot read the playlist",
        d + "empty: no .vmus files in the directory",
    };
    EXPECT_EQ(problems, want_problems);
}

TEST(ConPlaylist, TheShuffleIsASeededPermutation) {
    // Orders from an independent splitmix64 Fisher-Yates (Python): the
    // player's order for a seed is the same on every platform.
    struct Case { uint64_t seed; const char* order; };
    const Case cases[] = {{1, "abdcef"}, {2, "cfadbe"}, {12345678901234ull, "acdfbe"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.seed);
        std::vector<const char*> s = {"a", "b", "c", "d", "e", "f"};
        con_playlist_shuffle(s, k.seed);
        std::string order;
        for (const char* x : s) order += x;
        EXPECT_EQ(order, k.order);
    }
    std::vector<const char*> one = {"a"}, none;
    con_playlist_shuffle(one, 7);
    con_playlist_shuffle(none, 7);
    EXPECT_STREQ(one[0], "a");
}
