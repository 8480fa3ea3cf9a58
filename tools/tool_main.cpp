// vmustool's command line: asm, disasm, info, midi and from-midi.
//
// Exit status: 0 on success, 1 when an input cannot be read or is not valid
// (assembly errors, a file the engine refuses), 2 on a usage error.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tool.h"
#include "tools/tool_midi.h"
#include "tools/tool_output.h"

// Turns one command line into one conversion. parse_args fills a ToolArgs, main picks the branch
// for its command, read_file loads the input whole, a tool_ function converts it in memory, and
// write_file or standard output takes the result. asm and from-midi come first because each reads
// under its own size limit; the other commands share a single read of a song file. An output file
// is written only after its conversion has succeeded, so bad input leaves an earlier output as it
// was.
static const char* const USAGE =
    "usage: vmustool asm SOURCE [-o SONG.vmus]     assemble a text song (default output: SOURCE with .vmus)\n"
    "       vmustool disasm SONG [-o SOURCE] [--listing]\n"
    "                                               write a song file as text (default: standard output);\n"
    "                                               --listing gives every byte with its offset\n"
    "       vmustool info SONG                     print voices, title, length, tempo changes, commands\n"
    "       vmustool midi SONG [-o OUT.mid]        write the song as a Standard MIDI File (default: SONG with .mid)\n"
    "       vmustool from-midi IN.mid [-o OUT.vmt] a MIDI file as song source (default: IN with .vmt)\n"
    "       vmustool --help                        this text\n"
    "The text format is described in docs/song-format.md, MIDI in docs/midi.md.\n";

// The messages main hands to read_file spell these limits out as 16 MiB and 4 MiB, so a changed
// value needs its text changed too.
constexpr size_t SOURCE_LIMIT = 16u << 20;  // bytes of source text read at most
constexpr size_t MIDI_LIMIT = 4u << 20;     // bytes of a MIDI file read at most: its events take some 30 times that

// Returns the status so that a caller can report and leave in one statement. msg is only used
// during the call, which lets callers pass the c_str() of a temporary string.
static int usage_error(const char* msg) {
    std::fprintf(stderr, "vmustool: %s\n%s", msg, USAGE);
    return 2;
}

// Reads a whole regular file of at most limit bytes. 0 on success; 1 with a
// message on standard error.
static int read_file(const std::string& path, size_t limit, const char* too_big, std::vector<uint8_t>* out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "vmustool: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    // Checked before fopen, since opening a named pipe for reading can block until a writer
    // appears. stat follows symbolic links, so a link to a regular file is accepted.
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "vmustool: %s: %s\n", path.c_str(),
                     S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file");
        return 1;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "vmustool: %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        // Tested after each block rather than once from st_size, so a file that grows while being
        // read is still stopped, at most one buffer past the limit. A file of exactly limit bytes
        // passes.
        if (out->size() > limit) {
            std::fclose(f);
            std::fprintf(stderr, "vmustool: %s: %s\n", path.c_str(), too_big);
            return 1;
        }
    }
    // fread gives 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before fclose ends the stream's life.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "vmustool: %s: read error\n", path.c_str());
        return 1;
    }
    return 0;
}

static int write_file(const std::string& path, const void* data, size_t size) {
    std::string error;
    if (tool_write_output(path, data, size, &error) == 0) return 0;
    std::fprintf(stderr, "vmustool: %s\n", error.c_str());
    return 1;
}

// 1 after saying so when writing out would replace the file being read.
static int overwrites_source(const std::string& out, const std::string& source) {
    if (!tool_same_file(out, source)) return 0;
    std::fprintf(stderr, "vmustool: %s: the output would overwrite the source\n", out.c_str());
    return 1;
}

struct ToolArgs {
    std::string command;
    std::string input;
    std::string output;
    bool listing = false;
};

// Parses the command line once. 0 when valid; otherwise the exit status.
static int parse_args(int argc, char** argv, ToolArgs* a) {
    if (argc < 2) return usage_error("no command given");
    a->command = argv[1];
    if (a->command == "--help" || a->command == "-h" || a->command == "help") {
        std::fputs(USAGE, stdout);
        // Negative because 0 would tell main to carry on; main turns it into exit status 0.
        return -1;
    }
    if (a->command != "asm" && a->command != "disasm" && a->command != "info" && a->command != "midi" &&
        a->command != "from-midi")
        return usage_error(("unknown command '" + a->command + "'").c_str());
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o") {
            if (a->command == "info") return usage_error("info takes no -o");
            if (i + 1 >= argc) return usage_error("-o needs a file name");
            // Takes the next argument whatever it looks like, so "-o --listing" names a file
            // "--listing". When -o is repeated, the last one counts.
            a->output = argv[++i];
        } else if (arg == "--listing") {
            if (a->command != "disasm") return usage_error("--listing belongs to disasm");
            a->listing = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error(("unknown option '" + arg + "'").c_str());
        } else if (a->input.empty()) {
            // A lone "-" also arrives here, as the option test wants more than one character;
            // read_file then treats it as an ordinary file name.
            a->input = arg;
        } else {
            return usage_error("only one input file is taken");
        }
    }
    if (a->input.empty()) return usage_error((a->command + " needs an input file").c_str());
    return 0;
}

// Only a dot after the last slash starts an extension: "a/tune.txt" becomes "a/tune.vmus", while
// in "songs.d/tune" the dot (5) lies before the slash (7), so the result is "songs.d/tune.vmus".
static std::string default_output(const std::string& source, const char* extension = ".vmus") {
    const size_t slash = source.find_last_of('/');
    const size_t dot = source.find_last_of('.');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? source.substr(0, dot)
                                 : source;
    return stem + extension;
}

int main(int argc, char** argv) {
    ToolArgs a;
    const int bad = parse_args(argc, argv, &a);
    if (bad) return bad < 0 ? 0 : bad;

    if (a.command == "asm") {
        std::vector<uint8_t> text;
        if (read_file(a.input, SOURCE_LIMIT, "source is larger than 16 MiB", &text)) return 1;
        std::vector<uint8_t> song;
        std::string errors;
        if (tool_assemble(std::string(text.begin(), text.end()), a.input, &song, &errors) != 0) {
            std::fputs(errors.c_str(), stderr);
            return 1;
        }
        const std::string out = a.output.empty() ? default_output(a.input) : a.output;
        // The default name needs this check as well: "asm tune.vmus" without -o would write to
        // tune.vmus itself. "-" is no file to compare.
        if (out != "-" && overwrites_source(out, a.input)) return 1;
        return write_file(out, song.data(), song.size());
    }

    if (a.command == "from-midi") {
        std::vector<uint8_t> midi;
        if (read_file(a.input, MIDI_LIMIT, "larger than 4 MiB: not taken as a MIDI file", &midi)) return 1;
        std::string source, error;
        std::vector<std::string> remarks;
        if (tool_midi_to_source(midi.data(), midi.size(), a.input, &source, &remarks, &error) != 0) {
            std::fprintf(stderr, "vmustool: %s: %s\n", a.input.c_str(), error.c_str());
            return 1;
        }
        // Remarks tell of a conversion that succeeded, so they go to standard error and leave the
        // exit status alone.
        for (const std::string& r : remarks) std::fprintf(stderr, "vmustool: %s: %s\n", a.input.c_str(), r.c_str());
        const std::string out = a.output.empty() ? default_output(a.input, ".vmt") : a.output;
        if (out != "-" && overwrites_source(out, a.input)) return 1;
        return write_file(out, source.data(), source.size());
    }

    std::vector<uint8_t> song;
    if (read_file(a.input, TOOL_MAX_FILE, "larger than 65535 bytes: not a song file", &song)) return 1;
    if (a.command == "disasm") {
        // Unlike the other converting commands, disasm does not derive a file name when -o is
        // absent.
        const std::string out = a.output.empty() ? "-" : a.output;
        if (out != "-" && overwrites_source(out, a.input)) return 1;
        const std::string text = tool_disassemble(song, a.listing);
        return write_file(out, text.data(), text.size());
    }
    if (a.command == "midi") {
        std::vector<uint8_t> midi;
        std::vector<std::string> remarks;
        std::string error;
        if (tool_song_to_midi(song, &midi, &remarks, &error) != 0) {
            std::fprintf(stderr, "vmustool: %s: %s\n", a.input.c_str(), error.c_str());
            return 1;
        }
        for (const std::string& r : remarks) std::fprintf(stderr, "vmustool: %s: %s\n", a.input.c_str(), r.c_str());
        const std::string out = a.output.empty() ? default_output(a.input, ".mid") : a.output;
        if (out != "-" && overwrites_source(out, a.input)) return 1;
        return write_file(out, midi.data(), midi.size());
    }
    // Only info gets this far: parse_args refused unknown commands and every other branch has
    // returned.
    SongFacts facts;
    std::string error;
    if (tool_song_facts(song, &facts, &error) != 0) {
        std::fprintf(stderr, "vmustool: %s: %s\n", a.input.c_str(), error.c_str());
        return 1;
    }
    std::fputs(tool_format_facts(facts, a.input).c_str(), stdout);
    return 0;
}
