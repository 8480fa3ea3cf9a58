// SPDX-License-Identifier: MIT
// The vmustool program: usage, exit status and messages, and a round trip
// through files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs the built vmustool through the shell, as a user would, and compares exit status and printed
// text. Each test builds a command line with run, which hands it to shell; write and read move
// file contents in and out of the temporary directory under names made by tmp. Throughout, status
// 0 is success, 1 a file, content or output that failed, and 2 a mistake in the arguments. Several
// tests also need march.vmus and waltz.vmus in the build's song directory, so the songs must be
// built before these tests run.
struct ToolRun {
    int status;
    std::string output;  // standard output and standard error together
};

// A shell command's status and standard output.
ToolRun shell(const std::string& cmd) {
    // A status of -1 stands for a command that could not be started or did not exit normally, so
    // it matches none of the expected values.
    ToolRun r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // pclose waits for the command and yields its wait status, so it comes after the pipe has been
    // read to its end. For a pipeline this is the status of the last program in it.
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// env: assignments for the program's environment (LC_ALL=C), or empty.
ToolRun run(const std::string& args, const std::string& env = "") {
    // Standard error joins the pipe first, so args may still send standard output elsewhere.
    return shell((env.empty() ? "" : "env " + env + " ") + "'" + VMUSTOOL_PATH + "' 2>&1 " + args);
}

// Per process, so that builds tested at the same time do not share files.
std::string tmp(const char* name) {
    // The same name gives the same path throughout one process, so a test can call this again to
    // reach a file it wrote. Tests that use one name share one file.
    return ::testing::TempDir() + "vmustool_cli_" + std::to_string(getpid()) + "_" + name;
}

void write(const std::string& path, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before the next command runs.
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, with no failure reported here.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VmustoolCli, UsageAndBadArguments) {
    // Only the start of the output is given, as the usage text may follow. A help option wins over
    // the other arguments of a known command, but play is refused as a command before its --help
    // counts. /dev/full can be opened and then fails on writing, which tests the output error and
    // not a missing file.
    const struct {
        const char* args;
        int status;
        const char* output;
    } cases[] = {
        {"", 2, "vmustool: no command given\nusage: vmustool asm SOURCE"},
        {"--help", 0, "usage: vmustool asm SOURCE"},
        {"--version", 0, "vmustool 1.0.0\n"},
        {"asm --help", 0, "usage: vmustool asm SOURCE [-o SONG.vmus]"},
        {"disasm x -h", 0, "usage: vmustool disasm SONG [-o SOURCE] [--listing]"},
        {"info --help", 0, "usage: vmustool info SONG..."},
        {"midi -o x --help", 0, "usage: vmustool midi SONG [-o OUT.mid]"},
        {"from-midi --help", 0, "usage: vmustool from-midi IN.mid [-o OUT.vmt]"},
        {"play --help", 2, "vmustool: unknown command 'play'"},
        {"play x", 2, "vmustool: unknown command 'play'"},
        {"asm", 2, "vmustool: asm needs an input file"},
        {"asm a b", 2, "vmustool: only one input file is taken"},
        {"asm a -o", 2, "vmustool: -o needs a file name"},
        {"info a -o b", 2, "vmustool: info takes no -o"},
        {"asm a --listing", 2, "vmustool: --listing belongs to disasm"},
        {"disasm a -x", 2, "vmustool: unknown option '-x'"},
        {"info /nonexistent/song.vmus", 1, "vmustool: /nonexistent/song.vmus: No such file or directory"},
        {"disasm /", 1, "vmustool: /: is a directory"},
        {"disasm '" VMUS_SONGS_BUILD_DIR "/march.vmus' >/dev/full", 1, "vmustool: write error on standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        // rfind with position 0 can match only at the very start, so 0 means that the output
        // begins with this text.
        EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
    }
}

TEST(VmustoolCli, OneCommandsHelpIsItsUsageAndTheManualPage) {
    for (const char* command : {"asm", "disasm", "info", "midi", "from-midi"}) {
        SCOPED_TRACE(command);
        const ToolRun r = run(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output.rfind(std::string("usage: vmustool ") + command + " ", 0), 0u) << r.output;
        EXPECT_NE(r.output.find("vmustool(1)"), std::string::npos);
        // The spaces on both sides matter: without them asm would be found inside disasm, and midi
        // inside from-midi.
        for (const char* other : {" asm ", " disasm ", " info ", " midi ", " from-midi "})
            if (std::string(" ") + command + " " != other) {
                EXPECT_EQ(r.output.find(other), std::string::npos) << other;
            }
    }
    const ToolRun all = run("--help");
    EXPECT_NE(all.output.find("vmustool(1)"), std::string::npos);
    EXPECT_EQ(all.output.find("docs/"), std::string::npos) << "no path of the source tree";
}

// Every command that prints on standard output says once that the output
// failed (a full device, a closed output) and exits 1.
TEST(VmustoolCli, AFailedStandardOutputIsAnError) {
    const std::string march = std::string("'") + VMUS_SONGS_BUILD_DIR + "/march.vmus'";
    // The asm and from-midi rows need inputs that are good in themselves, so that the failed
    // output is the only thing that can go wrong. The MIDI file is made from a demo song by the
    // program itself.
    write(tmp("out.vmt"), "voice 0\n  NOTE A4 4\n  DONE\n");
    ASSERT_EQ(run("midi " + march + " -o '" + tmp("out.mid") + "'").status, 0);
    const std::string commands[] = {
        "info " + march,
        "info " + march + " " + march,
        "disasm " + march,
        "disasm --listing " + march,
        "midi " + march + " -o -",
        "asm '" + tmp("out.vmt") + "' -o -",
        "from-midi '" + tmp("out.mid") + "' -o -",
        "--help",
        "--version",
        "info --help",
    };
    for (const std::string& c : commands) {
        // Two ways to fail: /dev/full refuses the data when it is written, while >&- starts the
        // program with no standard output at all. Standard error already goes to the pipe, so the
        // message still arrives.
        for (const char* to : {">/dev/full", ">&-"}) {
            SCOPED_TRACE(c + " " + to);
            const ToolRun r = run(c + " " + to);
            EXPECT_EQ(r.status, 1);
            // from-midi first lists what it could not take; the failure is
            // said once, last.
            const std::string said = "vmustool: write error on standard output\n";
            // Stops here when the output is shorter than the message; otherwise the subtraction
            // would wrap around and substr would throw.
            ASSERT_GE(r.output.size(), said.size());
            EXPECT_EQ(r.output.substr(r.output.size() - said.size()), said);
            // find gives the first place the message occurs. When that is also the tail, the
            // message was said exactly once.
            EXPECT_EQ(r.output.find(said), r.output.size() - said.size());
        }
    }
}

// Names from the command line reach the terminal without their control
// bytes: as '?' where the locale is not UTF-8, as code page 437 glyphs
// where it is.
TEST(VmustoolCli, NamesAreShownAsSafeText) {
    // Holds the sequences that clear a terminal and set its window title, the second ended by a
    // BEL. A hex escape in C++ takes in every hex digit that follows, so the character after each
    // one must not be such a digit.
    const std::string name = "/nonexistent\x1b[2J\x1b]0;title\x07.vmus";
    // Only the control bytes change; the printable rest of each sequence stays and is harmless
    // without them. In UTF-8, 0x1B shows as a left arrow (U+2190) and 0x07 as a bullet (U+2022).
    const struct {
        const char* locale;
        const char* args_before;  // the command word, before the name
        std::string output;
    } cases[] = {
        {"C", "info", "vmustool: /nonexistent?[2J?]0;title?.vmus: No such file or directory\n"},
        {"C.UTF-8", "info", "vmustool: /nonexistent\u2190[2J\u2190]0;title\u2022.vmus: No such file or directory\n"},
        {"C", "disasm", "vmustool: /nonexistent?[2J?]0;title?.vmus: No such file or directory\n"},
        {"C", "midi", "vmustool: /nonexistent?[2J?]0;title?.vmus: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.args_before);
        const ToolRun r = run(std::string(c.args_before) + " '" + name + "'", std::string("LC_ALL=") + c.locale);
        EXPECT_EQ(r.status, 1);
        // Compared whole, so that a control byte anywhere else in the output fails the test as
        // well.
        EXPECT_EQ(r.output, c.output);
    }
    // Here the control bytes are in the command word itself. The usage follows the message, so
    // only the first line is compared.
    const ToolRun unknown = run("'pl\x1b[2Jay\x07' x", "LC_ALL=C");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.output.rfind("vmustool: unknown command 'pl?[2Jay?'\n", 0), 0u) << unknown.output;
    // The assembler's messages name the source file the same way.
    write(tmp("ctl\x1b[2J.vmt"), "voice 0\n  NOTE Q9 1\n  DONE\n");
    // This file exists under its odd name: it is opened by the real bytes and shown with a
    // question mark in place of the ESC.
    const ToolRun asm_run = run("asm '" + tmp("ctl\x1b[2J.vmt") + "'", "LC_ALL=C");
    EXPECT_EQ(asm_run.status, 1);
    EXPECT_EQ(asm_run.output, tmp("ctl?[2J.vmt") + ":2:8: error: 'Q9' is not defined\n");
    std::remove(tmp("ctl\x1b[2J.vmt").c_str());
}

TEST(VmustoolCli, InfoTakesSeveralFiles) {
    const std::string dir = VMUS_SONGS_BUILD_DIR;
    const ToolRun march = run("info '" + dir + "/march.vmus'");
    const ToolRun waltz = run("info '" + dir + "/waltz.vmus'");
    ASSERT_EQ(march.status, 0);
    ASSERT_EQ(waltz.status, 0);
    // Several files give their single reports with an empty line between them.
    const ToolRun both = run("info '" + dir + "/march.vmus' '" + dir + "/waltz.vmus'");
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.output, march.output + "\n" + waltz.output);
    // A file that cannot be read is said and the others are still shown.
    const ToolRun some = run("info /nonexistent.vmus '" + dir + "/waltz.vmus' 2>/dev/null");
    // This redirection comes after the 2>&1 that run puts in and overrides it, so only the report
    // is left. It must equal the single report exactly, with no empty line left over from the
    // failed file, while the status still tells of the failure.
    EXPECT_EQ(some.status, 1);
    EXPECT_EQ(some.output, waltz.output);
}

TEST(VmustoolCli, WhatIsNotASongIsRefused) {
    // The length is given because a string made from the bare literal would end at its first null
    // and be empty. The first byte is the voice count, here 0.
    write(tmp("novoices.vmus"), std::string("\0\0\0", 3));
    write(tmp("source.vmt"), "title \"SOURCE\"\nvoice 0\n  NOTE A4 10\n  DONE\n");
    // On Linux /proc/self/mem can be opened, but reading from its start fails, as nothing is
    // mapped at address 0. That separates a read error from a file that cannot be opened.
    const struct {
        std::string args;
        int status;
        std::string output;
    } cases[] = {
        {"disasm '" + tmp("novoices.vmus") + "'", 1, "vmustool: " + tmp("novoices.vmus") + ": song has no voices\n"},
        {"midi '" + tmp("novoices.vmus") + "' -o -", 1, "vmustool: " + tmp("novoices.vmus") + ": song has no voices\n"},
        {"info '" + tmp("novoices.vmus") + "'", 1, "vmustool: " + tmp("novoices.vmus") + ": song has no voices\n"},
        {"midi '" + tmp("source.vmt") + "'", 1,
         "vmustool: " + tmp("source.vmt") + ": song source text, not a song file: assemble it first (vmustool asm " +
             tmp("source.vmt") + ")\n"},
        {"disasm '" + tmp("source.vmt") + "'", 1,
         "vmustool: " + tmp("source.vmt") + ": song source text, not a song file: assemble it first (vmustool asm " +
             tmp("source.vmt") + ")\n"},
        {"info /proc/self/mem", 1, "vmustool: /proc/self/mem: read error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.output, c.output);
    }
    // A listing shows the bytes of any file, a song or not.
    const ToolRun listing = run("disasm --listing '" + tmp("novoices.vmus") + "'");
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output.rfind("; listing of a song file of 3 bytes", 0), 0u) << listing.output;
}

// A binary output is not sent to a terminal (util-linux's script gives the
// program one); a pipe takes it.
TEST(VmustoolCli, BinaryOutputRefusesATerminal) {
    // A trial run with the same options: -e passes on the status of the command, -q drops script's
    // own messages. If it fails, the test is skipped and not counted as failed.
    if (std::system("script -qec true /dev/null </dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    write(tmp("tiny.vmt"), "voice 0\n  NOTE A4 4\n  DONE\n");
    const std::string march = std::string(VMUS_SONGS_BUILD_DIR) + "/march.vmus";
    const struct {
        std::string args;
        const char* what;
    } cases[] = {
        {"midi '" + march + "' -o -", "MIDI file"},
        {"asm '" + tmp("tiny.vmt") + "' -o -", "song file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The command passes through two shells. The outer one removes the double quotes, and
        // script hands the rest to a second one, which needs the single quotes around the paths.
        const ToolRun r = shell("script -qec \"'" + std::string(VMUSTOOL_PATH) + "' " + c.args +
                                "\" /dev/null </dev/null 2>&1");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(std::string("vmustool: standard output is a terminal; send the ") + c.what +
                                " to a file or a pipe"),
                  std::string::npos)
            << r.output;
        // MThd opens every standard MIDI file, so its absence shows that the song data was not
        // sent ahead of the refusal.
        EXPECT_EQ(r.output.find("MThd"), std::string::npos);
        // The status is that of wc, so it is the count printed by wc that is checked.
        const ToolRun piped = run(c.args + " | wc -c");
        EXPECT_EQ(piped.status, 0);
        EXPECT_NE(std::stoul(piped.output), 0u);
    }
}

TEST(VmustoolCli, AssembleErrorsNameFileLineAndColumn) {
    const std::string src = tmp("bad.vmt");
    write(src, "voice 0\n  NOTE Q9 1\n  DONE\n");
    const ToolRun r = run("asm '" + src + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, src + ":2:8: error: 'Q9' is not defined\n");
    // Without -o the output would get the source's name with .vmus; the stream is not good when no
    // such file can be opened.
    std::ifstream out(tmp("bad.vmus"));
    EXPECT_FALSE(out.good()) << "no output is written for a source with errors";
}

TEST(VmustoolCli, AssembleDisassembleAssemble) {
    const std::string src = tmp("song.vmt");
    write(src, "title \"CLI\"\nvoice 0\n  NOTE A4 10\n  DONE\n");
    ASSERT_EQ(run("asm '" + src + "'").status, 0);
    const std::string song = read(tmp("song.vmus"));  // the default output name
    // Three header bytes for one voice, two commands of three bytes, then the unread byte and 160
    // of title: 170. Checking the size first matters, since two missing files would both read as
    // empty and compare equal further down.
    ASSERT_EQ(song.size(), 3u + 6u + 161u);

    const ToolRun dis = run("disasm '" + tmp("song.vmus") + "' -o '" + tmp("again.vmt") + "'");
    ASSERT_EQ(dis.status, 0) << dis.output;
    // With -o nothing is printed on success, neither text nor messages.
    EXPECT_EQ(dis.output, "");
    ASSERT_EQ(run("asm '" + tmp("again.vmt") + "' -o '" + tmp("again.vmus") + "'").status, 0);
    EXPECT_EQ(read(tmp("again.vmus")), song);

    const ToolRun listing = run("disasm --listing '" + tmp("song.vmus") + "'");
    EXPECT_EQ(listing.status, 0);
    // The first command stands right behind the header, at 1 + 2 * 1 = 3.
    EXPECT_NE(listing.output.find("; 0003  V0  NOTE A4 10\n"), std::string::npos) << listing.output;

    const ToolRun info = run("info '" + tmp("song.vmus") + "'");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("1 voice\n"), std::string::npos) << info.output;
    // A title line is padded with spaces to 40 characters, and the bars show where it ends.
    EXPECT_NE(info.output.find("  |CLI                                     |\n"), std::string::npos) << info.output;
}

TEST(VmustoolCli, InfoRefusesWhatThePlayerRefuses) {
    write(tmp("empty.vmus"), "");
    const ToolRun r = run("info '" + tmp("empty.vmus") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "vmustool: " + tmp("empty.vmus") + ": file is empty\n");
    // One byte above the limit. Its first byte would be an acceptable voice count of 1, so the
    // refusal has to come from the size.
    write(tmp("big.vmus"), std::string(65536, '\x01'));
    const ToolRun big = run("disasm '" + tmp("big.vmus") + "'");
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.output, "vmustool: " + tmp("big.vmus") + ": larger than 65535 bytes: not a song file\n");
}

}  // namespace
