// vmusplay as a program: command line, exit statuses, messages, rendering,
// and the real audio path through PortAudio into an ALSA device that writes
// what it receives to a file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

TEST_F(ConCli, HelpVersionAndUnknownOptions) {
    Outcome r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string(VMUSPLAY_PATH) + " filename.vmus [filename.raw]\n", 0), 0u);
    for (const char* s : {"--info", "--no-trace", "--version", "Space", "Escape", "next song"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
    EXPECT_EQ(run("-h").out, r.out);
    r = run("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vmusplay 0.2.0\n");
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
        // 30 ticks at 2048 and 40 at 3000 before the end tick: 0.0604 s + 0.1179 s.
        EXPECT_EQ(r.out, std::string("File:    demo.vmus\n"
                                     "Title:   CLI DEMO\n"
                                     "         SECOND LINE\n"
                                     "         \n"
                                     "         ") +
                             k.fourth_line +
                             "\n"
                             "Voices:  2\n"
                             "Length:  00:00\n"
                             "Tempo:   2048 to 3000 (ticks of 2.01 to 2.95 ms)\n");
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
    const Outcome r = run("-q forever.vmus forever.wav");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("vmusplay: the song does not end; rendering stopped at the run limit after ", 0), 0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(slurp(g_dir + "forever.wav").size(), 44u);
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
        std::snprintf(want, sizeof want, "\nLength:  %02d:%02d\n", seconds / 60, seconds % 60);
        EXPECT_NE(info.out.find(want), std::string::npos) << info.out << tool.out;
        EXPECT_EQ(info.out.rfind("File:    " + path + "\nTitle:   ", 0), 0u) << info.out;
        EXPECT_NE(info.out.find("\nVoices:  "), std::string::npos);
        EXPECT_NE(info.out.find("\nTempo:   "), std::string::npos);
    }
    EXPECT_GT(songs, 0);
}
#endif
