// SPDX-License-Identifier: MIT
// What vmustool leaves on disk: the source is never written over (by name,
// by ./ path, by hard link, by a symbolic link either way), an output that
// is a link is written through it, an existing output keeps its mode, and a
// run that fails (an unwritable directory, a source with errors, a constant
// out of range) leaves every file as it was and no temporary file. Each case
// runs the built program in a scratch directory and compares the whole
// directory, byte for byte, before and after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status;          // exit status; -1 when it did not exit
    std::string output;  // standard output and standard error together
};

constexpr uid_t NOBODY = 65534;

// Runs vmustool with args in dir. as_nobody: as root, the child first drops
// to an unprivileged user, for whom permissions hold (root writes anywhere).
ToolRun run_tool(const std::string& dir, const std::vector<std::string>& args, bool as_nobody = false) {
    ToolRun r{-1, ""};
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t child = fork();
    if (child < 0) return r;
    if (child == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (as_nobody && geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(125);
        std::vector<char*> argv{const_cast<char*>(VMUSTOOL_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VMUSTOOL_PATH, argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

void put(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
}

std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory of its own for each case, readable by anyone (the unprivileged
// runs read their sources there), removed afterwards.
struct Scratch {
    std::string dir;
    Scratch() {
        std::string t = ::testing::TempDir() + "vmustool_out_XXXXXX";
        if (mkdtemp(&t[0])) dir = t;
        chmod(dir.c_str(), 0755);
    }
    ~Scratch() {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_directory(ec) && !e.is_symlink(ec)) chmod(e.path().c_str(), 0755);
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }
};

// Every entry under dir by relative name: a link as "-> its text", a file as
// its mode and bytes. A temporary file left behind shows as an entry too.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> m;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        const std::string name = e.path().string().substr(dir.size() + 1);
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) {
            m[name] = "unreadable";
        } else if (S_ISLNK(st.st_mode)) {
            m[name] = "-> " + fs::read_symlink(e.path(), ec).string();
        } else if (S_ISDIR(st.st_mode)) {
            m[name] = "directory";
        } else {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o ", static_cast<unsigned>(st.st_mode & 07777));
            m[name] = mode + get(e.path().string());
        }
    }
    return m;
}

std::string file_entry(const std::string& bytes, mode_t mode) {
    char m[8];
    std::snprintf(m, sizeof m, "%04o ", static_cast<unsigned>(mode));
    return m + bytes;
}

const char* const SOURCE = "title \"OUTPUTS\"\nvoice 0\n  NOTE A4 10\n  REST 5\n  DONE\n";

// Each command with a source and the bytes it writes from it.
struct Command {
    const char* name;
    const char* source;  // the source's file name
    const char* ext;     // the output's extension
    std::string input;
    std::string output;
};

// The bytes each command writes are taken from a run to standard output, of
// a source of the same name (from-midi names its source in the text).
std::vector<Command> commands() {
    Scratch s;
    std::vector<Command> c{{"asm", "song.vmt", ".vmus", SOURCE, ""},
                           {"disasm", "song.vmus", ".vmt", "", ""},
                           {"midi", "song.vmus", ".mid", "", ""},
                           {"from-midi", "song.mid", ".vmt", "", ""}};
    const int reads[] = {-1, 0, 0, 2};  // the command whose output each one reads
    for (size_t i = 0; i < c.size(); ++i) {
        if (reads[i] >= 0) c[i].input = c[static_cast<size_t>(reads[i])].output;
        put(s.at(c[i].source), c[i].input);
        const ToolRun r = run_tool(s.dir, {c[i].name, c[i].source, "-o", "-"});
        EXPECT_EQ(r.status, 0) << c[i].name << ": " << r.output;
        c[i].output = r.output;
    }
    EXPECT_EQ(c[0].output.size(), 3u + 9u + 161u);
    EXPECT_EQ(c[1].output.rfind("; 1 voice,", 0), 0u) << c[1].output;
    EXPECT_EQ(c[2].output.rfind("MThd", 0), 0u);
    EXPECT_EQ(c[3].output.rfind("; song: from a MIDI file", 0), 0u) << c[3].output;
    return c;
}

mode_t umask_now() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

TEST(VmustoolOutput, TheSourceIsNeverTheOutput) {
    // setup makes the files beside the source (written first) and returns
    // {input, output}; ext is the output's extension.
    using Setup = std::function<std::vector<std::string>(const Scratch&, const Command&)>;
    const struct {
        const char* what;
        Setup setup;
    } cases[] = {
        {"by the same name", [](const Scratch&, const Command& c) { return std::vector<std::string>{c.source, c.source}; }},
        {"by a ./ path",
         [](const Scratch&, const Command& c) { return std::vector<std::string>{c.source, std::string("./") + c.source}; }},
        {"by a path through another directory",
         [](const Scratch& s, const Command& c) {
             mkdir(s.at("sub").c_str(), 0755);
             return std::vector<std::string>{c.source, std::string("sub/../") + c.source};
         }},
        {"by a hard link",
         [](const Scratch& s, const Command& c) {
             link(s.at(c.source).c_str(), s.at(std::string("hard") + c.ext).c_str());
             return std::vector<std::string>{c.source, std::string("hard") + c.ext};
         }},
        {"the output a symbolic link to the source",
         [](const Scratch& s, const Command& c) {
             symlink(c.source, s.at(std::string("link") + c.ext).c_str());
             return std::vector<std::string>{c.source, std::string("link") + c.ext};
         }},
        {"the source a symbolic link to the output",
         [](const Scratch& s, const Command& c) {
             symlink(c.source, s.at("alias.src").c_str());
             return std::vector<std::string>{"alias.src", c.source};
         }},
        {"through a link to the directory",
         [](const Scratch& s, const Command& c) {
             symlink(".", s.at("here").c_str());
             return std::vector<std::string>{c.source, std::string("here/") + c.source};
         }},
    };
    for (const Command& c : commands()) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.what);
            Scratch s;
            put(s.at(c.source), c.input);
            const std::vector<std::string> io = k.setup(s, c);
            const auto before = snapshot(s.dir);
            const ToolRun r = run_tool(s.dir, {c.name, io[0], "-o", io[1]});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output, "vmustool: " + io[1] + ": the output would overwrite the source\n");
            EXPECT_EQ(snapshot(s.dir), before);
            EXPECT_EQ(get(s.at(c.source)), c.input);
        }
    }
}

TEST(VmustoolOutput, ALinkIsWrittenThroughAndKept) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> links;  // name, text
        const char* output;                                       // the name given to -o
        const char* target;                                       // the file that gets the bytes
        bool target_exists;
    } cases[] = {
        {"a link to a file beside it", {{"out", "target"}}, "out", "target", true},
        {"a link from a subdirectory, relative to it", {{"sub/out", "../target"}}, "sub/out", "target", true},
        {"a link by absolute name", {{"out", ""}}, "out", "target", true},
        {"a chain of two links", {{"out", "mid"}, {"mid", "sub/target"}}, "out", "sub/target", true},
        {"a link to a file not there yet", {{"out", "sub/new"}}, "out", "sub/new", false},
    };
    const mode_t fresh = 0666 & ~umask_now();
    for (const Command& c : commands()) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(c.name) + ": " + k.what);
            Scratch s;
            put(s.at(c.source), c.input);
            mkdir(s.at("sub").c_str(), 0755);
            if (k.target_exists) put(s.at(k.target), "the old output\n", 0640);
            for (const auto& l : k.links) {
                const std::string text = *l.second ? l.second : s.at(k.target);
                ASSERT_EQ(symlink(text.c_str(), s.at(l.first).c_str()), 0);
            }
            auto expected = snapshot(s.dir);
            expected[k.target] = file_entry(c.output, k.target_exists ? 0640 : fresh);
            const ToolRun r = run_tool(s.dir, {c.name, c.source, "-o", k.output});
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output, "");
            EXPECT_EQ(snapshot(s.dir), expected);
        }
    }
}

TEST(VmustoolOutput, AnExistingOutputKeepsItsMode) {
    const mode_t modes[] = {0600, 0640, 0604, 0755, 0664};
    for (const Command& c : commands()) {
        for (const mode_t mode : modes) {
            SCOPED_TRACE(std::string(c.name) + ": mode " + std::to_string(mode));
            Scratch s;
            put(s.at(c.source), c.input);
            const std::string out = std::string("out") + c.ext;
            put(s.at(out), std::string(5000, 'x'), mode);  // longer than the new bytes: nothing of it stays
            auto expected = snapshot(s.dir);
            expected[out] = file_entry(c.output, mode);
            const ToolRun r = run_tool(s.dir, {c.name, c.source, "-o", out});
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(snapshot(s.dir), expected);
        }
    }
}

// The new bytes go to a new file renamed over the name given: another hard
// link to the old output is another name of the old file, which it keeps.
TEST(VmustoolOutput, AHardLinkToTheOldOutputKeepsTheOldBytes) {
    for (const Command& c : commands()) {
        SCOPED_TRACE(c.name);
        Scratch s;
        put(s.at(c.source), c.input);
        const std::string out = std::string("out") + c.ext;
        put(s.at(out), "the old output\n", 0640);
        ASSERT_EQ(link(s.at(out).c_str(), s.at("other").c_str()), 0);
        auto expected = snapshot(s.dir);
        expected[out] = file_entry(c.output, 0640);
        const ToolRun r = run_tool(s.dir, {c.name, c.source, "-o", out});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(snapshot(s.dir), expected);
    }
}

TEST(VmustoolOutput, AnUnwritableDirectoryIsAnErrorThatChangesNothing) {
    const char* const outputs[] = {"ro/out", "ro/new"};  // an existing output anyone may write, and a new one
    for (const Command& c : commands()) {
        for (const char* out : outputs) {
            SCOPED_TRACE(std::string(c.name) + " -o " + out);
            Scratch s;
            put(s.at(c.source), c.input);
            mkdir(s.at("ro").c_str(), 0755);
            put(s.at("ro/out"), "the old output\n", 0666);
            ASSERT_EQ(chmod(s.at("ro").c_str(), 0555), 0);
            const auto before = snapshot(s.dir);
            const ToolRun r = run_tool(s.dir, {c.name, c.source, "-o", out}, true);
            EXPECT_EQ(r.status, 1) << r.output << " (125: cannot drop root)";
            EXPECT_EQ(r.output, std::string("vmustool: ") + out + ": Permission denied\n");
            EXPECT_EQ(snapshot(s.dir), before);
        }
    }
}

TEST(VmustoolOutput, AFailedRunLeavesTheOutputAsItWas) {
    const struct {
        const char* command;
        const char* source;
        std::string input;
        const char* output;
        const char* message;
    } cases[] = {
        {"asm", "bad.vmt", "voice 0\n  NOTE A4 10\n  NOTE Q9 1\n  DONE\n", "bad.vmus",
         "bad.vmt:3:8: error: 'Q9' is not defined\n"},
        {"asm", "big.vmt", "BIG = 2147483648\nvoice 0\n  NOTE C5 BIG\n  DONE\n", "out.vmus",
         "big.vmt:3:11: error: duration 2147483648 is out of range (0 to 65535)\n"},
        {"disasm", "big.vmus", std::string(65536, '\x01'), "out.vmt",
         "vmustool: big.vmus: larger than 65535 bytes: not a song file\n"},
        {"disasm", "missing.vmus", "", "out.vmt", "vmustool: missing.vmus: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.source);
        Scratch s;
        if (!c.input.empty()) put(s.at(c.source), c.input);
        put(s.at(c.output), "the old output\n", 0640);
        const auto before = snapshot(s.dir);
        const ToolRun r = run_tool(s.dir, {c.command, c.source, "-o", c.output});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, c.message);
        EXPECT_EQ(snapshot(s.dir), before);
    }
}

// "X0 = 1", then each constant the one before added to itself, up to X<n-1>.
std::string chain(int n, const std::string& use) {
    std::string s = "X0 = 1\n";
    for (int i = 1; i < n; ++i) s += "X" + std::to_string(i) + " = X" + std::to_string(i - 1) + " + X" + std::to_string(i - 1) + "\n";
    return s + "voice 0\n  " + use + "\n  DONE\n";
}

// Each use evaluates a constant once: 80 constants, each used twice by the
// next, would otherwise take 2^80 steps (ctest's timeout catches a hang).
TEST(VmustoolOutput, ConstantsAreEvaluatedOnceAndKeptInRange) {
    const struct {
        const char* what;
        std::string source;
        const char* message;  // nullptr: assembles to the bytes of same_as
        const char* same_as;
    } cases[] = {
        {"80 constants used as a duration", chain(80, "NOTE C5 X79"), "c.vmt:33:11: error: value out of range\n", nullptr},
        {"80 constants used as a note", chain(80, "NOTE X79 1"), "c.vmt:33:11: error: value out of range\n", nullptr},
        {"32 constants: 2^31 as a duration", chain(32, "NOTE C5 X31"),
         "c.vmt:34:11: error: duration 2147483648 is out of range (0 to 65535)\n", nullptr},
        {"a constant of 2^31", "BIG = 2147483648\nvoice 0\n  REST 1\n  NOTE C5 BIG\n  DONE\n",
         "c.vmt:4:11: error: duration 2147483648 is out of range (0 to 65535)\n", nullptr},
        {"a constant of 2^31 as a note", "BIG = 0x80000000\nvoice 0\n  NOTE BIG 1\n  DONE\n",
         "c.vmt:3:8: error: note 2147483648 is out of range (0 to ", nullptr},
        {"a constant of 2^31 times 2^31", "BIG = 0x80000000 * 0x80000000\nvoice 0\n  NOTE C5 BIG\n  DONE\n",
         "c.vmt:1:18: error: value out of range\n", nullptr},
        {"16 constants: 32768", chain(16, "NOTE C5 X15"), nullptr, "voice 0\n  NOTE C5 32768\n  DONE\n"},
        {"80 constants, X15 the one used", chain(80, "NOTE C5 X15"), nullptr, "voice 0\n  NOTE C5 32768\n  DONE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch s;
        put(s.at("c.vmt"), c.source);
        const auto before = snapshot(s.dir);
        const ToolRun r = run_tool(s.dir, {"asm", "c.vmt"});
        if (c.message) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
            EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one error: " << r.output;
            EXPECT_EQ(snapshot(s.dir), before);
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            put(s.at("same.vmt"), c.same_as);
            ASSERT_EQ(run_tool(s.dir, {"asm", "same.vmt"}).status, 0);
            EXPECT_EQ(get(s.at("c.vmus")), get(s.at("same.vmus")));
        }
    }
}

// Outputs that are not a plain name in a directory: the link /dev/stdout
// (to a pipe here), devices, a link to itself, and a name near the 255-byte
// limit, whose temporary file's name must still fit.
TEST(VmustoolOutput, OutputsThatAreNotPlainFiles) {
    for (const Command& c : commands()) {
        SCOPED_TRACE(c.name);
        Scratch s;
        put(s.at(c.source), c.input);
        const ToolRun to_pipe = run_tool(s.dir, {c.name, c.source, "-o", "/dev/stdout"});
        EXPECT_EQ(to_pipe.status, 0);
        EXPECT_EQ(to_pipe.output, c.output);
        const ToolRun to_null = run_tool(s.dir, {c.name, c.source, "-o", "/dev/null"});
        EXPECT_EQ(to_null.status, 0) << to_null.output;
        EXPECT_EQ(to_null.output, "");
        const ToolRun to_full = run_tool(s.dir, {c.name, c.source, "-o", "/dev/full"});
        EXPECT_EQ(to_full.status, 1);
        EXPECT_EQ(to_full.output, "vmustool: /dev/full: write error\n");
        ASSERT_EQ(symlink("loop", s.at("loop").c_str()), 0);
        const ToolRun to_loop = run_tool(s.dir, {c.name, c.source, "-o", "loop"});
        EXPECT_EQ(to_loop.status, 1);
        EXPECT_EQ(to_loop.output, "vmustool: loop: Too many levels of symbolic links\n");
        const std::string long_name = std::string(250, 'n') + c.ext;
        const ToolRun to_long = run_tool(s.dir, {c.name, c.source, "-o", long_name});
        EXPECT_EQ(to_long.status, 0) << to_long.output;
        std::map<std::string, std::string> expected{{c.source, file_entry(c.input, 0644)}, {"loop", "-> loop"},
                                                    {long_name, file_entry(c.output, 0666 & ~umask_now())}};
        EXPECT_EQ(snapshot(s.dir), expected);
    }
}

}  // namespace
