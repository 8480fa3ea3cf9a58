// SPDX-License-Identifier: MIT
// Song image, reset flavours, loading from memory and from files, refusals,
// title decoding and, in the plug-in build, the dry-run length.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/test_util.h"

namespace {

// The process id in the name keeps test processes that run at the same time from overwriting or
// deleting one another's files.
std::string temp_path(const char* name) {
    return std::string(::testing::TempDir()) + "vmus_song_test_" + std::to_string(getpid()) + "_" + name;
}

// ASSERT_NE returns from this helper alone, so a caller carries on after a failed open, with the
// failure recorded.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty vector may return a null data pointer, which must not reach fwrite.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(SongReset, VoiceDefaultsAndChipState) {
    auto e = fresh_engine();
    // Pairs are chip, then channel: voice i goes to chip i % 4 and channel i % 3. As 4 and 3 share
    // no factor, the twelve voices get twelve different pairs; voice 7, for example, is chip 3,
    // channel 1.
    const int routing[12][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0, 1}, {1, 2},
                                {2, 0}, {3, 1}, {0, 2}, {1, 0}, {2, 1}, {3, 2}};
    for (int i = 0; i < 12; ++i) {
        // The trace names the voice in a failure, since the expectations are the same for all
        // twelve.
        SCOPED_TRACE(i);
        const Voice& v = e->voices[i];
        EXPECT_EQ(v.chip, routing[i][0]);
        EXPECT_EQ(v.channel, routing[i][1]);
        EXPECT_EQ(v.note_mask, 0xFE);
        EXPECT_EQ(v.mixer, 0x38);
        EXPECT_EQ(v.attack_rate, 0x2020);
        EXPECT_EQ(v.peak_level, 13);
        EXPECT_EQ(v.display_base, 17);
        EXPECT_EQ(v.display_column, 0);
        EXPECT_EQ(v.level, 0);
        EXPECT_EQ(v.duration, 0);
        EXPECT_EQ(v.transpose, 0);
    }
    // The set bits 0x38 of register 7 keep noise off on the three channels. The noise reload must
    // agree with the period 15 in register 6, so a reset that sets one without the other fails.
    for (const PsgChip& c : e->chips) {
        EXPECT_EQ(c.regs[7], 0x38);
        EXPECT_EQ(c.regs[6], 15);
        EXPECT_EQ(c.noise_reload, 15 * 5681);
    }
    EXPECT_EQ(e->tempo, 2048);
    EXPECT_EQ(e->playing, 0);
}

TEST(SongReset, FlavourOfThisBuild) {
    SongBuilder s(2);
    s.voice(0).note(40, 3).done();
    s.voice(1).rest(9).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    // Five ticks take voice 0 past its three-tick note, so the counters and levels have left their
    // defaults and the reset has something to undo.
    for (int i = 0; i < 5; ++i) seq_tick(*e, 0, nullptr);
    e->paused = 1;
    song_reset(*e);
    EXPECT_EQ(e->paused, 0);
    EXPECT_EQ(e->voices[0].level, 0);
    EXPECT_EQ(e->tempo, 2048);
    // The flavour is a compile-time constant of the engine build, so a given test binary checks
    // one of the two branches.
    if constexpr (VARIANT_REWIND_RESET) {
        // Rewound: the image stays, the counters are back at the starts.
        EXPECT_EQ(e->voice_count, 2);
        // The header is one count byte plus two bytes per voice, 1 + 2 * 2 = 5, where voice 0
        // starts. Its note and end command take 3 bytes each, so voice 1 starts at 11.
        EXPECT_EQ(e->voice_pc[0], 5);
        EXPECT_EQ(e->voice_pc[1], 11);
        EXPECT_EQ(e->image.bytes[0], 2);
    } else {
        // Emptied: no song left.
        EXPECT_EQ(e->voice_count, 0);
        EXPECT_EQ(e->voice_pc[0], 0);
        EXPECT_EQ(e->image.bytes[0], 0);
        // Offset 5 held the first command of voice 0, so this shows that the commands are cleared
        // and not just the header.
        EXPECT_EQ(e->image.bytes[5], 0);
    }
}

TEST(SongLoad, TakesVoiceTableAndZeroesTheRest) {
    auto e = fresh_engine();
    SongBuilder big(1);
    big.voice(0).rest(1).done().pad_to(3000);
    // A marker far beyond the end of the next, 19-byte song: it survives if the loader copies the
    // new bytes without clearing the rest of the image.
    big.bytes[2999] = 0x77;
    ASSERT_EQ(load(*e, big), 0);
    SongBuilder s(3);
    // Voice 2 is built before voice 0, so the starts are not in voice order: the table ends at 7,
    // voice 2 takes 7 to 12 and voice 0 follows at 13.
    s.voice(2).rest(1).done();
    s.voice(0).note(10, 1).done();
    // This start lies beyond the file's bytes. The loader must take it from the table as it
    // stands, not refuse or adjust it.
    s.voice_at(1, 0x1234);
    ASSERT_EQ(load(*e, s), 0);
    EXPECT_EQ(e->voice_count, 3);
    EXPECT_EQ(e->voice_pc[0], 13);
    EXPECT_EQ(e->voice_pc[1], 0x1234);
    EXPECT_EQ(e->voice_pc[2], 7);
    EXPECT_EQ(e->image.bytes[2999], 0) << "the previous song is gone";
    EXPECT_EQ(e->file_size, s.bytes.size());
    EXPECT_EQ(e->error, nullptr);
}

TEST(SongLoad, RefusesWhatIsNotAPlayableSong) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;  // the words the players show
    };
    // Both count cases are long enough for the table they claim (13 voices need 27 bytes, 255 need
    // 511), so the count is what gets refused. Three voices need 7 bytes and the short table has
    // 5. The 65536 bytes begin with a valid count of 1, which leaves size as the reason.
    std::vector<Case> cases = {
        {"empty", {}, "file is empty"},
        {"voice count 0", {0, 1, 2, 3}, "song has no voices"},
        {"voice count 13", std::vector<uint8_t>(200, 13), "song has more than 12 voices"},
        {"voice count 255", std::vector<uint8_t>(600, 255), "song has more than 12 voices"},
        {"voice table cut short", {3, 7, 0, 9, 0}, "voice table is cut short"},
        {"one byte", {1}, "voice table is cut short"},
        {"65536 bytes", std::vector<uint8_t>(65536, 1), "file is larger than 65535 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = fresh_engine();
        // A good song is loaded first so that the refusal has a voice count and an image to clear
        // and a title to keep.
        SongBuilder good(1);
        good.voice(0).note(40, 5).done().title("KEEP");
        ASSERT_EQ(load(*e, good), 0);
        song_decode_title(*e);  // the console decodes when it draws; the plug-in at load
        ASSERT_EQ(std::string(e->title.lines[0]).substr(0, 4), "KEEP");
        // A copy of the whole block, so that the byte comparison below also notices changes
        // outside the first line.
        const TitleBlock before = e->title;
        EXPECT_EQ(song_load_memory(*e, c.bytes.data(), c.bytes.size()), 1);
        ASSERT_NE(e->error, nullptr);
        EXPECT_STREQ(e->error, c.reason);
        EXPECT_EQ(e->voice_count, 0);
        EXPECT_EQ(e->image.bytes[0], 0);
        EXPECT_EQ(e->song_length, 0);
        EXPECT_EQ(std::memcmp(&e->title, &before, sizeof before), 0) << "no title is decoded";
        // seq_tick returns 0 when a song ends. With no voices there is no end command to meet, so
        // the result stays 1.
        EXPECT_EQ(seq_tick(*e, 0, nullptr), 1) << "an empty song plays nothing, safely";
    }
    // 65535 bytes is the largest song.
    std::vector<uint8_t> full(65535, 0);
    // A count of 1 and a start offset of 3, low byte first; the high byte is already zero.
    full[0] = 1;
    full[1] = 3;
    auto e = fresh_engine();
    EXPECT_EQ(song_load_memory(*e, full.data(), full.size()), 0);
}

TEST(SongLoad, FromFiles) {
    SongBuilder s(1);
    s.voice(0).note(40, 5).done().title("FILE TITLE");
    const std::string path = temp_path("ok.vmus");
    write_file(path, s.bytes);
    auto e = fresh_engine();
    EXPECT_EQ(song_load(*e, path.c_str()), 0);
    EXPECT_EQ(e->voice_count, 1);
    EXPECT_EQ(e->file_size, s.bytes.size());

    EXPECT_EQ(song_load(*e, temp_path("missing.vmus").c_str()), 1);
    EXPECT_STREQ(e->error, "file not found");
    EXPECT_EQ(e->voice_count, 0);
    // The wording for a directory is left open: there must be some reason, whatever its text.
    EXPECT_EQ(song_load(*e, ::testing::TempDir().c_str()), 1) << "a directory";
    ASSERT_NE(e->error, nullptr);
    EXPECT_EQ(song_load(*e, ""), 1);

    // 3 MiB of ones: cut to the image size this would have a valid voice count, so a loader that
    // truncated instead of checking the size would accept it.
    std::vector<uint8_t> big(3 << 20, 1);
    const std::string big_path = temp_path("big.vmus");
    write_file(big_path, big);
    EXPECT_EQ(song_load(*e, big_path.c_str()), 1);
    EXPECT_STREQ(e->error, "file is larger than 65535 bytes");
    std::remove(path.c_str());
    std::remove(big_path.c_str());
}

TEST(SongTitle, DecodesBytesAndPadsBeyondTheFile) {
    SongBuilder s(1);
    s.voice(0).note(40, 5).done();
    s.bytes.push_back(0);  // the byte after the end command is not read
    // The codes sit at the edges of the decoding: bit 7 is dropped, then 0 to 26 move up by 64. So
    // 0x9A becomes 26 and then 'Z', while 27, 'a' and 127 stay as they are.
    for (int b : {0, 1, 26, 27, 0x81, int{'a'}, 127, 0x9A, int{' '}}) s.bytes.push_back(static_cast<uint8_t>(b));
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    song_decode_title(*e);
    const std::string line0(e->title.lines[0]);
    ASSERT_EQ(line0.size(), 40u);
    // The literal is split after \x1b because a hex escape takes in every hex digit that follows,
    // and 'A' and 'a' are both hex digits.
    EXPECT_EQ(line0.substr(0, 9), std::string("@AZ\x1b" "Aa\x7fZ "));
    EXPECT_EQ(line0.substr(9), std::string(31, '@')) << "beyond the file: zero bytes";
    for (int l = 1; l < 4; ++l) EXPECT_EQ(std::string(e->title.lines[l]), std::string(40, '@'));
}

TEST(SongTitle, WalkFollowsTheLastVoiceTopLevelOnly) {
    SongBuilder s(2);
    s.voice(0).rest(1).done();
    // The subroutine lies after the title, with its own end command and
    // title-like bytes that the walk must not find.
    const uint16_t sub_at = static_cast<uint16_t>(s.here() + 3 * 3 + 161);
    // The call needs its target before the subroutine exists. Three commands of 3 bytes and a
    // title block of 161 (one skipped byte and four lines of 40) separate the two, which gives
    // sub_at; the assertion below fails if this section changes size without the sum.
    s.voice(1).cmd(SONG_OP_CALL, sub_at).rest(4).done().title("SECOND VOICE", "LINE 2", "", "LINE 4");
    ASSERT_EQ(s.subroutine(), sub_at);
    s.done().title("WRONG");
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    song_decode_title(*e);
    // Lines are padded with spaces to 40 characters: 12 + 28 here and 6 + 34 below.
    EXPECT_EQ(std::string(e->title.lines[0]), "SECOND VOICE" + std::string(28, ' '));
    EXPECT_EQ(std::string(e->title.lines[3]), "LINE 4" + std::string(34, ' '));
}

TEST(SongTitle, WalkStopsAtTheImageEnd) {
    // The last voice starts near the end without an end command on its steps.
    SongBuilder s(1);
    s.voice_at(0, 65000).pad_to(65535);
    // Whole steps of 3 bytes from 65000 cover 534 of the 535 bytes left, so the walk has to stop
    // with one byte over and no end command seen. It must then decode as if the title were zero
    // bytes.
    for (size_t i = 65000; i < 65535; ++i) s.bytes[i] = 0xC0;
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    song_decode_title(*e);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(std::string(e->title.lines[l]), std::string(40, '@'));
}

// A song of exactly `ticks` ticks at tempo 2048 before its end command.
SongBuilder timed_song(int ticks) {
    // The rest's operand has 16 bits, so a count above 65535 would wrap and the song would be
    // shorter than asked.
    SongBuilder s(1);
    s.voice(0).rest(static_cast<uint16_t>(ticks)).done().title("TIMED");
    return s;
}

TEST(SongDryRun, LengthInWholeSeconds) {
    if constexpr (!VARIANT_PLUGIN) GTEST_SKIP() << "only the plug-in measures songs";
    // 1441 ticks of 2048 units: 2.9006 s -> 2000 ms; 400 ticks -> 0 ms;
    // 2000 ticks at tempo 1017 (units 1/1017450 s): 1.999 s -> 1000 ms.
    struct Case { const char* name; SongBuilder song; int ms; };
    SongBuilder slow(1);
    // The TEMPO operand is twice the resulting tempo, hence 2 * 1017 for 1017 units per tick.
    slow.voice(0).cmd(SONG_OP_TEMPO, 2 * 1017).rest(2000).done();
    const Case cases[] = {{"2.9 s", timed_song(1441), 2000}, {"under a second", timed_song(400), 0},
                          {"tempo change", slow, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = fresh_engine();
        // Loading is what runs the measurement: the length is read straight afterwards, with no
        // playback in between.
        ASSERT_EQ(load(*e, c.song), 0);
        EXPECT_EQ(song_length_ms(*e), c.ms);
        EXPECT_EQ(e->length_bounded, 0);
        // Rewound: at the start with defaults, title decoded.
        EXPECT_EQ(e->voice_pc[0], 3);
        EXPECT_EQ(e->voices[0].duration, 0);
        EXPECT_EQ(e->voices[0].env_state, 0);
        EXPECT_EQ(e->tempo, 2048);
        EXPECT_EQ(e->playing, 0);
    }
    // One engine takes a good song and then a refused one: the length must fall back to 0 while
    // the title stays.
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, timed_song(1441)), 0);
    EXPECT_EQ(std::string(e->title.lines[0]).substr(0, 5), "TIMED");
    const uint8_t bad[] = {0};
    EXPECT_EQ(song_load_memory(*e, bad, 1), 1);
    EXPECT_EQ(song_length_ms(*e), 0);
    EXPECT_EQ(std::string(e->title.lines[0]).substr(0, 5), "TIMED") << "a failed load keeps the title";
}

TEST(SongDryRun, BoundedForSongsThatNeverEnd) {
    if constexpr (!VARIANT_PLUGIN) GTEST_SKIP() << "only the plug-in measures songs";
    // Neither voice has an end command, and at tempo 0 the song time stands still. A limit on song
    // time alone would never be reached, so the measurement has to stop on something else.
    SongBuilder resting(2);
    resting.voice(0).note(40, 10).stop();
    resting.voice(1).cmd(SONG_OP_TEMPO, 0).stop();  // tempo 0: ticks add no time
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, resting), 0);
    EXPECT_EQ(e->length_bounded, 1);
    EXPECT_EQ(song_length_ms(*e), 0);
    EXPECT_EQ(e->voice_pc[0], 5);
}

TEST(SongDryRun, RewindRestoresAHeaderOverwrittenByReturnSlots) {
    if constexpr (!VARIANT_PLUGIN) GTEST_SKIP() << "only the plug-in rewinds";
    // CALL 0 writes voice 0's return slot over the voice count and the low
    // byte of voice 0's start offset.
    SongBuilder s(1);
    s.voice(0).rest(1).cmd(SONG_OP_CALL, 0).done();
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, s), 0);
    // The header takes 3 bytes, the rest 3 to 5 and the CALL 6 to 8, so the saved return address
    // is 9.
    EXPECT_EQ(e->image.bytes[0], 9) << "the dry run's CALL wrote its slot";
    // Rewinding from the overwritten header would give nine voices with voice 0 at offset 0. The
    // count and starts must therefore come from values that the song's own writes cannot reach.
    EXPECT_EQ(e->voice_count, 1);
    EXPECT_EQ(e->voice_pc[0], 3);
}

}  // namespace
