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

TEST(ConOptions, TimesFadesJsonAndBuffer) {
    struct Case { std::vector<std::string> words; int64_t start_ms, end_ms, fade_ms; int json, buffer_ms; };
    const Case cases[] = {
        {{"a.vmus"}, 0, -1, 0, 0, 0},
        {{"--start", "90", "a.vmus"}, 90000, -1, 0, 0, 0},
        {{"a.vmus", "--start=1:30"}, 90000, -1, 0, 0, 0},
        {{"--end", "02:05.250", "a.vmus"}, 0, 125250, 0, 0, 0},
        {{"--end", "0:05.5", "a.vmus"}, 0, 5500, 0, 0, 0},
        {{"--end", "0:05.05", "a.vmus"}, 0, 5050, 0, 0, 0},
        {{"--end", "7.125", "a.vmus"}, 0, 7125, 0, 0, 0},
        {{"--start", "0", "--end", "0:00.001", "a.vmus"}, 0, 1, 0, 0, 0},
        {{"--fade", "3", "a.vmus"}, 0, -1, 3000, 0, 0},
        {{"--fade=2.5", "a.vmus"}, 0, -1, 2500, 0, 0},
        {{"--fade", "0", "a.vmus"}, 0, -1, 0, 0, 0},
        {{"-i", "--json", "a.vmus"}, 0, -1, 0, 1, 0},
        {{"--buffer", "20", "a.vmus"}, 0, -1, 0, 0, 20},
        {{"--buffer=10000", "a.vmus"}, 0, -1, 0, 0, 10000},
        // A value is the next word even when it looks like an option.
        {{"--start", "10", "--end", "20", "a.vmus", "out.wav"}, 10000, 20000, 0, 0, 0},
    };
    for (const Case& k : cases) {
        std::string name;
        for (const std::string& w : k.words) name += w + " ";
        SCOPED_TRACE(name);
        ConOptions o;
        ASSERT_EQ(parse(o, k.words), 0) << o.error;
        EXPECT_EQ(o.range.start_ms, k.start_ms);
        EXPECT_EQ(o.range.end_ms, k.end_ms);
        EXPECT_EQ(o.range.fade_ms, k.fade_ms);
        EXPECT_EQ(o.json, k.json);
        EXPECT_EQ(o.buffer_ms, k.buffer_ms);
        EXPECT_EQ(o.songs.front(), std::string("a.vmus")) << "no value is taken for a song";
    }
    ConOptions o;
    ASSERT_EQ(parse(o, {"--start", "10", "--end", "20", "a.vmus", "out.wav"}), 0);
    EXPECT_EQ(o.output, CON_OUT_WAV);
    ASSERT_EQ(parse(o, {"a.vmus"}), 0);
    EXPECT_EQ(o.range.end_ms, -1) << "each parse starts afresh";
}

TEST(ConOptions, MalformedValuesAreRefusedWithTheAcceptedForms) {
    struct Case { std::vector<std::string> words; const char* error; };
    const Case cases[] = {
        {{"--start", "1:2:3", "a.vmus"}, "malformed time '1:2:3' for --start: use SS, MM:SS or MM:SS.mmm"},
        {{"--end", "1:60", "a.vmus"}, "malformed time '1:60' for --end: use SS, MM:SS or MM:SS.mmm"},
        {{"--end", "1:5x", "a.vmus"}, "malformed time '1:5x' for --end: use SS, MM:SS or MM:SS.mmm"},
        {{"--end", "1:100", "a.vmus"}, "malformed time '1:100' for --end: use SS, MM:SS or MM:SS.mmm"},
        {{"--end", "1:05.1234", "a.vmus"}, "malformed time '1:05.1234' for --end: use SS, MM:SS or MM:SS.mmm"},
        {{"--end", "1:05.", "a.vmus"}, "malformed time '1:05.' for --end: use SS, MM:SS or MM:SS.mmm"},
        {{"--start", "-5", "a.vmus"}, "malformed time '-5' for --start: use SS, MM:SS or MM:SS.mmm"},
        {{"--start", "", "a.vmus"}, "malformed time '' for --start: use SS, MM:SS or MM:SS.mmm"},
        {{"--start", ":30", "a.vmus"}, "malformed time ':30' for --start: use SS, MM:SS or MM:SS.mmm"},
        {{"--start=1e3", "a.vmus"}, "malformed time '1e3' for --start: use SS, MM:SS or MM:SS.mmm"},
        {{"--start", "1234567890", "a.vmus"},
         "malformed time '1234567890' for --start: use SS, MM:SS or MM:SS.mmm"},
        {{"--fade", "1:00", "a.vmus"}, "malformed length '1:00' for --fade: use seconds, such as 5 or 2.5"},
        {{"--fade", "-1", "a.vmus"}, "malformed length '-1' for --fade: use seconds, such as 5 or 2.5"},
        {{"a.vmus", "--end"}, "option '--end' needs a value"},
        {{"--buffer", "19", "a.vmus"}, "--buffer takes milliseconds from 20 to 10000, not '19'"},
        {{"--buffer", "10001", "a.vmus"}, "--buffer takes milliseconds from 20 to 10000, not '10001'"},
        {{"--buffer", "+50", "a.vmus"}, "--buffer takes milliseconds from 20 to 10000, not '+50'"},
        {{"--buffer", "50ms", "a.vmus"}, "--buffer takes milliseconds from 20 to 10000, not '50ms'"},
        {{"--json", "a.vmus"}, "--json works only with --info"},
        {{"--start", "10", "--end", "10", "a.vmus"}, "--end must be after --start"},
        {{"--start", "1:00", "--end", "59", "a.vmus"}, "--end must be after --start"},
        {{"--starts", "10", "a.vmus"}, "unknown option '--starts'"},
        {{"--json=1", "-i", "a.vmus"}, "unknown option '--json=1'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        ConOptions o;
        EXPECT_EQ(parse(o, k.words), 1);
        EXPECT_STREQ(o.error, k.error);
    }
}

TEST(ConOptions, MuteSoloAndStems) {
    // con_options_muted: --mute's voices, and with --solo every voice it
    // does not name; repeated options add up.
    struct Case { std::vector<std::string> words; uint32_t muted; const char* stems; const char* songs; };
    const Case cases[] = {
        {{"a.vmus"}, 0x000, nullptr, "a.vmus"},
        {{"--mute", "0,3,5-8", "a.vmus"}, 0x1E9, nullptr, "a.vmus"},
        {{"a.vmus", "--mute=2", "--mute", "4"}, 0x014, nullptr, "a.vmus"},
        {{"--solo", "0-1", "a.vmus", "b.vmus"}, 0xFFC, nullptr, "a.vmus b.vmus"},
        {{"--solo", "0-3", "--mute", "1", "a.vmus"}, 0xFF2, nullptr, "a.vmus"},
        {{"--solo", "1", "--solo", "2", "a.vmus"}, 0xFF9, nullptr, "a.vmus"},
        {{"--stems", "out", "a.vmus", "b.vmus"}, 0x000, "out", "a.vmus b.vmus"},
        {{"--stems=out/", "a.vmus"}, 0x000, "out/", "a.vmus"},
    };
    for (const Case& k : cases) {
        ConOptions o;
        ASSERT_EQ(parse(o, k.words), 0) << o.error;
        EXPECT_EQ(con_options_muted(o), k.muted);
        EXPECT_STREQ(o.stems, k.stems);
        EXPECT_EQ(joined(o), k.songs);
        EXPECT_EQ(o.output, CON_OUT_PLAY);
    }
}
