// SPDX-License-Identifier: MIT
// The command line record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console/con_options.h"

namespace {

// Runs con_options_parse on words as a main would get them: the program name goes in front, the
// array ends with a null pointer, and argc does not count that null. Returns the parser's status,
// which these tests expect to be 0 for an accepted line and 1 for a refused one.
int parse(ConOptions& o, std::vector<std::string> words) {
    words.insert(words.begin(), "vmusplay");
    // Static because the record holds plain char pointers (o.songs is read back after this
    // returns), so the strings must outlive the call. The next call replaces them: read whatever
    // you need from one parse before starting another.
    static std::vector<std::string> keep;
    keep = words;
    std::vector<char*> argv;
    // The pointers are taken only after keep has its final content; growing or reassigning it
    // later would leave them dangling.
    for (std::string& w : keep) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    return con_options_parse(o, static_cast<int>(keep.size()), argv.data());
}

// The songs in their order with one space between, so that a whole list is compared as one string;
// no songs give an empty string. A name with a space in it would be ambiguous, so the tables use
// none.
std::string joined(const ConOptions& o) {
    std::string s;
    for (const char* w : o.songs) s += std::string(s.empty() ? "" : " ") + w;
    return s;
}

// The same joining for the raw words of a case, used only to label a failure.
std::string joined_words(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

}  // namespace

TEST(ConOptions, SecondWordSelectsRenderingOnlyByItsEnding) {
    // A null path means that output_path must stay null. The ignored column counts words left over
    // after the output file: "a.vmus OUT.WAV c.vmus" renders a.vmus and leaves one.
    struct Case { std::vector<std::string> words; ConOutput output; const char* path; const char* songs; int ignored; };
    // Rows come in near pairs that differ in one property: the case of the extension is free,
    // ".raw" with nothing before the dot is a song, only the last extension counts, and after "--"
    // a word may start with a dash and still be the output.
    const Case cases[] = {
        {{"a.vmus"}, CON_OUT_PLAY, nullptr, "a.vmus", 0},
        {{"a.vmus", "out.raw"}, CON_OUT_RAW, "out.raw", "a.vmus", 0},
        {{"a.vmus", "OUT.RaW"}, CON_OUT_RAW, "OUT.RaW", "a.vmus", 0},
        {{"a.vmus", "out.wav"}, CON_OUT_WAV, "out.wav", "a.vmus", 0},
        {{"a.vmus", "OUT.WAV", "c.vmus"}, CON_OUT_WAV, "OUT.WAV", "a.vmus", 1},
        {{"a.vmus", "-"}, CON_OUT_STDOUT, "-", "a.vmus", 0},
        // Anything else is one more song: the second of "*.vmus" is never overwritten.
        {{"a.vmus", "b.vmus"}, CON_OUT_PLAY, nullptr, "a.vmus b.vmus", 0},
        {{"a.vmus", ".raw"}, CON_OUT_PLAY, nullptr, "a.vmus .raw", 0},
        {{"a.vmus", "out.raw.vmus"}, CON_OUT_PLAY, nullptr, "a.vmus out.raw.vmus", 0},
        {{"a.vmus", "--", "-q.raw"}, CON_OUT_RAW, "-q.raw", "a.vmus", 0},
    };
    for (const Case& k : cases) {
        std::string name;
        for (const std::string& w : k.words) name += w + " ";
        SCOPED_TRACE(name);
        ConOptions o;
        // An ASSERT leaves the whole test, not just this case: after an unexpected refusal the
        // remaining rows are not run.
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

// One record goes through every parse here, so a field left over from an earlier command line
// would show up in a later check.
TEST(ConOptions, FlagsAnywhereAndClustered) {
    ConOptions o;
    // The flag stands between the two words and is not counted as one: out.raw is still the second
    // word.
    ASSERT_EQ(parse(o, {"a.vmus", "--no-trace", "out.raw"}), 0);
    EXPECT_EQ(o.trace, 0);
    EXPECT_EQ(o.output, CON_OUT_RAW);
    // A cluster is read letter by letter: i sets info and q clears trace, the same field that
    // --no-trace clears.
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
    // No words at all is not an error for the parser: it returns 0 with an empty song list, and
    // the caller has to handle that.
    ASSERT_EQ(parse(o, {}), 0);
    EXPECT_TRUE(o.songs.empty());
    EXPECT_STREQ(o.program, "vmusplay");
}

TEST(ConOptions, RefusedCommandLines) {
    // The error is compared in full, so a reworded message has to be changed here too. In a
    // cluster only the letter at fault is named: "-qz" complains of '-z'. A flag that takes no
    // value is refused as the whole word, "--info=1".
    struct Case { std::vector<std::string> words; const char* error; };
    const Case cases[] = {
        {{"--bogus", "a.vmus"}, "unknown option '--bogus'"},
        {{"a.vmus", "-x"}, "unknown option '-x'"},
        {{"-qz"}, "unknown option '-z'"},
        {{"--info=1"}, "unknown option '--info=1'"},
        {{"a.vmus", "b.vmus", "-"}, "'-' (standard output) can only be the second word"},
        // A last word naming no file, with an output's extension after two songs.
        {{"a.vmus", "b.vmus", "c.raw"}, "'c.raw': a render takes one song, then the output file"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        ConOptions o;
        EXPECT_EQ(parse(o, k.words), 1);
        EXPECT_STREQ(o.error, k.error);
    }
}

TEST(ConOptions, TimesFadesJsonAndBuffer) {
    // Times are whole milliseconds. An end of -1 means that none was given, and a buffer of 0 that
    // --buffer was not used.
    struct Case { std::vector<std::string> words; int64_t start_ms, end_ms, fade_ms; int json, buffer_ms; };
    // 1:30 is 90 s, so 90000; 02:05.250 is 125 s and 250 ms, so 125250. The digits after the dot
    // are a decimal fraction, not a count of milliseconds: .5 gives 500 and .05 gives 50. Both
    // ends of the --buffer range, 20 and 10000, are accepted.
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
        // In rows such as "--start 90 a.vmus" a value mistaken for a word would come first in the
        // list, so looking at the front is enough.
        EXPECT_EQ(o.songs.front(), std::string("a.vmus")) << "no value is taken for a song";
    }
    // The loop does not look at the output. Here two options with their values come before the
    // words, and out.wav must still count as the second word.
    ConOptions o;
    ASSERT_EQ(parse(o, {"--start", "10", "--end", "20", "a.vmus", "out.wav"}), 0);
    EXPECT_EQ(o.output, CON_OUT_WAV);
    ASSERT_EQ(parse(o, {"a.vmus"}), 0);
    EXPECT_EQ(o.range.end_ms, -1) << "each parse starts afresh";
}

TEST(ConOptions, MalformedValuesAreRefusedWithTheAcceptedForms) {
    struct Case { std::vector<std::string> words; const char* error; };
    // After a colon the seconds stay below 60, and a dot needs one to three digits behind it. "-5"
    // is consumed as the value of --start and fails as a time, not as an unknown option. The end
    // must be strictly later than the start: 10 and 10 is refused, and 1:00 against 59 compares
    // 60000 with 59000. The --buffer rows 19 and 10001 lie just outside the accepted range.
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

// The output type from the name, for the types this build writes; a name of
// no file with any other extension (not a song's or a playlist's) is refused
// with the list of the types, before anything plays; an existing file stays
// a song whatever its name.
TEST(ConOptions, OutputTypeByExtension) {
    struct Case { std::vector<std::string> words; ConOutput output; };
    // Not const, unlike the other tables so far: rows are added below for the encoders this build
    // has. A macro that is not defined counts as 0 in #if, which leaves its rows out.
    std::vector<Case> cases = {
        {{"a.vmus", "x.m3u"}, CON_OUT_PLAY},
        {{"a.vmus", "x.M3U8"}, CON_OUT_PLAY},
        {{"a.vmus", "b.vmus", "c.vmus"}, CON_OUT_PLAY},
        {{"a.vmus", "no-extension"}, CON_OUT_PLAY},
    };
#if VMUS_TEST_SINK_FLAC
    cases.push_back({{"a.vmus", "out.FLAC"}, CON_OUT_FLAC});
#endif
#if VMUS_TEST_SINK_OGG
    cases.push_back({{"a.vmus", "out.ogg"}, CON_OUT_OGG});
#endif
#if VMUS_TEST_SINK_OPUS
    cases.push_back({{"a.vmus", "out.opus"}, CON_OUT_OPUS});
#endif
#if VMUS_TEST_SINK_MP3
    cases.push_back({{"a.vmus", "out.mp3"}, CON_OUT_MP3});
#endif
#if VMUS_TEST_SINK_AIFF
    // Two spellings of the extension select the same type.
    cases.push_back({{"a.vmus", "out.aiff"}, CON_OUT_AIFF});
    cases.push_back({{"a.vmus", "out.aif"}, CON_OUT_AIFF});
#endif
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words.back());
        ConOptions o;
        ASSERT_EQ(parse(o, k.words), 0) << o.error;
        EXPECT_EQ(o.output, k.output);
        // Only a render takes its second word out of the song list; the playing rows keep
        // differing lists, which are not compared here.
        if (k.output != CON_OUT_PLAY) {
            EXPECT_EQ(joined(o), "a.vmus");
        }
    }
    ConOptions o;
    ASSERT_EQ(parse(o, {"a.vmus", "out.xyz"}), 1);
    // Copied out because the same record is parsed into again below.
    const std::string error = o.error;
    // rfind with position 0 can match only at the start, so this tests a prefix. The rest of the
    // list depends on the encoders built in and is left open.
    EXPECT_EQ(error.rfind("'out.xyz': unknown output type '.xyz'; vmusplay writes .raw, .wav", 0), 0u) << error;
    // The first "files" must sit in the last five characters, so the message ends with that word
    // and has it nowhere earlier.
    EXPECT_EQ(error.find("files"), error.size() - 5) << error;
    EXPECT_EQ(parse(o, {"a.vmus", "dir.d/out.Q"}), 1) << "an extension of any case and length";
    EXPECT_EQ(parse(o, {"a.vmus", "dir.d/out"}), 0) << "a dot in a directory is no extension";
    // An existing file with that name is a song.
    const std::string existing = testing::TempDir() + "con_options_song.xyz";
    // Creating the file is enough; it stays empty, since the parser accepts it without any song
    // data in it.
    FILE* f = std::fopen(existing.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // EXPECT and not ASSERT from here on, so that the file is removed even when a check fails.
    EXPECT_EQ(parse(o, {"a.vmus", existing}), 0) << o.error;
    EXPECT_EQ(o.output, CON_OUT_PLAY);
    EXPECT_EQ(o.songs.size(), 2u);
    std::remove(existing.c_str());
}

TEST(ConOptions, RenderOptionsAgainstTheOutput) {
    struct Case { std::vector<std::string> words; const char* error; };
    // "--quality x" with o.wav reports the malformed number, although .wav takes no quality at
    // all: the form of a value is checked before the option is held against the output. The --gain
    // rows with a bad value name o.wav so that the value is the only thing wrong.
    std::vector<Case> cases = {
        {{"--float", "a.vmus"}, "--float works only when rendering to .wav, .raw or -"},
        {{"--gain", "3", "a.vmus"}, "--gain works only when rendering to a file"},
        {{"--gain", "61", "a.vmus", "o.wav"}, "--gain takes decibels from -60 to 60, such as -3 or 4.5, not '61'"},
        {{"--gain=loud", "a.vmus", "o.wav"}, "--gain takes decibels from -60 to 60, such as -3 or 4.5, not 'loud'"},
        {{"--quality", "3", "a.vmus", "o.wav"}, "--quality works only when rendering to .ogg, .opus or .mp3"},
        {{"--quality", "x", "a.vmus", "o.wav"}, "malformed number 'x' for --quality"},
        {{"--loudness", "a.vmus"}, "--loudness works only with --info, without --json"},
        {{"--loudness", "-i", "--json", "a.vmus"}, "--loudness works only with --info, without --json"},
        {{"--rate", "7999", "a.vmus"}, "--rate takes frames per second from 8000 to 192000, not '7999'"},
        {{"--rate=192001", "a.vmus"}, "--rate takes frames per second from 8000 to 192000, not '192001'"},
        {{"--rate", "48k", "a.vmus"}, "--rate takes frames per second from 8000 to 192000, not '48k'"},
        {{"--rate", "48000", "-i", "a.vmus"}, "--rate works only when playing or rendering"},
    };
#if VMUS_TEST_SINK_FLAC
    // These rows need their encoder in the build: without it the extension itself would be
    // refused, with a different message.
    cases.push_back({{"--float", "a.vmus", "o.flac"}, "--float works only when rendering to .wav, .raw or -"});
#endif
#if VMUS_TEST_SINK_OGG
    // The accepted range depends on the output's format, so it can be checked only once the output
    // is known; 11 is a well-formed number and just past the top for .ogg.
    cases.push_back({{"--quality", "11", "a.vmus", "o.ogg"}, "--quality takes -1 to 10 for .ogg, not 11"});
#endif
#if VMUS_TEST_SINK_OPUS
    cases.push_back({{"--quality", "5", "a.vmus", "o.opus"}, "--quality takes 6 to 256 (kbit/s) for .opus, not 5"});
#endif
#if VMUS_TEST_SINK_MP3
    // Fractions are read as numbers, so 9.5 is refused for its size and not for its form.
    cases.push_back({{"--quality", "9.5", "a.vmus", "o.mp3"}, "--quality takes 0 (best) to 9 for .mp3, not 9.5"});
#endif
    for (const Case& k : cases) {
        SCOPED_TRACE(k.error);
        ConOptions o;
        EXPECT_EQ(parse(o, k.words), 1);
        EXPECT_STREQ(o.error, k.error);
    }
    ConOptions o;
    // -6.5 starts with a dash but is taken as the value of --gain.
    ASSERT_EQ(parse(o, {"--float", "--gain", "-6.5", "a.vmus", "o.wav"}), 0) << o.error;
    EXPECT_EQ(o.float_output, 1);
    // An exact comparison is fine here, as -6.5 has an exact binary form.
    EXPECT_EQ(o.gain_db, -6.5);
    // Only NaN differs from itself, so this checks that quality is NaN when not given. No ordinary
    // number could mark that: 0 and -1 are valid qualities for some formats.
    EXPECT_NE(o.quality, o.quality) << "no --quality: the format's default";
    ASSERT_EQ(parse(o, {"--rate", "48000", "a.vmus"}), 0) << o.error;
    EXPECT_EQ(o.rate_hz, 48000);
    ASSERT_EQ(parse(o, {"-i", "--loudness", "a.vmus"}), 0) << o.error;
    EXPECT_EQ(o.loudness, 1);
    // 0 stands for "not asked for". The parse before this one set 48000 in the same record, so the
    // 0 also shows that the field was reset.
    EXPECT_EQ(o.rate_hz, 0) << "44100 unless asked";
    EXPECT_EQ(o.float_output, 0) << "each parse starts afresh";
}

TEST(ConOptions, TheListsShuffleSeedAndRepeat) {
    // seed_given is a field of its own because 0 is a valid seed and cannot mean "none". In rows
    // with status 1 the columns after it are not checked.
    struct Case { std::vector<std::string> words; int status, shuffle, repeat, seed_given; uint64_t seed; const char* songs; };
    // --seed alone turns shuffle on. The largest 64-bit value is accepted, and one more is refused
    // instead of wrapping round to 0.
    const Case cases[] = {
        {{"a.vmus", "b.vmus"}, 0, 0, 0, 0, 0, "a.vmus b.vmus"},
        {{"--shuffle", "a.vmus", "--repeat", "b.vmus"}, 0, 1, 1, 0, 0, "a.vmus b.vmus"},
        {{"--seed", "42", "list.m3u"}, 0, 1, 0, 1, 42, "list.m3u"},
        {{"dir", "--seed=18446744073709551615"}, 0, 1, 0, 1, UINT64_MAX, "dir"},
        {{"--seed", "0", "--shuffle", "a.vmus"}, 0, 1, 0, 1, 0, "a.vmus"},
        {{"--seed", "18446744073709551616", "a.vmus"}, 1, 0, 0, 0, 0, ""},
        {{"--seed", "-1", "a.vmus"}, 1, 0, 0, 0, 0, ""},
        {{"a.vmus", "--seed"}, 1, 0, 0, 0, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(joined_words(k.words));
        ConOptions o;
        ASSERT_EQ(parse(o, k.words), k.status) << o.error;
        if (k.status) {
            // Only the start is compared, since the quoted value differs from row to row. A --seed
            // with nothing after it gets this message too, where a bare --end is told that it
            // needs a value.
            EXPECT_EQ(std::string(o.error).rfind("--seed takes a number from 0 to 18446744073709551615, not '", 0), 0u)
                << o.error;
            continue;
        }
        EXPECT_EQ(o.shuffle, k.shuffle);
        EXPECT_EQ(o.repeat, k.repeat);
        EXPECT_EQ(o.seed_given, k.seed_given);
        EXPECT_EQ(o.seed, k.seed);
        EXPECT_EQ(joined(o), k.songs);
    }
}

TEST(ConOptions, MuteSoloAndStems) {
    // con_options_muted: --mute's voices, and with --solo every voice it
    // does not name; repeated options add up.
    struct Case { std::vector<std::string> words; uint32_t muted; const char* stems; const char* songs; };
    // Bit v of the mask is voice v, over twelve voices. "0,3,5-8" gives 0x001 + 0x008 + 0x1E0 =
    // 0x1E9. Solo 0-1 mutes the other ten, 0xFFC. Solo 0-3 leaves 0xFF0, and --mute 1 adds 0x002,
    // so a muted voice stays muted even when --solo names it.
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
        // EXPECT_STREQ takes two null pointers as equal and a null as different from any string,
        // so the nullptr rows check that stems was left unset.
        EXPECT_STREQ(o.stems, k.stems);
        EXPECT_EQ(joined(o), k.songs);
        // --stems does not change the output type, and its value is not counted as a word: b.vmus
        // stays a song.
        EXPECT_EQ(o.output, CON_OUT_PLAY);
    }
}
