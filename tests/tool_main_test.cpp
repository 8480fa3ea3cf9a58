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

// The status is the program's exit status, or -1 when it could not be started or did not exit by
// itself.
struct ToolRun {
    int status;
    std::string output;  // standard output and standard error together
};

// The command goes through the shell, so args may hold quotes and redirections, and callers must
// quote paths themselves.
ToolRun run(const std::string& args) {
    // Standard error joins the pipe first, so args may still send standard output elsewhere.
    const std::string cmd = std::string("'") + VMUSTOOL_PATH + "' 2>&1 " + args;
    ToolRun r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int status = pclose(p);
    // A program ended by a signal has no exit status; -1 cannot be mistaken for one, as those run
    // from 0 to 255.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Per process, so that builds tested at the same time do not share files.
std::string tmp(const char* name) {
    return ::testing::TempDir() + "vmustool_cli_" + std::to_string(getpid()) + "_" + name;
}

void write(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tool is started on it.
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, so callers compare the content or size
// afterwards.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Status 2 stands for a command line that cannot be used, and 1 for a file that cannot be read,
// taken or written. The output is compared only by its beginning, as usage text may follow.
// Writing to /dev/full always fails, which tests the check on standard output.
TEST(VmustoolCli, UsageAndBadArguments) {
    const struct {
        const char* args;
        int status;
        const char* output;
    } cases[] = {
        {"", 2, "vmustool: no command given\nusage: vmustool asm SOURCE"},
        {"--help", 0, "usage: vmustool asm SOURCE"},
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
        EXPECT_EQ(r.output.rfind(c.output, 0), 0u) << r.output;
    }
}

TEST(VmustoolCli, AssembleErrorsNameFileLineAndColumn) {
    const std::string src = tmp("bad.vmt");
    write(src, "voice 0\n  NOTE Q9 1\n  DONE\n");
    const ToolRun r = run("asm '" + src + "'");
    EXPECT_EQ(r.status, 1);
    // Columns count from 1: two blanks, NOTE in columns 3 to 6 and another blank put Q9 at column
    // 8.
    EXPECT_EQ(r.output, src + ":2:8: error: 'Q9' is not defined\n");
    std::ifstream out(tmp("bad.vmus"));
    EXPECT_FALSE(out.good()) << "no output is written for a source with errors";
}

TEST(VmustoolCli, AssembleDisassembleAssemble) {
    const std::string src = tmp("song.vmt");
    write(src, "title \"CLI\"\nvoice 0\n  NOTE A4 10\n  DONE\n");
    ASSERT_EQ(run("asm '" + src + "'").status, 0);
    const std::string song = read(tmp("song.vmus"));  // the default output name
    // Three bytes of voice table, NOTE and DONE at three bytes each, then the gap byte and four
    // title lines of 40 bytes.
    ASSERT_EQ(song.size(), 3u + 6u + 161u);

    const ToolRun dis = run("disasm '" + tmp("song.vmus") + "' -o '" + tmp("again.vmt") + "'");
    ASSERT_EQ(dis.status, 0) << dis.output;
    // A successful run with -o prints nothing at all, on standard error included.
    EXPECT_EQ(dis.output, "");
    ASSERT_EQ(run("asm '" + tmp("again.vmt") + "' -o '" + tmp("again.vmus") + "'").status, 0);
    EXPECT_EQ(read(tmp("again.vmus")), song);

    const ToolRun listing = run("disasm --listing '" + tmp("song.vmus") + "'");
    EXPECT_EQ(listing.status, 0);
    // The first command follows the three-byte voice table, hence offset 3.
    EXPECT_NE(listing.output.find("; 0003  V0  NOTE A4 10\n"), std::string::npos) << listing.output;

    const ToolRun info = run("info '" + tmp("song.vmus") + "'");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("1 voice\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("  |CLI                                     |\n"), std::string::npos) << info.output;
}

TEST(VmustoolCli, InfoRefusesWhatThePlayerRefuses) {
    write(tmp("empty.vmus"), "");
    const ToolRun r = run("info '" + tmp("empty.vmus") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "vmustool: " + tmp("empty.vmus") + ": file is empty\n");
    // One byte more than the 65535 that a song file may have.
    write(tmp("big.vmus"), std::string(65536, '\x01'));
    const ToolRun big = run("disasm '" + tmp("big.vmus") + "'");
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.output, "vmustool: " + tmp("big.vmus") + ": larger than 65535 bytes: not a song file\n");
}

}  // namespace
