// SPDX-License-Identifier: MIT
// vmusplay's file types read back with the formats' own tools: FLAC decodes
// to exactly the raw render; Ogg Vorbis, Ogg Opus and MP3 decode to the
// render's length at its rate; AIFF holds the raw render; the tags and the
// loudness tags read back. And the loudness meter against the EBU reference
// tone. A type this build does not write, or a tool the machine lacks, skips
// its case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/con_options.h"
#include "console/con_render.h"
#include "tests/song_builder.h"

namespace {

// Runs the vmusplay program through the shell on a demo song and on one built here, then hands the
// files it writes to outside decoders and tag readers and compares what they say. The suite's
// setup renders ref.raw once, and the lossless types are held against it byte for byte. The
// ConLoudness tests at the end start no program: they call the meter and the tag functions
// directly. The process id in the directory name keeps two runs at the same time out of each
// other's files, and the closing slash lets a file name be appended as it is.
const std::string g_dir = testing::TempDir() + "con_formats_test_" + std::to_string(getpid()) + "/";
const std::string g_song = VMUS_SONGS_DIR "/march.vmus";

// Gives back what the command writes to standard output; a command that should be read for its
// messages too needs 2>&1. The status is the one pclose reports, so compare it with 0 only: other
// values are not plain exit codes.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    // The count from fread decides how much is appended, so zero bytes in decoded sound are kept
    // and the string can be compared as raw data.
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = st;
    return out;
}

// The shell's own lookup answers, with status 0 when the tool is on the path.
bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) == 0; }

// A file that cannot be opened reads as empty, which the test of unknown types relies on.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class ConFormats : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(std::system(("mkdir -p " + g_dir).c_str()), 0);
        // The first five seconds, 16-bit, as the reference of every type.
        ASSERT_EQ(vmusplay("--end 5 " + g_song + " " + g_dir + "ref.raw"), 0);
        // 5 s * 44100 frames * 4 bytes (two channels of 16 bits) = 882000 bytes. Checked here
        // because an empty reference would equal the empty output of a failed decode.
        ASSERT_EQ(read_file(g_dir + "ref.raw").size(), 5u * 44100 * 4);
    }
    static void TearDownTestSuite() { std::system(("rm -rf " + g_dir).c_str()); }
    // Status 0 is success. Everything the program prints is thrown away, so tests that look at its
    // messages go through run with VMUSPLAY_PATH instead.
    static int vmusplay(const std::string& args) {
        return std::system((std::string(VMUSPLAY_PATH) + " -q " + args + " >/dev/null 2>&1").c_str());
    }
    // Takes a whole file name such as "x.flac", not a bare extension. CON_OUT_PLAY as the answer
    // means the name selects no file type to write.
    static bool built(const char* ext) {
        int known = 0;
        return con_output_of(ext, &known) != CON_OUT_PLAY;
    }
};

TEST_F(ConFormats, FlacDecodesToTheRawRenderWithItsTags) {
    if (!built("x.flac") || !have("flac") || !have("metaflac")) GTEST_SKIP() << "no FLAC here";
    const std::string out = g_dir + "a.flac";
    ASSERT_EQ(vmusplay("--end 5 " + g_song + " " + out), 0);
    int st = 0;
    // Raw, little-endian and signed, to give the same byte layout as ref.raw; with a header or
    // another byte order the comparison below would fail on equal sound.
    run("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " + g_dir + "a.raw " + out, &st);
    ASSERT_EQ(st, 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not print both files' bytes.
    EXPECT_TRUE(read_file(g_dir + "a.raw") == read_file(g_dir + "ref.raw")) << "FLAC is lossless";
    const std::string tags = run("metaflac --export-tags-to=- " + out);
    EXPECT_NE(tags.find("TITLE=CLOCKWORK MARCH\n"), std::string::npos) << tags;
    // The comment spans several lines and starts with the title again; metaflac writes its line
    // breaks out unchanged, so the search text has to contain them.
    EXPECT_NE(tags.find("COMMENT=CLOCKWORK MARCH\na vmus demo song\ntwelve voices, four chips\nin C major, 4/4\n"),
              std::string::npos)
        << tags;
    EXPECT_NE(tags.find("ENCODER=vmus "), std::string::npos) << tags;
    EXPECT_NE(tags.find("REPLAYGAIN_TRACK_GAIN="), std::string::npos) << tags;
    EXPECT_NE(tags.find("REPLAYGAIN_TRACK_PEAK=0."), std::string::npos) << tags;
    EXPECT_EQ(tags.find("LOOPSTART"), std::string::npos) << "a song that ends has no loop points";
    EXPECT_EQ(run("metaflac --show-sample-rate " + out), "44100\n");
}

// The gain tag is -18 LUFS minus the loudness --info --loudness shows for
// the same (whole) render, the peak tag that true peak.
TEST_F(ConFormats, ReplayGainTagsFollowTheMeasuredLoudness) {
    if (!built("x.flac") || !have("metaflac")) GTEST_SKIP() << "no FLAC here";
    // No -q and no output file: the text it prints is what is wanted here.
    const std::string info = run(std::string(VMUSPLAY_PATH) + " --info --loudness " + g_song);
    double lufs = 0, peak = 0;
    const size_t at = info.find("Level:");
    // Must hold before the offset is added to the pointer on the next line, as npos would point
    // far outside the text.
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Level: %lf LUFS", &lufs), 1) << info;
    const size_t pk = info.find("Peak:");
    ASSERT_NE(pk, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + pk, "Peak: %lf", &peak), 1) << info;
    // A plausible range for music, so a reading left at 0 or one of near silence does not pass.
    EXPECT_LT(lufs, -10.0);
    EXPECT_GT(lufs, -40.0);
    const std::string out = g_dir + "whole.flac";
    // No --end here: the tags must cover the whole song, as the --info line does, or the two
    // loudness values would differ.
    ASSERT_EQ(vmusplay(g_song + " " + out), 0);
    double gain = 0, tag_peak = 0;
    const std::string g = run("metaflac --show-tag=REPLAYGAIN_TRACK_GAIN " + out);
    const std::string p = run("metaflac --show-tag=REPLAYGAIN_TRACK_PEAK " + out);
    ASSERT_EQ(std::sscanf(g.c_str(), "REPLAYGAIN_TRACK_GAIN=%lf dB", &gain), 1) << g;
    ASSERT_EQ(std::sscanf(p.c_str(), "REPLAYGAIN_TRACK_PEAK=%lf", &tag_peak), 1) << p;
    // For example, -20.5 LUFS asks for a gain of -18 + 20.5 = 2.5 dB.
    EXPECT_NEAR(gain, -18.0 - lufs, 0.051);  // the info line has one decimal, the tag two
    EXPECT_NEAR(tag_peak, peak, 1e-6);
    // The unit needs its own check: sscanf returns 1 as soon as the number is read, whether or not
    // " dB" follows it.
    EXPECT_NE(g.find(" dB\n"), std::string::npos);
}

TEST_F(ConFormats, LossyTypesDecodeToTheRendersLengthAndRate) {
    struct Case {
        const char* ext;
        const char* tool;
        const char* decode;  // %s: the file; raw 16-bit little-endian stereo on standard output
        const char* tags;    // %s: the file; the tags on standard output
        const char* gain_tag;
        const char* rate;    // %s: the file; says the rate as rate_text
        const char* rate_text;
    };
    const Case cases[] = {
        {".ogg", "oggdec", "sox %s -t raw -e signed -b 16 -L -", "vorbiscomment -l %s", "REPLAYGAIN_TRACK_GAIN=",
         "sox --i -r %s", "44100\n"},
        {".opus", "opusdec", "opusdec --quiet %s -", "opusinfo %s", "R128_TRACK_GAIN=", "opusinfo %s",
         "Original sample rate: 44100 Hz"},
        {".mp3", "mpg123", "mpg123 -q -s %s", nullptr, nullptr, "mpg123 -t -n 1 %s 2>&1", "L III vbr 44100 j-s"},
    };
    // A type that cannot be tried is passed over with continue, because GTEST_SKIP would leave the
    // whole test and the remaining types with it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string name = std::string("x") + c.ext;
        if (!built(name.c_str()) || !have(c.tool) || !have("sox")) continue;
        const std::string out = g_dir + "a" + c.ext;
        ASSERT_EQ(vmusplay("--end 5 " + g_song + " " + out), 0);
        char cmd[512];
        // The table's strings serve as the format, so each must hold exactly one %s, and a literal
        // percent sign in one would have to be doubled.
        std::snprintf(cmd, sizeof cmd, c.decode, out.c_str());
        int st = 0;
        const std::string pcm = run(std::string(cmd) + " 2>/dev/null", &st);
        EXPECT_EQ(st, 0);
        // Lossy sound cannot match the reference by value, so only the length is compared: 882000
        // bytes, with none of the codec's padding left in. Opus works at 48000 Hz inside, so
        // opusdec must also bring it back to the original rate.
        EXPECT_EQ(pcm.size(), 5u * 44100 * 4) << "the decoded length in 44100 Hz frames";
        std::snprintf(cmd, sizeof cmd, c.rate, out.c_str());
        const std::string rate = run(cmd);
        EXPECT_NE(rate.find(c.rate_text), std::string::npos) << rate;
        // The MP3 row has no tag command, and a null format must not reach snprintf; its ID3 tag
        // has a test of its own further down.
        if (!c.tags) continue;
        std::snprintf(cmd, sizeof cmd, c.tags, out.c_str());
        const std::string tags = run(cmd);
        EXPECT_NE(tags.find("TITLE=CLOCKWORK MARCH"), std::string::npos) << tags;
        EXPECT_NE(tags.find("ENCODER=vmus "), std::string::npos) << tags;
        EXPECT_NE(tags.find(c.gain_tag), std::string::npos) << tags;
        if (std::string(c.ext) == ".opus") {
            EXPECT_EQ(tags.find("REPLAYGAIN_"), std::string::npos) << "Ogg Opus uses R128_TRACK_GAIN alone";
            // The header's gain stays at 0, so the loudness correction is found in the tag and is
            // not applied twice.
            EXPECT_NE(tags.find("Playback gain: 0 dB"), std::string::npos) << tags;
        }
    }
}

// A song that loops from tick 1 every 16 ticks: the FLAC and Ogg renders
// carry LOOPSTART and LOOPLENGTH in the render's frames (the library's loop
// at that rate); Opus in the 48000 Hz frames its decoders give, rounded;
// --loops 0 renders as if the song had no loop, and writes none.
TEST_F(ConFormats, LoopingRendersCarryTheLoopPoints) {
    SongBuilder s(1);
    const uint16_t j = s.subroutine();
    s.cmd(SONG_OP_RETURN, j);
    s.voice(0).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_DECAY, 0xFFFF);
    // The two notes' lengths, 10 and 6, make up the 16 ticks that loop_at asserts.
    s.cmd(SONG_OP_SUSTAIN, 0x9000).cmd(SONG_OP_CALL, j).note(96, 10).note(100, 6).cmd(SONG_OP_RETURN, j).done();
    s.title("LOOPING");
    const std::string song = g_dir + "loop.vmus";
    // The stream is a temporary that closes at the end of this statement, so the song is fully on
    // disk before vmusplay opens it.
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(s.bytes.data()),
                                                 static_cast<std::streamsize>(s.bytes.size()));
    // Asks the library for the loop in frames at the given rate. It returns nothing because
    // ASSERT_EQ needs a void function, and hands the results out through pointers. A failed
    // assertion leaves only the lambda: the caller goes on with both values at 0, which the later
    // check of length also reports.
    const auto loop_at = [&s](int32_t rate, int64_t* start, int64_t* length) {
        vmus_options o;
        vmus_options_init(&o);
        o.rate_hz = rate;
        vmus_song* h = nullptr;
        ASSERT_EQ(vmus_open_memory(s.bytes.data(), s.bytes.size(), &o, &h), VMUS_OK);
        ASSERT_EQ(vmus_loop_start_ticks(h), 1);
        ASSERT_EQ(vmus_loop_length_ticks(h), 16);
        *start = vmus_loop_start_frames(h);
        *length = vmus_loop_length_frames(h);
        vmus_close(h);
    };
    struct Case {
        const char* ext;
        const char* tool;
        const char* tags;  // %s: the file; the comments on standard output
        int32_t rate;      // of the render (--rate)
    };
    const Case cases[] = {
        {".flac", "metaflac", "metaflac --export-tags-to=- %s", 44100},
        {".flac", "metaflac", "metaflac --export-tags-to=- %s", 22050},
        {".ogg", "vorbiscomment", "vorbiscomment -l %s", 48000},
        {".opus", "opusinfo", "opusinfo %s", 44100},
        {".opus", "opusinfo", "opusinfo %s", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " at " + std::to_string(c.rate));
        if (!built((std::string("x") + c.ext).c_str()) || !have(c.tool)) continue;
        int64_t start = 0, length = 0;
        loop_at(c.rate, &start, &length);
        if (std::string(c.ext) == ".opus") {
            // Half the rate is added before the division to round to the nearest frame. The end is
            // rounded and the start taken off it, so that start plus length meets the rounded end.
            // At 44100 Hz, start 4 and length 4 become start 4 and end 9, so length 5, where
            // rounding the length by itself would give 4. The end comes first because the next
            // line overwrites start.
            const int64_t end = ((start + length) * 48000 + c.rate / 2) / c.rate;
            start = (start * 48000 + c.rate / 2) / c.rate;
            length = end - start;
        }
        const std::string out = g_dir + "loop" + c.ext;
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, c.tags, out.c_str());
        ASSERT_EQ(vmusplay("--rate " + std::to_string(c.rate) + " " + song + " " + out), 0);
        const std::string tags = run(cmd);
        // The line break ends the number, so a tag of 123 is not accepted for 12.
        EXPECT_NE(tags.find("LOOPSTART=" + std::to_string(start) + "\n"), std::string::npos) << tags;
        EXPECT_NE(tags.find("LOOPLENGTH=" + std::to_string(length) + "\n"), std::string::npos) << tags;
        EXPECT_GT(length, 0);
        // Writes over the same file, which is why cmd can be run again unchanged. The assertion
        // matters: if this render failed, the tags read next could be those of the looping one.
        ASSERT_EQ(vmusplay("--loops 0 --end 2 --rate " + std::to_string(c.rate) + " " + song + " " + out), 0);
        EXPECT_EQ(run(cmd).find("LOOPSTART"), std::string::npos) << run(cmd);
    }
}

// --rate: each type holds the rate (Opus as its original rate, MP3 above
// 48000 Hz resampled to it), FLAC still exactly the raw render at that rate.
TEST_F(ConFormats, OtherRatesInEveryType) {
    ASSERT_EQ(vmusplay("--rate 48000 --end 2 " + g_song + " " + g_dir + "r48.raw"), 0);
    // 2 s * 48000 frames * 4 bytes = 384000 bytes.
    ASSERT_EQ(read_file(g_dir + "r48.raw").size(), 2u * 48000 * 4);
    if (built("x.flac") && have("flac") && have("metaflac")) {
        ASSERT_EQ(vmusplay("--rate 48000 --end 2 " + g_song + " " + g_dir + "r48.flac"), 0);
        EXPECT_EQ(run("metaflac --show-sample-rate " + g_dir + "r48.flac"), "48000\n");
        // The decoder's status is not looked at: a failed decode leaves nothing to read, and that
        // cannot equal the 384000 bytes checked above.
        run("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " + g_dir + "r48d.raw " + g_dir +
            "r48.flac");
        EXPECT_TRUE(read_file(g_dir + "r48d.raw") == read_file(g_dir + "r48.raw"));
    }
    if (built("x.ogg") && have("sox")) {
        ASSERT_EQ(vmusplay("--rate 22050 --end 2 " + g_song + " " + g_dir + "r22.ogg"), 0);
        EXPECT_EQ(run("sox --i -r " + g_dir + "r22.ogg"), "22050\n");
        EXPECT_EQ(run("sox " + g_dir + "r22.ogg -t raw -e signed -b 16 -L - 2>/dev/null").size(), 2u * 22050 * 4);
    }
    if (built("x.opus") && have("opusinfo")) {
        ASSERT_EQ(vmusplay("--rate 96000 --end 2 " + g_song + " " + g_dir + "r96.opus"), 0);
        EXPECT_NE(run("opusinfo " + g_dir + "r96.opus").find("Original sample rate: 96000 Hz"), std::string::npos);
    }
    if (built("x.mp3") && have("mpg123")) {
        ASSERT_EQ(vmusplay("--rate 96000 --end 2 " + g_song + " " + g_dir + "r96.mp3"), 0);
        EXPECT_NE(run("mpg123 -t -n 1 " + g_dir + "r96.mp3 2>&1").find("L III vbr 48000"), std::string::npos);
    }
    if (built("x.wav") && have("sox")) {
        // With --float the samples are 32-bit floating point, so both the encoding and the width
        // are asked of sox.
        ASSERT_EQ(vmusplay("--rate 8000 --float --end 2 " + g_song + " " + g_dir + "r8.wav"), 0);
        EXPECT_EQ(run("sox --i -r " + g_dir + "r8.wav"), "8000\n");
        EXPECT_EQ(run("sox --i -e " + g_dir + "r8.wav"), "Floating Point PCM\n");
        EXPECT_EQ(run("sox --i -b " + g_dir + "r8.wav"), "32\n");
    }
}

// The ID3v2.4 tag in front of the MP3 frames: its frames by id, each
// frame's body after the encoding byte.
std::vector<std::pair<std::string, std::string>> id3_frames(const std::vector<uint8_t>& f) {
    std::vector<std::pair<std::string, std::string>> frames;
    // Anything but a version 4 tag gives an empty list; the size check comes first so that the
    // header bytes can be read.
    if (f.size() < 10 || f[0] != 'I' || f[1] != 'D' || f[2] != '3' || f[3] != 4) return frames;
    // Sizes in this tag carry 7 bits in each byte, the top bit being clear: the bytes 0, 0, 2, 1
    // mean 2 * 128 + 1 = 257. Version 2.4 uses the same form for the tag's size and for those of
    // its frames.
    const auto synchsafe = [&f](size_t at) { return (f[at] << 21) | (f[at + 1] << 14) | (f[at + 2] << 7) | f[at + 3]; };
    // The stored size leaves out the tag's own 10-byte header.
    const size_t end = 10 + static_cast<size_t>(synchsafe(6));
    for (size_t at = 10; at + 10 <= end && at + 10 <= f.size();) {
        const size_t n = static_cast<size_t>(synchsafe(at + 4));
        // A size of 0 is taken as the padding after the last frame. Stopping there also means a
        // body has at least its encoding byte, so the range that starts at at + 11 below never
        // ends before it begins.
        if (at + 10 + n > f.size() || n == 0) break;
        frames.emplace_back(std::string(f.begin() + at, f.begin() + at + 4),
                            std::string(f.begin() + at + 11, f.begin() + at + 10 + n));
        // 10 bytes of frame header (id, size, flags) and then the body.
        at += 10 + n;
    }
    return frames;
}

TEST_F(ConFormats, Mp3CarriesTitleCommentAndLoudnessInItsId3Tag) {
    if (!built("x.mp3") || !have("mpg123")) GTEST_SKIP() << "no MP3 here";
    const std::string out = g_dir + "t.mp3";
    ASSERT_EQ(vmusplay("--end 5 " + g_song + " " + out), 0);
    const auto frames = id3_frames(read_file(out));
    std::string all;
    // The bar closes each body, so a search text that ends in one matches the whole body, and one
    // without it only the beginning.
    for (const auto& fr : frames) all += fr.first + ":" + fr.second + "|";
    EXPECT_NE(all.find("TIT2:CLOCKWORK MARCH|"), std::string::npos) << all;
    EXPECT_NE(all.find("TSSE:vmus "), std::string::npos) << all;
    // The NUL between a TXXX frame's description and its value is added as a char, because a
    // std::string made from a literal would stop at it.
    EXPECT_NE(all.find(std::string("TXXX:REPLAYGAIN_TRACK_GAIN") + '\0'), std::string::npos) << all;
    EXPECT_NE(all.find(std::string("TXXX:REPLAYGAIN_TRACK_PEAK") + '\0' + "0."), std::string::npos) << all;
    // mpg123 reads the same tag.
    const std::string shown = run("mpg123 -t -n 1 " + out + " 2>&1");
    EXPECT_NE(shown.find("Title:   CLOCKWORK MARCH"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Comment: CLOCKWORK MARCH"), std::string::npos) << shown;
}

TEST_F(ConFormats, AiffHoldsTheRawRender) {
    if (!built("x.aiff") || !have("sox")) GTEST_SKIP() << "no AIFF here";
    const std::string out = g_dir + "a.aiff";
    ASSERT_EQ(vmusplay("--end 5 " + g_song + " " + out), 0);
    int st = 0;
    // AIFF stores its samples big-endian; -L has sox turn them round to match ref.raw.
    const std::string pcm = run("sox " + out + " -t raw -e signed -b 16 -L -", &st);
    EXPECT_EQ(st, 0);
    const auto ref = read_file(g_dir + "ref.raw");
    EXPECT_TRUE(std::string(ref.begin(), ref.end()) == pcm);
    EXPECT_NE(run("sox --i -a " + out).find("a vmus demo song"), std::string::npos);
}

// A name of an unknown type is refused with the list of the known ones, and
// nothing is written; a gain that clips a 16-bit render says how much.
TEST_F(ConFormats, UnknownTypesAreRefusedAndClippingIsTold) {
    int st = 0;
    const std::string out = g_dir + "out.xyz";
    // Standard error is joined in, since the refusal is looked for in the text.
    const std::string said = run(std::string(VMUSPLAY_PATH) + " -q " + g_song + " " + out + " 2>&1", &st);
    EXPECT_NE(st, 0);
    EXPECT_NE(said.find("unknown output type '.xyz'; vmusplay writes .raw, .wav"), std::string::npos) << said;
    EXPECT_EQ(said.find("Error loading file"), std::string::npos) << "the name is not taken for a song";
    EXPECT_TRUE(read_file(out).empty());
    const std::string clipped =
        run(std::string(VMUSPLAY_PATH) + " -q --gain 20 --end 3 " + g_song + " " + g_dir + "g.wav 2>&1", &st);
    // Clipping is reported but is no failure: 20 dB is ten times the amplitude, and the render
    // still ends with status 0.
    EXPECT_EQ(st, 0);
    EXPECT_NE(clipped.find(" samples clipped at full scale by --gain 20"), std::string::npos) << clipped;
    const std::string quiet = run(std::string(VMUSPLAY_PATH) + " -q --gain -6 --end 3 " + g_song + " " + g_dir +
                                  "q.wav 2>&1", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(quiet, "") << "no clipping, nothing said";
}

// A 1 kHz sine at -23 dBFS in both channels measures -23.0 LUFS, and its
// true peak is its amplitude.
TEST(ConLoudness, TheReferenceToneReadsMinus23Lufs) {
    ConMeter* m = con_meter_new(48000);
    if (!m) GTEST_SKIP() << "no loudness meter in this build";
    // About 0.0708 of full scale.
    const double amplitude = std::pow(10.0, -23.0 / 20.0);
    std::vector<float> f(2 * 48000);
    // One buffer holds one second of interleaved stereo. The time restarts at 0 for each, and the
    // tone still runs on without a jump, because 1000 whole cycles fit in a second.
    for (int second = 0; second < 20; ++second) {
        for (size_t i = 0; i < 48000; ++i) {
            const double t = static_cast<double>(i) / 48000.0;
            f[2 * i] = f[2 * i + 1] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * t));
        }
        // Float samples go in the second pointer with a last argument of 1, 16-bit ones in the
        // first pointer with 0, as in the silence test. The count is in frames, half the number of
        // values in the buffer.
        con_meter_add(m, ConPiece{nullptr, f.data(), 48000}, 1);
    }
    ConTags t = {};
    ASSERT_EQ(con_meter_end(m, t), 0);
    // A sine's mean power lies 3 dB below its peak, and the two equal channels add those 3 dB
    // back, so the reading equals the peak level in dBFS.
    EXPECT_NEAR(t.integrated_lufs, -23.0, 0.1);
    EXPECT_NEAR(t.true_peak, amplitude, amplitude * 0.01);
}

TEST(ConLoudness, SilenceHasNoGainTags) {
    ConMeter* m = con_meter_new(44100);
    if (!m) GTEST_SKIP() << "no loudness meter in this build";
    std::vector<int16_t> pcm(2 * 44100, 0);
    for (int s = 0; s < 3; ++s) con_meter_add(m, ConPiece{pcm.data(), nullptr, 44100}, 0);
    ConTags t = {};
    // Silence is no error for the meter; it is the tag functions below that return 1 and so keep a
    // gain from being written.
    ASSERT_EQ(con_meter_end(m, t), 0);
    char gain[32], peak[32], r128[16];
    EXPECT_EQ(con_tags_replaygain(t, gain, peak), 1);
    EXPECT_EQ(con_tags_r128(t, r128), 1);
    ConTagList list;
    t.title = "T";
    t.comment = "";
    t.encoder = "vmus 1";
    con_tags_list(&t, 0, list);
    // Asserted, not just expected, because the two names read next exist only if the count is
    // right.
    ASSERT_EQ(list.count, 2) << "an empty comment and an unmeasured loudness are left out";
    EXPECT_STREQ(list.name[0], "TITLE");
    EXPECT_STREQ(list.name[1], "ENCODER");
}

// R128_TRACK_GAIN is Q7.8 relative to -23 LUFS, rounded.
TEST(ConLoudness, GainTagArithmetic) {
    struct Case {
        double lufs;
        const char* replaygain;
        const char* r128;
    };
    // Traced for -20.5 LUFS: -18 + 20.5 = 2.50 dB, and (-23 + 20.5) * 256 = -640. The last row
    // tests the rounding: 12.123 becomes 12.12, and 7.123 * 256 = 1823.488 becomes 1823.
    const Case cases[] = {{-20.5, "2.50 dB", "-640"}, {-14.0, "-4.00 dB", "-2304"}, {-30.123, "12.12 dB", "1823"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lufs);
        // Filled by position, so the values must follow the order of the members in ConTags.
        ConTags t = {nullptr, nullptr, nullptr, 1, c.lufs, 0.5, -1, -1};
        char gain[32], peak[32], r128[16];
        ASSERT_EQ(con_tags_replaygain(t, gain, peak), 0);
        EXPECT_STREQ(gain, c.replaygain);
        // The peak is a linear fraction of full scale with six decimals, not a level in dB.
        EXPECT_STREQ(peak, "0.500000");
        ASSERT_EQ(con_tags_r128(t, r128), 0);
        EXPECT_STREQ(r128, c.r128);
    }
}

}  // namespace
