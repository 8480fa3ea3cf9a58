// The command line record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/con_options.h"

namespace {

int parse(ConOptions& o, std::vector<std::string> words) {
    words.insert(words.begin(), "vmusplay");
    static std::vector<std::string> keep;
    keep = words;
    std::vector<char*> argv;
    for (std::string& w : keep) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return con_options_parse(o, static_cast<int>(keep.size()), argv.data());
}

std::string joined(const ConOptions& o) {
    std::string s;
    for (const char* w : o.songs) s += std::string(s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace

TEST(ConOptions, SecondWordSelectsRenderingOnlyByItsEnding) {
    struct Case { std::vector<std::string> words; ConOutput output; const char* path; const char* songs; int ignored; };
    const Case cases[] = {
        {{"a.vmus"}, CON_OUT_PLAY, nullptr, "a.vmus", 0},
        {{"a.vmus", "out.raw"}, CON_OUT_RAW, "out.raw", "a.vmus", 0},
        {{"a.vmus", "OUT.RaW"}, CON_OUT_RAW, "OUT.RaW", "a.vmus", 0},
        {{"a.vmus", "out.wav"}, CON_OUT_WAV, "out.wav", "a.vmus", 0},
        {{"a.vmus", "OUT.WAV", "c.vmus"}, CON_OUT_WAV, "OUT.WAV", "a.vmus", 1},
        {{"a.vmus", "-"}, CON_OUT_STDOUT, "-", "a.vmus", 0},
        // Anything else is one more song: the second of "*.vmus" is never overwritten.
        {{"a.vmus", "b.vmus"}, CON_OUT_PLAY, nullptr, "a.vmus b.vmus", 0},
        {{"a.vmus", "b.vmus", "c.raw"}, CON_OUT_PLAY, nullptr, "a.vmus b.vmus c.raw", 0},
        {{"a.vmus", ".raw"}, CON_OUT_PLAY, nullptr, "a.vmus .raw", 0},
        {{"a.vmus", "out.raw.vmus"}, CON_OUT_PLAY, nullptr, "a.vmus out.raw.vmus", 0},
        {{"a.vmus", "--", "-q.raw"}, CON_OUT_RAW, "-q.raw", "a.vmus", 0},
    };
    for (const Case& k : cases) {
        std::string name;
        for (const std::string& w : k.words) name += w + " ";
        SCOPED_TRACE(name);
        ConOptions o;
        ASSERT_EQ(parse(o, k.words), 0) << o.error;
        EXPECT_EQ(o.output, k.output);
        if (k.path)
            EXPECT_STREQ(o.output_path, k.path);
        else
            EXPECT_EQ(o.output_path, nullptr);
        EXPECT_EQ(joined(o), k.songs);
        EXPECT_EQ(o.ignored, k.ignored);
    }
}

TEST(ConOptions, FlagsAnywhereAndClustered) {
    ConOptions o;
    ASSERT_EQ(parse(o, {"a.vmus", "--no-trace", "out.raw"}), 0);
    EXPECT_EQ(o.trace, 0);
    EXPECT_EQ(o.output, CON_OUT_RAW);
    ASSERT_EQ(parse(o, {"-iq", "a.vmus", "b.wav"}), 0);
    EXPECT_EQ(o.info, 1);
    EXPECT_EQ(o.trace, 0);
    EXPECT_EQ(o.output, CON_OUT_PLAY) << "--info names songs only";
    EXPECT_EQ(joined(o), "a.vmus b.wav");
    ASSERT_EQ(parse(o, {"--help"}), 0);
    EXPECT_EQ(o.help, 1);
    ASSERT_EQ(parse(o, {"-V"}), 0);
    EXPECT_EQ(o.version, 1);
    EXPECT_EQ(o.trace, 1) << "each parse starts afresh";
    ASSERT_EQ(parse(o, {}), 0);
    EXPECT_TRUE(o.songs.empty());
    EXPECT_STREQ(o.program, "vmusplay");
}

TEST(ConOptions, RefusedCommandLines) {
    struct Case { std::vector<std::string> words; const char* error; };
    const Case cases[] = {
        {{"--bogus", "a.vmus"}, "unknown option '--bogus'"},
        {{"a.vmus", "-x"}, "unknown option '-x'"},
        {{"-qz"}, "unknown option '-z'"},
        {{"--info=1"}, "unknown option '--info=1'"},
        {{"a.vmus", "b.vmus", "-"}, "'-' (standard output) can only be the second word"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        ConOptions o;
        EXPECT_EQ(parse(o, k.words), 1);
        EXPECT_STREQ(o.error, k.error);
    }
}
