// SPDX-License-Identifier: MIT
// vmusplay as a program: command line, exit statuses, messages, rendering,
// and the real audio path through PortAudio into an ALSA device that writes
// what it receives to a file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_util.h"

#ifndef VMUSPLAY_PATH
#error "VMUSPLAY_PATH names the program under test"
#endif

namespace {

const std::string g_dir = testing::TempDir() + "con_cli_test_" + std::to_string(getpid()) + "/";

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Outcome {
    int status;
    std::string out, err;
};

// Runs vmusplay with the words (each quoted) and environment assignments,
// standard input from /dev/null.
Outcome run(const std::string& words, const std::string& env = "") {
    const std::string out = g_dir + "stdout", err = g_dir + "stderr";
    const std::string cmd = "cd " + g_dir + " && env ASAN_OPTIONS=detect_leaks=0 " + env + " " + VMUSPLAY_PATH + " " +
                            words + " </dev/null >" + out + " 2>" + err;
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

// Runs vmusplay with the words and standard output sent as stdout_to says
// (">/dev/full", ">&-" for a closed one); what it wrote on standard error.
Outcome run_stdout_to(const std::string& words, const std::string& stdout_to) {
    const std::string err = g_dir + "stderr";
    const std::string cmd = "cd " + g_dir + " && env ASAN_OPTIONS=detect_leaks=0 " + VMUSPLAY_PATH + " " + words +
                            " </dev/null " + stdout_to + " 2>" + err;
    const int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, "", slurp(err)};
}

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(g_dir + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

SongBuilder demo() {
    SongBuilder s(2);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(100, 100).stop();
    s.voice(1).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(80, 30).cmd(SONG_OP_TEMPO, 2 * 3000).note(84, 40).done();
    s.title("CLI DEMO", "SECOND LINE", "", "\x1b[31mRED?");
    return s;
}

class ConCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(std::system(("mkdir -p " + g_dir).c_str()), 0);
        write_file("demo.vmus", demo().bytes);
    }
    static void TearDownTestSuite() { (void)std::system(("rm -rf " + g_dir).c_str()); }
};

// The frames the console's play loop sends for demo(): every tick's whole
// frames (88 at tempo 2048, 130 at tempo 3000), no fraction carried.
std::vector<uint8_t> play_loop_frames(const SongBuilder& s) {
    auto e = fresh_engine();
    EXPECT_EQ(load(*e, s), 0);
    std::vector<uint8_t> bytes;
    StereoFrame block[576];
    double t = 0.0;
    int on = 1;
    while (on) {
        on = seq_tick(*e, 0, &t);
        const int n = e->tempo == 2048 ? 88 : 130;
        EXPECT_TRUE(e->tempo == 2048 || e->tempo == 3000);
        mix_render(*e, block, n);
        const uint8_t* p = reinterpret_cast<const uint8_t*>(block);
        bytes.insert(bytes.end(), p, p + 4 * n);
    }
    return bytes;
}

}  // namespace

TEST_F(ConCli, NoArgumentsPrintsTheUsageWithTheProgramName) {
    const Outcome r = run("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(VMUSPLAY_PATH) + " filename.vmus [filename.raw]\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ConCli, SongsThatCannotBeLoaded) {
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* reason; };
    const Case cases[] = {
        {"missing.vmus", {}, nullptr},
        {"empty.vmus", {}, "file is empty"},
        {"novoices.vmus", {0, 0, 0, 0}, "song has no voices"},
        {"thirteen.vmus", {13, 5, 0}, "song has more than 12 voices"},
        {"short.vmus", {3, 7, 0, 7}, "voice table is cut short"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.reason) write_file(k.name, k.bytes);
        const Outcome r = run(k.name);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error loading file\n");
        EXPECT_EQ(r.err.rfind(std::string("vmusplay: ") + k.name + ": ", 0), 0u) << r.err;
        if (k.reason) {
            EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
    const std::string big(65536, '\x01');
    write_file("big.vmus", std::vector<uint8_t>(big.begin(), big.end()));
    const Outcome r = run("big.vmus out.raw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error loading file\n");
    EXPECT_NE(r.err.find("larger than 65535 bytes"), std::string::npos);
}

TEST_F(ConCli, AFileThatIsPlainlyNotASongIsSaidToBeNone) {
    // The voice-table check decides; the first bytes only word the refusal.
    std::string big_png = "\x89PNG\r\n\x1a\n";
    big_png.resize(70000, 'x');
    struct Case { const char* name; std::string bytes; const char* said; };
    const Case cases[] = {
        {"x.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "not a VMUS song (a PNG image: song has more than 12 voices)"},
        {"notes.txt", "just some notes\n", "not a VMUS song (text: song has more than 12 voices)"},
        {"tune.mp3", "ID3\x04\0\0\0\0\0\0", "not a VMUS song (an MP3 file: song has more than 12 voices)"},
        {"big.png", big_png, "not a VMUS song (a PNG image: file is larger than 65535 bytes)"},
        {"lf.txt", "\n", "not a VMUS song (text: voice table is cut short)"},
        {"noise.bin", std::string("\xfe\x01\x80\x00", 4), "not a VMUS song (song has more than 12 voices)"},
        {"damaged.vmus", std::string("\x03\x07\x00\x07", 4), "voice table is cut short"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(k.name, std::vector<uint8_t>(k.bytes.begin(), k.bytes.end()));
        Outcome r = run(k.name);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error loading file\n");
        EXPECT_EQ(r.err, std::string("vmusplay: ") + k.name + ": " + k.said + "\n");
        r = run(std::string("--info --json ") + k.name);
        EXPECT_EQ(r.err, std::string("vmusplay: ") + k.name + ": " + k.said + "\n");
        EXPECT_EQ(r.out.find("not a VMUS song"), std::string::npos) << "the JSON keeps the library's text";
#ifdef VMUSTOOL_PATH
        if (std::string(k.name) != "big.png") {  // vmustool says its own size limit
            r = run(std::string("; ") + VMUSTOOL_PATH + " info " + k.name);
            EXPECT_EQ(r.err, std::string("vmustool: ") + k.name + ": " + k.said + "\n");
        }
#endif
    }
}

TEST_F(ConCli, HelpVersionAndUnknownOptions) {
    Outcome r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string(VMUSPLAY_PATH) + " filename.vmus [filename.raw]\n", 0), 0u);
    for (const char* s : {"--info", "--no-trace", "--version", "Space", "Escape", "next song"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
    EXPECT_EQ(run("-h").out, r.out);
    r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vmusplay 1.0.0\n");
    r = run("demo.vmus --loud");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("vmusplay: unknown option '--loud'\nTry '") + VMUSPLAY_PATH +
                         " --help' for more information.\n");
}

TEST_F(ConCli, InfoShowsTitleVoicesLengthAndTempoRange) {
    // Title glyphs in UTF-8 where the locale's codeset is UTF-8, else as
    // printable ASCII stand-ins (Escape, byte 27, is an arrow to the left).
    struct Case { const char* locale; const char* fourth_line; };
    const Case cases[] = {{"C.UTF-8", "\xe2\x86\x90[31mRED?"}, {"C", "<[31mRED?"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.locale);
        const Outcome r = run("--info demo.vmus", std::string("LC_ALL=") + k.locale);
        EXPECT_EQ(r.status, 0) << r.err;
        // 30 ticks at 2048 and 40 at 3000 before the end tick: 0.0604 s + 0.1179 s
        // of song time (the plug-in's whole seconds: 0); the render's 7994 frames
        // are 0.181 s. Tempos as the TEMPO operands of the source.
        EXPECT_EQ(r.out, std::string("File:    demo.vmus\n"
                                     "Title:   CLI DEMO\n"
                                     "         SECOND LINE\n"
                                     "         \n"
                                     "         ") +
                             k.fourth_line +
                             "\n"
                             "Voices:  2\n"
                             "Length:  00:00.2\n"
                             "Plug-in: 00:00 (the media-player plug-in's length: whole seconds)\n"
                             "Tempo:   TEMPO 4096 to 6000 (ticks of 2.01 to 2.95 ms)\n");
        EXPECT_EQ(r.err, "");
    }
}

// True when text holds a byte a terminal could take as a control: below 0x20
// (newline aside) or 0x7F.
bool has_control(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    return false;
}

TEST_F(ConCli, MessagesShowNamesFromTheCommandLineAsSafeText) {
    // The words are given to the shell as printf formats, so that they can
    // hold Escape (\033) and BEL (\007).
    struct Case { const char* name; const char* words; const char* locale; int status; const char* err; };
    const Case cases[] = {
        {"a song that cannot be loaded", "\"$(printf '\033[31mgone.vmus')\"", "C.UTF-8", 1,
         "vmusplay: \xe2\x86\x90[31mgone.vmus: file not found\n"},
        {"the same, ASCII", "\"$(printf '\033[31mgone.vmus')\"", "C", 1,
         "vmusplay: ?[31mgone.vmus: file not found\n"},
        {"an unknown option", "\"$(printf -- '--\033]0;x\007')\" demo.vmus", "C.UTF-8", 1, nullptr},
        {"an output file that cannot be created", "demo.vmus \"$(printf 'nodir/\033[2J.wav')\"", "C.UTF-8", 1,
         "vmusplay: nodir/\xe2\x86\x90[2J.wav: cannot create the file: No such file or directory\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Outcome r = run(k.words, std::string("LC_ALL=") + k.locale);
        EXPECT_EQ(r.status, k.status);
        if (k.err) {
            EXPECT_EQ(r.err, k.err);
        }
        EXPECT_FALSE(has_control(r.err)) << r.err;
        EXPECT_FALSE(has_control(r.out)) << r.out;
    }
    const Outcome r = run("\"$(printf -- '--\033]0;x\007')\" demo.vmus", "LC_ALL=C.UTF-8");
    EXPECT_EQ(r.err.rfind("vmusplay: unknown option '--\xe2\x86\x90]0;x\xe2\x80\xa2'\nTry '", 0), 0u) << r.err;
}

TEST_F(ConCli, RenderingRawWavAndStandardOutput) {
    Outcome r = run("demo.vmus out.raw");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string raw = slurp(g_dir + "out.raw");
    // 30 ticks of 88.77 frames and 41 of 130.03, the fraction carried.
    EXPECT_EQ(raw.size(), 4u * 7994);
    EXPECT_EQ(r.out.rfind("\nV0:(0X0005)\tATTACK\t(C3)00 20", 0), 0u) << r.out.substr(0, 80);
    EXPECT_EQ(r.out.back(), '\n');

    r = run("--no-trace demo.vmus OUT.WAV");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string wav = slurp(g_dir + "OUT.WAV");
    ASSERT_EQ(wav.size(), raw.size() + 44);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_TRUE(wav.compare(44, std::string::npos, raw) == 0);

    r = run("demo.vmus - > /dev/null; " + std::string(VMUSPLAY_PATH) + " demo.vmus -");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == raw) << "standard output carries the PCM and no trace";
}

TEST_F(ConCli, NeverWritesOverTheSong) {
    const std::vector<uint8_t> song = demo().bytes;
    write_file("song.raw", song);
    const Outcome r = run("song.raw ./song.raw");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("refusing to write the output over the song file"), std::string::npos) << r.err;
    EXPECT_TRUE(slurp(g_dir + "song.raw") == std::string(song.begin(), song.end()));
    // An output name that leads to the song by a link is refused as well.
    ASSERT_EQ(std::system(("ln -sf demo.vmus " + g_dir + "link.wav").c_str()), 0);
    const Outcome link = run("demo.vmus link.wav");
    EXPECT_EQ(link.status, 1);
    EXPECT_EQ(link.err, "vmusplay: link.wav: refusing to write the output over the song file\n");
    EXPECT_TRUE(slurp(g_dir + "demo.vmus") == std::string(song.begin(), song.end()));
    // A second song is a song, never an output: both play, one after the
    // other (the device's file, made anew by each song's open, holds the last).
    std::ofstream(g_dir + "asound3.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                          << g_dir << "device3.raw\"\n  format \"raw\"\n}\n";
    const Outcome two = run("demo.vmus demo.vmus", "ALSA_CONFIG_PATH=" + g_dir + "asound3.conf");
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(slurp(g_dir + "demo.vmus") == std::string(song.begin(), song.end()));
    EXPECT_EQ(slurp(g_dir + "device3.raw").size(), play_loop_frames(demo()).size());
}

TEST_F(ConCli, PlaysThroughTheAudioDeviceExactlyTheFramesOfThePlayLoop) {
    std::ofstream(g_dir + "asound.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                         << g_dir << "device.raw\"\n  format \"raw\"\n}\n";
    const Outcome r = run("demo.vmus", "ALSA_CONFIG_PATH=" + g_dir + "asound.conf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "no terminal: nothing drawn";
    EXPECT_EQ(r.err, "") << "no library noise";
    const std::string got = slurp(g_dir + "device.raw");
    const std::vector<uint8_t> want = play_loop_frames(demo());
    EXPECT_EQ(want.size(), 4u * (30 * 88 + 41 * 130));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), reinterpret_cast<const uint8_t*>(got.data())));
}

TEST_F(ConCli, AnAudioOutputThatCannotBeOpenedIsOneClearLine) {
    // The default device is a sound card that is not there: the library
    // finds no usable output. (An ALSA configuration with no devices at all
    // makes the library itself abort in its device scan, so it is not used.)
    std::ofstream(g_dir + "nocard.conf") << "pcm.!default { type hw card 29 }\n";
    const Outcome r = run("demo.vmus", "ALSA_CONFIG_PATH=" + g_dir + "nocard.conf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vmusplay: no audio output device (no sound card or sound server found)\n");
}

TEST_F(ConCli, AnAudioLibraryThatAbortsIsOneClearLineAndStatusOne) {
    // An ALSA configuration with no devices at all: the library aborts on an
    // assertion in its device scan, with its own message muted.
    std::ofstream(g_dir + "nothing.conf") << "";
    const Outcome r = run("demo.vmus", "ALSA_CONFIG_PATH=" + g_dir + "nothing.conf");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vmusplay: the audio library aborted while looking for an output device; check the sound system's "
              "configuration\n");
}

TEST_F(ConCli, ATerminationSignalEndsWithOneHundredTwentyEightPlusItsNumber) {
    // A song that never ends plays into a file device; once frames arrive the
    // player gets the signal. The wait for the frames gives up after 10 s.
    SongBuilder s(1);
    s.voice(0).note(60, 5).stop().done().title("FOREVER");
    write_file("endless.vmus", s.bytes);
    struct Case { const char* name; int number; int status; };
    const Case cases[] = {{"TERM", 15, 143}, {"HUP", 1, 129}, {"INT", 2, 130}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string conf = g_dir + "asound_" + k.name + ".conf", device = g_dir + "device_" + k.name + ".raw";
        std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << device
                            << "\"\n  format \"raw\"\n}\n";
        const std::string cmd = "cd " + g_dir + " && { env ASAN_OPTIONS=detect_leaks=0 ALSA_CONFIG_PATH=" + conf + " " +
                                VMUSPLAY_PATH + " endless.vmus </dev/null >/dev/null 2>" + g_dir +
                                "signal.err & pid=$!; i=0; while [ ! -s " + device +
                                " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done; kill -" +
                                std::to_string(k.number) + " $pid; wait $pid; echo $? >" + g_dir + "signal.status; }";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_GT(slurp(device).size(), 0u) << "it played";
        EXPECT_EQ(std::atoi(slurp(g_dir + "signal.status").c_str()), k.status);
        EXPECT_EQ(slurp(g_dir + "signal.err"), "");
    }
}

TEST_F(ConCli, RenderingASongThatNeverEndsStopsAtTheBoundAndSaysSo) {
    // Tempo 0: ticks add no time and no frames; the tick bound ends the render.
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_TEMPO, 0).note(60, 5).stop().done().title("FOREVER");
    write_file("forever.vmus", s.bytes);
    // --loops 0: as if no silence were found (the note is silent and rests on STOP).
    Outcome r = run("-q --loops 0 forever.vmus forever.wav");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("vmusplay: the song does not end; rendering stopped at the run limit after ", 0), 0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(slurp(g_dir + "forever.wav").size(), 44u);
    // By default the render ends at the silence, and says nothing.
    r = run("-q forever.vmus forever.wav");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(g_dir + "forever.wav").size(), 44u);
}

// demo() with voice 1's first note a tone lower: another song of the same ticks.
SongBuilder demo_b() {
    SongBuilder s(2);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(100, 100).stop();
    s.voice(1).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(78, 30).cmd(SONG_OP_TEMPO, 2 * 3000).note(84, 40).done();
    s.title("CLI DEMO B", "", "", "");
    return s;
}

std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST_F(ConCli, PlaylistsDirectoriesShuffleAndRepeat) {
    ASSERT_EQ(std::system(("mkdir -p " + g_dir + "list/dir").c_str()), 0);
    write_file("list/dir/1.vmus", demo().bytes);
    write_file("list/dir/2.vmus", demo_b().bytes);
    write_file("list/dir/skipped.txt", {0, 2});
    std::ofstream(g_dir + "list/two.m3u") << "#EXTM3U\ndir/2.vmus\n\ndir/gone.vmus\ndir/1.vmus\n";
    const std::string a = as_text(play_loop_frames(demo())), b = as_text(play_loop_frames(demo_b()));
    ASSERT_NE(a, b);
    std::ofstream(g_dir + "asound_list.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                              << "|cat >>" << g_dir << "device_list.raw\"\n  format \"raw\"\n}\n";
    const std::string env = "ALSA_CONFIG_PATH=" + g_dir + "asound_list.conf";
    // Seeds 1 and 2 give the orders "ab" and "ba" of two songs (splitmix64, Fisher-Yates).
    struct Case { const char* words; int status; std::string frames; const char* err; };
    const Case cases[] = {
        {"list/two.m3u", 1, b + a, "vmusplay: list/two.m3u: line 4: dir/gone.vmus: file not found\n"},
        {"list/dir", 0, a + b, ""},
        {"list/dir demo.vmus", 0, a + b + a, ""},
        {"--seed 1 list/dir", 0, a + b, ""},
        {"--shuffle --seed=2 list/dir", 0, b + a, ""},
        {"list/dir/skipped.txt list/none.m3u", 1, "",
         "vmusplay: list/none.m3u: cannot read the playlist\n"
         "vmusplay: list/dir/skipped.txt: song has no voices\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words);
        (void)std::system(("rm -f " + g_dir + "device_list.raw").c_str());
        const Outcome r = run(k.words, env);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.err);
        EXPECT_TRUE(slurp(g_dir + "device_list.raw") == k.frames) << slurp(g_dir + "device_list.raw").size();
    }
    // A directory with no songs is said; a render takes its first word as a
    // song, never as a directory of songs.
    ASSERT_EQ(std::system(("mkdir -p " + g_dir + "list/none").c_str()), 0);
    Outcome r = run("list/none", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vmusplay: list/none: no .vmus files in the directory\n");
    r = run("-q list/dir out.raw");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vmusplay: list/dir: is a directory\n");
    // --info takes them too, in the same order.
    const Outcome info = run("--info list/dir");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("File:    list/dir/1.vmus\n"), std::string::npos) << info.out;
    EXPECT_LT(info.out.find("File:    list/dir/1.vmus\n"), info.out.find("File:    list/dir/2.vmus\n"));
    // --repeat plays the list again until stopped: here by SIGTERM once three rounds are heard.
    // (Each song opens the device anew: a pipe appends what every song played.)
    const std::string device = g_dir + "device_list.raw";
    (void)std::system(("rm -f " + device).c_str());
    const std::string cmd = "cd " + g_dir + " && { env ASAN_OPTIONS=detect_leaks=0 " + env + " " + VMUSPLAY_PATH +
                            " --repeat list/dir </dev/null >/dev/null 2>/dev/null & pid=$!; i=0; while [ $(stat -c %s " +
                            device + " 2>/dev/null || echo 0) -lt " + std::to_string(3 * (a.size() + b.size())) +
                            " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done; kill -TERM $pid; wait $pid; echo $? >" +
                            g_dir + "repeat.status; }";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(std::atoi(slurp(g_dir + "repeat.status").c_str()), 143);
    const std::string got = slurp(device);
    ASSERT_GE(got.size(), 3 * (a.size() + b.size()));
    EXPECT_TRUE(got.compare(0, 3 * (a.size() + b.size()), a + b + a + b + a + b) == 0);
    // A round that plays nothing ends the repeat.
    const Outcome nothing = run("--repeat missing.vmus", env);
    EXPECT_EQ(nothing.status, 1);
    // --seed takes a number.
    const Outcome bad = run("--seed x demo.vmus");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("vmusplay: --seed takes a number from 0 to 18446744073709551615, not 'x'\n", 0), 0u) << bad.err;
}

TEST_F(ConCli, SeveralSongsPlayOneAfterTheOtherPastOneThatCannotBeLoaded) {
    std::ofstream(g_dir + "asound2.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                          << g_dir << "device2.raw\"\n  format \"raw\"\n}\n";
    const Outcome r = run("missing.vmus demo.vmus", "ALSA_CONFIG_PATH=" + g_dir + "asound2.conf");
    EXPECT_EQ(r.status, 1) << "a song could not be loaded";
    EXPECT_EQ(r.out, "Error loading file\n");
    EXPECT_EQ(slurp(g_dir + "device2.raw").size(), play_loop_frames(demo()).size()) << "the next song played";
}

#if defined(VMUS_SONGS_DIR) && defined(VMUSTOOL_PATH)
TEST_F(ConCli, InfoOnTheDemoSongsAgreesWithThePluginEnginesLength) {
    // vmustool measures with the plug-in's own engine build; --info must give
    // the same whole seconds.
    const Outcome list = run(std::string("; ls ") + VMUS_SONGS_DIR + "/*.vmus");
    std::istringstream names(list.out);
    std::string path;
    int songs = 0;
    while (std::getline(names, path)) {
        SCOPED_TRACE(path);
        ++songs;
        const Outcome info = run("--info " + path);
        ASSERT_EQ(info.status, 0) << info.err;
        const Outcome tool = run("; " + std::string(VMUSTOOL_PATH) + " info " + path);
        const size_t at = tool.out.find("length: ");
        ASSERT_NE(at, std::string::npos) << tool.out;
        const int seconds = std::atoi(tool.out.c_str() + at + 8);
        char want[32];
        std::snprintf(want, sizeof want, "\nPlug-in: %02d:%02d (", seconds / 60, seconds % 60);
        EXPECT_NE(info.out.find(want), std::string::npos) << info.out << tool.out;
        const Outcome raw = run("-q " + path + " song.raw");
        ASSERT_EQ(raw.status, 0);
        const long long frames = static_cast<long long>(slurp(g_dir + "song.raw").size() / 4);
        const long long tenths = (frames * 10 + 22050) / 44100;
        std::snprintf(want, sizeof want, "\nLength:  %02lld:%02lld.%lld\n", tenths / 600, tenths / 10 % 60, tenths % 10);
        EXPECT_NE(info.out.find(want), std::string::npos) << info.out;
        EXPECT_EQ(info.out.rfind("File:    " + path + "\nTitle:   ", 0), 0u) << info.out;
        EXPECT_NE(info.out.find("\nVoices:  "), std::string::npos);
        EXPECT_NE(info.out.find("\nTempo:   "), std::string::npos);
        // --json gives the same facts, and the render's exact length in frames.
        const Outcome json = run("--info --json " + path);
        ASSERT_EQ(json.status, 0) << json.err;
        unsigned lo = 0, hi = 0;
        const size_t tempo = info.out.find("\nTempo:   ");
        ASSERT_NE(tempo, std::string::npos);
        if (std::sscanf(info.out.c_str() + tempo, "\nTempo:   TEMPO %u to %u", &lo, &hi) == 1) hi = lo;
        EXPECT_EQ(lo % 2, 0u);
        const std::string ms = std::to_string(seconds * 1000), exact = std::to_string(frames);
        EXPECT_NE(json.out.find("\"length_ms\": " + ms + ", \"length_frames\": " + exact + ", \"plugin_length_ms\": " +
                                ms + ", \"exact_length_ms\": " + std::to_string(frames * 1000 / 44100) +
                                ", \"exact_length_frames\": " + exact + ", "),
                  std::string::npos)
            << json.out;
        // The JSON keeps the engine's tempo, half the operand --info shows.
        EXPECT_NE(json.out.find("\"tempo_min\": " + std::to_string(lo / 2) + ", \"tempo_max\": " +
                                std::to_string(hi / 2) + ", "),
                  std::string::npos)
            << json.out << info.out;
    }
    EXPECT_GT(songs, 0);
}
#endif

TEST_F(ConCli, MalformedRangeOptionsShowTheAcceptedForms) {
    struct Case { const char* words; const char* error; };
    const Case cases[] = {
        {"--start 1:2:3 demo.vmus out.raw", "malformed time '1:2:3' for --start: use SS, MM:SS or MM:SS.mmm"},
        {"demo.vmus out.wav --end=0:75", "malformed time '0:75' for --end: use SS, MM:SS or MM:SS.mmm"},
        {"--fade x demo.vmus", "malformed length 'x' for --fade: use seconds, such as 5 or 2.5"},
        {"--json demo.vmus", "--json works only with --info"},
        {"--buffer 5 demo.vmus", "--buffer takes milliseconds from 20 to 10000, not '5'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words);
        const Outcome r = run(k.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("vmusplay: ") + k.error + "\nTry '" + VMUSPLAY_PATH +
                             " --help' for more information.\n");
    }
    const Outcome help = run("--help");
    for (const char* s : {"--start TIME", "--end TIME", "--fade SECONDS", "--json", "--buffer MS", "MM:SS.mmm",
                          "Left, Right", "PgUp, PgDn", "Home"})
        EXPECT_NE(help.out.find(s), std::string::npos) << s;
}

namespace {

// A song that never ends at the default tempo: its render stops at the tick
// bound after some 23 million frames (93 MB).
SongBuilder endless() {
    SongBuilder s(1);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(90, 60000).stop().title("ENDLESS");
    return s;
}

int16_t sample(const std::string& pcm, size_t at) {
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[at]) | (static_cast<uint8_t>(pcm[at + 1]) << 8));
}

// Frames [start, end) of raw PCM with a fade of `fade` frames before end:
// frame end - k (k = fade..1) scaled by (k - 1) / fade.
std::string faded(const std::string& raw, int64_t start, int64_t end, int64_t fade) {
    std::string out;
    for (int64_t f = start; f < end; ++f)
        for (int c = 0; c < 2; ++c) {
            int32_t v = sample(raw, static_cast<size_t>(4 * f + 2 * c));
            if (f >= end - fade) v = static_cast<int32_t>(v * (end - 1 - f) / fade);
            out.push_back(static_cast<char>(v & 0xFF));
            out.push_back(static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF));
        }
    return out;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

TEST_F(ConCli, StartEndAndFadeCutTheRender) {
    ASSERT_EQ(run("-q demo.vmus full.raw").status, 0);
    const std::string full = slurp(g_dir + "full.raw");
    ASSERT_EQ(full.size(), 4u * 7994);
    // Times count frames of the render: 0.05 s is frame 2205.
    struct Case { const char* options; const char* out; int64_t start, end, fade; };
    const Case cases[] = {
        {"--start 0.05", "a.raw", 2205, 7994, 0},
        {"--end 0:00.1", "b.raw", 0, 4410, 0},
        {"--start 0.05 --end 0.15 --fade 0.05", "c.raw", 2205, 6615, 2205},
        {"--fade 0.1", "d.raw", 0, 7994, 4410},
        {"--start 0:00.020 --end 5", "e.raw", 882, 7994, 0},  // an end past the song's end
        {"--start 0.05 --end 0.15 --fade 0.05", "g.wav", 2205, 6615, 2205},
        {"--start 0.05 --end 0.15 --fade 0.05", "-", 2205, 6615, 2205},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.options) + " " + k.out);
        const std::string want = faded(full, k.start, k.end, k.fade);
        const int to_stdout = std::string(k.out) == "-";
        const Outcome r = run(std::string("-q ") + k.options + " demo.vmus " + k.out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string got = to_stdout ? r.out : slurp(g_dir + k.out);
        if (std::string(k.out).find(".wav") != std::string::npos) {
            ASSERT_EQ(got.size(), want.size() + 44);
            EXPECT_EQ(le32(got, 40), want.size());
            EXPECT_TRUE(got.compare(44, std::string::npos, want) == 0);
        } else {
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    }
    // The trace shows the ticks that are rendered, and ends with one newline.
    const Outcome traced = run("--end 0.05 demo.vmus t.raw");
    EXPECT_EQ(traced.status, 0);
    EXPECT_EQ(traced.out.rfind("\nV0:(0X0005)\tATTACK\t(C3)00 20", 0), 0u);
    EXPECT_EQ(traced.out.back(), '\n');
}

TEST_F(ConCli, AStartAtOrPastTheSongsEndIsRefusedAndWritesNothing) {
    // demo() lasts 7994 frames (0.181 s) when rendered, 7970 (0.180 s) as played.
    const std::string said = "vmusplay: demo.vmus: --start 00:09.000 is not before the song's end at 00:00.181: "
                             "nothing to play\n";
    struct Case { const char* words; const char* file; const char* err; };
    const Case cases[] = {
        {"-q --start 9 demo.vmus new.raw", "new.raw", nullptr},
        {"-q --start 0:09 --end 10 --fade 1 demo.vmus new.wav", "new.wav", nullptr},
        {"-q --start 9 demo.vmus -", nullptr, nullptr},
        {"--start 0.182 demo.vmus new.raw", "new.raw",
         "vmusplay: demo.vmus: --start 00:00.182 is not before the song's end at 00:00.181: nothing to play\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words);
        (void)std::system(("rm -f " + g_dir + "new.raw " + g_dir + "new.wav").c_str());
        const Outcome r = run(k.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, k.err ? k.err : said);
        if (k.file) {
            EXPECT_NE(access((g_dir + k.file).c_str(), F_OK), 0) << "no file is created";
        }
    }
    write_file("keep.raw", {1, 2, 3});
    EXPECT_EQ(run("-q --start 9 demo.vmus keep.raw").status, 1);
    EXPECT_EQ(slurp(g_dir + "keep.raw"), std::string("\x01\x02\x03", 3)) << "an existing output is left alone";
    // Playing: the song is refused before the audio output opens.
    std::ofstream(g_dir + "asound3.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                          << g_dir << "device3.raw\"\n  format \"raw\"\n}\n";
    const Outcome refused = run("--start 9 demo.vmus", "ALSA_CONFIG_PATH=" + g_dir + "asound3.conf");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "vmusplay: demo.vmus: --start 00:09.000 is not before the song's end at 00:00.180: "
                           "nothing to play\n");
    EXPECT_NE(access((g_dir + "device3.raw").c_str(), F_OK), 0) << "the audio output was never opened";
}

TEST_F(ConCli, AFadeOnASongThatNeverEndsNeedsAnEnd) {
    write_file("endless.vmus", endless().bytes);
    write_file("keep.wav", {1, 2, 3});
    // --loops 0 renders as if the song had no loop (it holds its note for ever).
    Outcome r = run("--loops 0 --fade 2 endless.vmus keep.wav");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vmusplay: endless.vmus: the song does not end: --fade needs --end\n");
    EXPECT_EQ(slurp(g_dir + "keep.wav"), std::string("\x01\x02\x03", 3)) << "the output is left alone";
    // By default the loop is found: twice round it, then the fade, down to silence.
    r = run("-q --fade 2 endless.vmus looped.raw");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string looped = slurp(g_dir + "looped.raw");
    EXPECT_GT(looped.size(), 4u * 88200);
    EXPECT_EQ(looped.substr(looped.size() - 4), std::string(4, '\0'));
    // --info gives the song time up to the run limit: 2^18 ticks of 2048 / 1017450 s.
    r = run("--info endless.vmus");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\nLength:  none: the song does not end (stopped after 08:47)\n"), std::string::npos) << r.out;
    // With an end it renders up to there, faded, and says nothing of the run limit.
    r = run("-q --end 0.5 --fade 0.25 endless.vmus cut.raw");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string cut = slurp(g_dir + "cut.raw");
    ASSERT_EQ(cut.size(), 4u * 22050);
    EXPECT_EQ(cut.substr(cut.size() - 4), std::string(4, '\0'));
}

// A song that loops from boundary 1 every 16 ticks (CALL J, two notes,
// RETURN J), and the frames the file render gives before a tick, counted
// here as the render counts them: from the first note (tick 0), each tick's
// exact length, the fraction carried, in pieces of at most 576.
SongBuilder looping() {
    SongBuilder s(1);
    const uint16_t j = s.subroutine();
    s.cmd(SONG_OP_RETURN, j);
    s.voice(0).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_DECAY, 0xFFFF);
    s.cmd(SONG_OP_SUSTAIN, 0x9000).cmd(SONG_OP_CALL, j).note(96, 10).note(100, 6).cmd(SONG_OP_RETURN, j).done();
    s.title("LOOPING");
    return s;
}
int64_t render_frames_before(int64_t tick) {
    double due = 0.0;
    int64_t frames = 0;
    for (int64_t t = 0; t < tick; ++t) {
        due += 2048 / 23.071428571428573;
        while (due > 576) {
            due -= 576;
            frames += 576;
        }
        const int n = static_cast<int>(due);
        due -= n;
        frames += n;
    }
    return frames;
}
TEST_F(ConCli, ALoopingSongRendersTwiceRoundThenFadesAndTheWavMarksTheLoop) {
    write_file("loop.vmus", looping().bytes);
    const int64_t start = render_frames_before(1), length = render_frames_before(17) - start;

    // --info --json, read back by Python.
    Outcome r = run("--info --json loop.vmus");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(g_dir + "loop.json") << r.out;
    std::ofstream(g_dir + "loop.py") << "import json, sys\n"
                                        "s = json.load(open(sys.argv[1]))[0]\n"
                                        "print(repr([s['loop'], s['silence']]))\n";
    ASSERT_EQ(std::system(("python3 " + g_dir + "loop.py " + g_dir + "loop.json > " + g_dir + "loop.txt").c_str()), 0);
    EXPECT_EQ(slurp(g_dir + "loop.txt"),
              "[{'start_ms': " + std::to_string(start * 1000 / 44100) + ", 'start_frames': " + std::to_string(start) +
                  ", 'start_ticks': 1, 'length_ms': " + std::to_string(length * 1000 / 44100) +
                  ", 'length_frames': " + std::to_string(length) + ", 'length_ticks': 16}, None]\n");
    r = run("--info loop.vmus");
    char line[160];
    std::snprintf(line, sizeof line, "\nLoop:    from 00:00.%03d (frame %d), 00:00.%03d long (%d frames, 16 ticks)\n",
                  static_cast<int>(start * 1000 / 44100), static_cast<int>(start),
                  static_cast<int>(length * 1000 / 44100), static_cast<int>(length));
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;

    // The default render: twice round, then ten seconds of fade; a smpl
    // chunk after the frames with one forward loop over the first loop.
    r = run("-q loop.vmus loop.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string wav = slurp(g_dir + "loop.wav");
    const int64_t frames = render_frames_before(1 + 2 * 16) + 441000;
    ASSERT_EQ(wav.size(), 44 + 4 * static_cast<size_t>(frames) + 68);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8) << "the RIFF size holds the smpl chunk";
    EXPECT_EQ(le32(wav, 40), 4 * frames);
    const size_t smpl = 44 + 4 * static_cast<size_t>(frames);
    EXPECT_EQ(wav.substr(smpl, 4), "smpl");
    EXPECT_EQ(le32(wav, smpl + 4), 60u);
    EXPECT_EQ(le32(wav, smpl + 8 + 28), 1u) << "one loop";
    EXPECT_EQ(le32(wav, smpl + 8 + 36 + 4), 0u) << "forward";
    EXPECT_EQ(le32(wav, smpl + 8 + 36 + 8), start);
    EXPECT_EQ(le32(wav, smpl + 8 + 36 + 12), start + length - 1) << "the loop's last frame";
    EXPECT_EQ(wav.substr(smpl - 4, 4), std::string(4, '\0')) << "faded to silence";

    // One loop without a fade ends at its end; --loops 0 renders to the run limit.
    r = run("-q --loops 1 --fade 0 loop.vmus one.raw");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(g_dir + "one.raw").size(), 4 * static_cast<size_t>(render_frames_before(17)));
    r = run("-q --loops 0 loop.vmus limit.raw");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("rendering stopped at the run limit"), std::string::npos) << r.err;
    r = run("--loops 101 loop.vmus x.raw");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--loops takes a count from 0 to 100, not '101'"), std::string::npos) << r.err;
}

// Played with --loops 2 --fade 0.5, the looping song (loop from boundary 1,
// 16 ticks) reaches the device as the play loop's ticks 0 .. 32, 88 frames
// each, then 22050 frames of the ticks after them faded out, and ends.
TEST_F(ConCli, PlayingWithLoopsEndsAfterTheLoopsAndTheFade) {
    write_file("loop.vmus", looping().bytes);
    std::ofstream(g_dir + "asound4.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                          << g_dir << "device4.raw\"\n  format \"raw\"\n}\n";
    const Outcome r = run("--loops 2 --fade 0.5 loop.vmus", "ALSA_CONFIG_PATH=" + g_dir + "asound4.conf");
    EXPECT_EQ(r.status, 0) << r.err;
    auto e = fresh_engine();
    ASSERT_EQ(load(*e, looping()), 0);
    std::vector<StereoFrame> frames;
    StereoFrame block[88];
    while (frames.size() < 88 * 33 + 22050) {
        seq_tick(*e, 0, nullptr);
        mix_render(*e, block, 88);
        frames.insert(frames.end(), block, block + 88);
    }
    frames.resize(88 * 33 + 22050);
    for (int i = 0; i < 22050; ++i) {
        StereoFrame& f = frames[88 * 33 + i];
        f.left = static_cast<int16_t>(f.left * (22049 - i) / 22050);
        f.right = static_cast<int16_t>(f.right * (22049 - i) / 22050);
    }
    const std::string got = slurp(g_dir + "device4.raw");
    ASSERT_EQ(got.size(), 4 * frames.size());
    EXPECT_EQ(std::memcmp(got.data(), frames.data(), got.size()), 0);
}

TEST_F(ConCli, InfoAsJsonForScripts) {
    // A title with the characters JSON escapes, and a name with a control
    // byte and a byte that is not UTF-8.
    SongBuilder quoted(1);
    quoted.voice(0).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(100, 30).done();
    quoted.title("SAY \"HI\"", "BACK\\SLASH", "", "");
    write_file("quoted.vmus", quoted.bytes);
    write_file("endless.vmus", endless().bytes);
    write_file("novoices.vmus", {0, 0, 0});
    ASSERT_EQ(std::system(("cp " + g_dir + "demo.vmus \"" + g_dir + "$(printf 'odd\\001\\377.vmus')\"").c_str()), 0);
    const Outcome r = run("--info --json demo.vmus quoted.vmus endless.vmus novoices.vmus missing.vmus "
                          "\"$(printf 'odd\\001\\377.vmus')\"");
    EXPECT_EQ(r.status, 1) << "as --info: a song that cannot be loaded";
    EXPECT_EQ(r.err, "vmusplay: novoices.vmus: song has no voices\nvmusplay: missing.vmus: file not found\n");
    std::ofstream(g_dir + "info.json") << r.out;
    EXPECT_EQ(std::system(("python3 -m json.tool " + g_dir + "info.json > /dev/null").c_str()), 0) << r.out;
    // Each song's facts, as Python reads them back. The endless song's last
    // voice has no DONE before its title, so its title lines are of '@'.
    const std::string ats = "'" + std::string(40, '@') + "'";
    const std::string show = g_dir + "show.py";
    std::ofstream(show) << "import json, sys\n"
                           "for s in json.load(open(sys.argv[1], encoding='utf-8')):\n"
                           "    print(repr([s['file'], s['title'], s['voices'], s['length_ms'], s['length_frames'],\n"
                           "                s['tempo_min'], s['tempo_max'], s['error']]))\n"
                           "    print(repr([s['plugin_length_ms'], s['exact_length_ms'], s['exact_length_frames']]))\n";
    ASSERT_EQ(std::system(("python3 " + show + " " + g_dir + "info.json > " + g_dir + "facts.txt").c_str()), 0);
    EXPECT_EQ(slurp(g_dir + "facts.txt"),
              "['demo.vmus', ['CLI DEMO', 'SECOND LINE', '', '\u2190[31mRED?'], 2, 0, 7994, 2048, 3000, None]\n"
              "[0, 181, 7994]\n"
              "['quoted.vmus', ['SAY \"HI\"', 'BACK\\\\SLASH', '', ''], 1, 0, 2751, 2048, 2048, None]\n"
              "[0, 62, 2751]\n"
              "['endless.vmus', [" + ats + ", " + ats + ", " + ats + ", " + ats + "], 1, None, None, 2048, 2048, None]\n"
              "[None, None, None]\n"
              "['novoices.vmus', None, None, None, None, None, None, 'song has no voices']\n"
              "[None, None, None]\n"
              "['missing.vmus', None, None, None, None, None, None, 'file not found']\n"
              "[None, None, None]\n"
              "['odd\\x01\xef\xbf\xbd.vmus', ['CLI DEMO', 'SECOND LINE', '', '\u2190[31mRED?'], 2, 0, 7994, 2048, 3000, "
              "None]\n"
              "[0, 181, 7994]\n");
    // Every song alone gives the same object; an empty list is still an array.
    const Outcome one = run("-i --json demo.vmus");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out.rfind("[\n  {\"file\": \"demo.vmus\", \"title\": [\"CLI DEMO\", ", 0), 0u) << one.out;
    EXPECT_EQ(one.out.substr(one.out.size() - 4), "}\n]\n");
}

// A render stopped by a signal leaves a whole file: the WAV header with the
// sizes of what was written, raw PCM of whole frames; the frames are those of
// the unbroken render, standard error says how much was rendered and the exit
// status is 128 + the signal. The trace goes into a pipe that is not read
// until the signal is sent, so the render is certain to be under way: 6000
// one-tick notes make some 160 KB of trace, more than a pipe holds.
TEST_F(ConCli, AnInterruptedRenderLeavesAWholeFile) {
    SongBuilder many(1);
    many.voice(0).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000);
    for (int i = 0; i < 6000; ++i) many.note(static_cast<uint8_t>(60 + i % 12), 1);
    many.done().title("MANY NOTES");
    write_file("many.vmus", many.bytes);
    ASSERT_EQ(run("-q many.vmus full.raw").status, 0);
    const std::string full = slurp(g_dir + "full.raw");
    ASSERT_GT(full.size(), 4u * 500000);
    struct Case { int signo; const char* out; int status; };
    const Case cases[] = {{SIGTERM, "stop.wav", 143}, {SIGINT, "stop.raw", 130}, {SIGHUP, "hup.wav", 129}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.out);
        const std::string out = g_dir + k.out, err = g_dir + "stop.err";
        std::remove(out.c_str());
        int trace[2];
        ASSERT_EQ(pipe(trace), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(trace[0]);
            if (dup2(trace[1], 1) < 0 || !std::freopen(err.c_str(), "w", stderr) || chdir(g_dir.c_str()) != 0)
                _exit(99);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            execl(VMUSPLAY_PATH, VMUSPLAY_PATH, "many.vmus", k.out, static_cast<char*>(nullptr));
            _exit(98);
        }
        close(trace[1]);
        // The first trace bytes: the render has begun (and catches the signals).
        pollfd p = {trace[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        ASSERT_EQ(kill(pid, k.signo), 0);
        std::string traced;
        char buf[4096];
        ssize_t n;
        while ((n = read(trace[0], buf, sizeof buf)) > 0) traced.append(buf, static_cast<size_t>(n));
        close(trace[0]);
        int wstatus = 0;
        ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(wstatus), k.status);
        EXPECT_EQ(traced.back(), '\n') << "the trace still ends with its newline";
        const std::string got = slurp(out);
        const int wav = std::string(k.out).find(".wav") != std::string::npos;
        const size_t header = wav ? 44 : 0;
        ASSERT_GE(got.size(), header);
        const size_t data = got.size() - header;
        EXPECT_EQ(data % 4, 0u) << "whole frames";
        EXPECT_GT(data, 0u);
        EXPECT_LT(data, full.size()) << "stopped before the end";
        if (wav) {
            EXPECT_EQ(got.substr(0, 4), "RIFF");
            EXPECT_EQ(le32(got, 4), 36 + data);
            EXPECT_EQ(le32(got, 40), data);
        }
        EXPECT_TRUE(got.compare(header, data, full, 0, data) == 0) << "the unbroken render's first frames";
        const std::string say = slurp(err);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(data / 4) / 44100);
        EXPECT_EQ(say, std::string("vmusplay: ") + k.out + ": interrupted; " + std::to_string(data / 4) + " frames (" +
                           seconds + " s of audio) written\n");
    }
}

TEST_F(ConCli, AnOutputThatCannotBeWrittenIsAnError) {
    // /dev/full refuses every write: the render stops at the first piece.
    for (const char* out : {"full.raw", "full.wav"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(std::system(("ln -sf /dev/full " + g_dir + out).c_str()), 0);
        const Outcome r = run(std::string("-q demo.vmus ") + out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("vmusplay: ") + out + ": could not write the whole output\n");
    }
}

// Every command that prints on standard output says once that the output
// failed (a full device, a closed output) and exits 1; a render's file stays
// whole and holds no trace.
TEST_F(ConCli, AFailedStandardOutputIsAnError) {
    ASSERT_EQ(run("-q demo.vmus quiet.raw").status, 0);
    const std::string quiet = slurp(g_dir + "quiet.raw");
    const struct {
        const char* words;
        const char* err;
    } cases[] = {
        {"--info demo.vmus", "vmusplay: standard output: could not write the whole output\n"},
        {"--info demo.vmus demo.vmus", "vmusplay: standard output: could not write the whole output\n"},
        {"--info --json demo.vmus", "vmusplay: standard output: could not write the whole output\n"},
        {"demo.vmus traced.raw", "vmusplay: standard output: could not write the whole trace\n"},
        {"--help", "vmusplay: standard output: could not write the whole output\n"},
        {"--version", "vmusplay: standard output: could not write the whole output\n"},
    };
    for (const auto& k : cases) {
        for (const char* to : {">/dev/full", ">&-"}) {
            SCOPED_TRACE(std::string(k.words) + " " + to);
            std::remove((g_dir + "traced.raw").c_str());
            const Outcome r = run_stdout_to(k.words, to);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, k.err);
            if (std::string(k.words).find(".raw") != std::string::npos) {
                EXPECT_TRUE(slurp(g_dir + "traced.raw") == quiet) << "the render as without the trace";
            }
        }
    }
    // Without a trace nothing goes to standard output, and nothing fails.
    EXPECT_EQ(run_stdout_to("-q demo.vmus traced.raw", ">&-").status, 0);
}

// A read that fails is a read error, not an empty song.
TEST_F(ConCli, AReadErrorIsSaidAsSuch) {
    for (const char* words : {"/proc/self/mem", "--info /proc/self/mem", "/proc/self/mem out.raw"}) {
        SCOPED_TRACE(words);
        const Outcome r = run(words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error loading file\n");
        EXPECT_EQ(r.err, "vmusplay: /proc/self/mem: read error\n");
    }
}

// A render whose output is empty still traces every tick.
TEST_F(ConCli, TheTraceOfASongWithNoNote) {
    SongBuilder s(1);
    s.voice(0).rest(2).cmd(SONG_OP_TEMPO, 2 * 3000).done().title("NO NOTE");
    write_file("nonote.vmus", s.bytes);
    const Outcome r = run("nonote.vmus nonote.raw");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nV0:(0X0003)\tREST\t(C0)02 00\nV0:(0X0006)\tTEMPO\t(CC)70 17\nV0:(0X0009)\tDONE\t(FF)00 00\n");
    EXPECT_EQ(slurp(g_dir + "nonote.raw"), "");
}

namespace {

SongBuilder& loud(SongBuilder& s) { return s.cmd(SONG_OP_ATTACK, 0x4000).cmd(SONG_OP_VOLUME, 0xF000); }

// demo() with voice 1's notes as rests of the same lengths: what muting
// voice 1, which never leaves its own channel, must sound like.
SongBuilder demo_without_voice_1() {
    SongBuilder s(2);
    s.voice(0).cmd(SONG_OP_ATTACK, 0x2000).cmd(SONG_OP_VOLUME, 0xC000).note(100, 100).stop();
    s.voice(1).rest(30).cmd(SONG_OP_TEMPO, 2 * 3000).rest(40).done();
    s.title("CLI DEMO", "SECOND LINE", "", "\x1b[31mRED?");
    return s;
}

// Three voices; voices 1 and 2 both move onto PSG 2's channel C at once,
// so that they share it for the whole song.
SongBuilder shared_channel() {
    SongBuilder s(3);
    s.voice(0);
    loud(s).note(60, 40).note(72, 40).done();
    s.voice(1);
    loud(s).raw(SONG_OP_VOICE, 0, 2 << 2 | 2).note(90, 60).stop();
    s.voice(2);
    loud(s).raw(SONG_OP_VOICE, 0, 2 << 2 | 2).rest(20).note(110, 30).stop();
    s.title("SHARED");
    return s;
}

bool silent(const std::string& pcm, size_t from) {
    for (size_t i = from; i < pcm.size(); ++i)
        if (pcm[i] != 0) return false;
    return true;
}

}  // namespace

TEST_F(ConCli, MuteAndSoloRenderWithoutTheVoices) {
    write_file("demo_rest.vmus", demo_without_voice_1().bytes);
    ASSERT_EQ(run("-q demo.vmus full.raw").status, 0);
    ASSERT_EQ(run("-q demo_rest.vmus rest.raw").status, 0);
    const std::string full = slurp(g_dir + "full.raw"), rest = slurp(g_dir + "rest.raw");
    ASSERT_EQ(rest.size(), full.size());
    ASSERT_NE(rest, full);
    struct Case { const char* options; const std::string* want; };
    const Case cases[] = {
        {"--mute 1", &rest},          {"--solo 0", &rest},     {"--mute=1,5-11", &rest},
        {"--solo 0-1 --mute 1", &rest}, {"--mute ''", &full}, {"--mute ' 1 '", &rest},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const Outcome r = run(std::string("-q ") + k.options + " demo.vmus m.raw");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(slurp(g_dir + "m.raw") == *k.want);
    }
    // Every voice muted: silence of the song's length.
    ASSERT_EQ(run("-q --mute 0-11 demo.vmus none.raw").status, 0);
    const std::string none = slurp(g_dir + "none.raw");
    EXPECT_EQ(none.size(), full.size());
    EXPECT_TRUE(silent(none, 0));
}

TEST_F(ConCli, BadVoiceListsAreUsageErrorsWithTheReason) {
    struct Case { const char* options; const char* said; };
    const Case cases[] = {
        {"--mute 12", "malformed voice list '12' for --mute: a voice is out of range (voices are 0 to 11)"},
        {"--solo 8-3",
         "malformed voice list '8-3' for --solo: a range runs backwards (write the lower voice first, as 5-8)"},
        {"--mute 1,,2", "malformed voice list '1,,2' for --mute: not a list of voices (write it as 0,3,5-8)"},
        {"--solo ''", "--solo names no voice: give the voices to hear, as 0,3,5-8"},
        {"--stems ''", "--stems needs a directory"},
        {"--stems d --mute 1", "--stems renders every voice alone: it cannot go with --mute or --solo"},
        {"--stems d --info", "--stems renders every voice alone: it cannot go with --info"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        const Outcome r = run(std::string(k.options) + " demo.vmus x.raw");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("vmusplay: ") + k.said);
    }
    const Outcome r = run("--stems d demo.vmus x.wav");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("it cannot go with an output file"), std::string::npos) << r.err;
    const Outcome last = run("demo.vmus --mute");
    EXPECT_EQ(last.status, 1);
    EXPECT_EQ(last.err.substr(0, last.err.find('\n')), "vmusplay: option '--mute' needs a value");
}

TEST_F(ConCli, StemsAreEachVoiceAloneAllOfTheSongsLength) {
    write_file("shared.vmus", shared_channel().bytes);
    ASSERT_EQ(run("-q shared.vmus mix.wav").status, 0);
    const std::string mix = slurp(g_dir + "mix.wav");
    // The directory is made; each file named after the song and the voice.
    ASSERT_EQ(std::system(("mkdir -p " + g_dir + "sub").c_str()), 0);
    const Outcome r = run("--stems stems/ sub/../shared.vmus");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stems/shared.voice00.wav\nstems/shared.voice01.wav\nstems/shared.voice02.wav\n");
    std::string stem[3];
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        stem[v] = slurp(g_dir + "stems/shared.voice0" + std::to_string(v) + ".wav");
        ASSERT_EQ(stem[v].size(), mix.size()) << "the song's length, whatever the voice";
        EXPECT_EQ(stem[v].compare(0, 44, mix, 0, 44), 0) << "the same header";
        EXPECT_FALSE(silent(stem[v], 44));
        ASSERT_EQ(run("-q --solo " + std::to_string(v) + " shared.vmus solo.wav").status, 0);
        EXPECT_TRUE(stem[v] == slurp(g_dir + "solo.wav")) << "the voice alone, as --solo has it";
    }
    // Voices 1 and 2 name one channel all along: each alone leaves it
    // playing, so their stems are the same sound.
    EXPECT_TRUE(stem[1] == stem[2]);
    EXPECT_FALSE(stem[0] == stem[1]);
    // A range cuts every stem alike; existing files are replaced.
    ASSERT_EQ(run("-q --start 0.02 --end 0.1 --fade 0.03 --stems stems shared.vmus").status, 0);
    ASSERT_EQ(run("-q --start 0.02 --end 0.1 --fade 0.03 --solo 2 shared.vmus cut.wav").status, 0);
    const std::string cut = slurp(g_dir + "cut.wav");
    EXPECT_EQ(cut.size(), 44u + 4u * (4410 - 882));
    for (int v = 0; v < 3; ++v)
        EXPECT_EQ(slurp(g_dir + "stems/shared.voice0" + std::to_string(v) + ".wav").size(), cut.size());
    EXPECT_TRUE(slurp(g_dir + "stems/shared.voice02.wav") == cut);
    // A directory that cannot be made is said as such.
    write_file("plainfile", {1});
    const Outcome bad = run("--stems plainfile shared.vmus");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("vmusplay: plainfile: cannot make the directory: Not a directory"), std::string::npos)
        << bad.err;
}
