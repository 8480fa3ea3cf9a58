// SPDX-License-Identifier: MIT
// vmustool's command line: asm, disasm, info, midi and from-midi.
//
// Exit status: 0 on success, 1 when an input cannot be read or is not valid
// (assembly errors, a file the engine refuses), 2 on a usage error.
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/file_kind.h"
#include "format/safe_text.h"
#include "format/song_format.h"
#include "tools/tool.h"
#include "tools/tool_midi.h"
#include "tools/tool_output.h"

// One entry per command: its name and its usage lines (after "usage: " or
// the indent that lines up with it).
struct CommandUsage {
    const char* name;
    const char* lines;
};

static const CommandUsage COMMANDS[] = {
    {"asm", "vmustool asm SOURCE [-o SONG.vmus]     assemble a text song (default output: SOURCE with .vmus)\n"},
    {"disasm",
     "vmustool disasm SONG [-o SOURCE] [--listing]\n"
     "                                               write a song file as text (default: standard output);\n"
     "                                               --listing gives every byte with its offset\n"},
    {"info", "vmustool info SONG...                  print voices, title, length, tempo changes, commands\n"},
    {"midi", "vmustool midi SONG [-o OUT.mid]        write the song as a Standard MIDI File (default: SONG with .mid)\n"},
    {"from-midi", "vmustool from-midi IN.mid [-o OUT.vmt] a MIDI file as song source (default: IN with .vmt)\n"},
};

static const char* const USAGE_TAIL =
    "       vmustool CMD --help                    the usage of one command\n"
    "       vmustool --help | --version            this text, or the program's version\n"
    "The text format and the MIDI mapping are described in the manual page vmustool(1).\n";

// The usage of every command (command null) or of one.
static std::string usage_text(const char* command) {
    std::string s;
    for (const CommandUsage& c : COMMANDS) {
        if (command && std::strcmp(command, c.name) != 0) continue;
        s += s.empty() ? "usage: " : "       ";
        s += c.lines;
    }
    s += command ? "See the manual page vmustool(1).\n" : USAGE_TAIL;
    return s;
}

static const CommandUsage* find_command(const std::string& name) {
    for (const CommandUsage& c : COMMANDS)
        if (name == c.name) return &c;
    return nullptr;
}

static int g_utf8 = 0;  // the terminal takes UTF-8 (the locale's codeset)

// 1 when the locale the environment names (LC_ALL, LC_CTYPE, LANG) has the
// UTF-8 codeset; the program's own locale is left as it was.
static int locale_is_utf8() {
    std::string saved = "C";
    if (const char* now = std::setlocale(LC_CTYPE, nullptr)) saved = now;
    int utf8 = 0;
    if (std::setlocale(LC_CTYPE, "")) {
        const char* codeset = nl_langinfo(CODESET);
        utf8 = codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return utf8;
}

// Text from outside (a file name, a command word, a message that quotes
// them) as safe text: no byte of it reaches the terminal as a control code.
static std::string shown(const std::string& text) {
    std::string out(text.size() * 3 + 1, '\0');  // a byte becomes at most a 3-byte glyph
    out.resize(safe_text_name(text.c_str(), g_utf8, &out[0], out.size()));
    return out;
}

// "vmustool: MESSAGE" on standard error, the message as safe text.
static void say(const std::string& message) { std::fprintf(stderr, "vmustool: %s\n", shown(message).c_str()); }

// Lines of text (the assembler's messages, which quote the source) on
// standard error, each line as safe text.
static void say_lines(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        std::fprintf(stderr, "%s\n", shown(text.substr(at, nl - at)).c_str());
        at = nl + 1;
    }
}

// The messages main hands to read_file spell these limits out as 16 MiB and 4 MiB, so a changed
// value needs its text changed too.
constexpr size_t SOURCE_LIMIT = 16u << 20;  // bytes of source text read at most
constexpr size_t MIDI_LIMIT = 4u << 20;     // bytes of a MIDI file read at most: its events take some 30 times that

static int usage_error(const std::string& msg) {
    say(msg);
    std::fputs(usage_text(nullptr).c_str(), stderr);
    return 2;
}

// Reads a whole regular file of at most limit bytes. 0 on success; 1 with a
// message on standard error.
static int read_file(const std::string& path, size_t limit, const char* too_big, std::vector<uint8_t>* out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        say(path + ": " + std::strerror(errno));
        return 1;
    }
    if (!S_ISREG(st.st_mode)) {
        say(path + ": " + (S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file"));
        return 1;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        say(path + ": " + std::strerror(errno));
        return 1;
    }
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        if (out->size() > limit) {
            std::fclose(f);
            say(path + ": " + too_big);
            return 1;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        say(path + ": " + SONG_ERROR_READ);
        return 1;
    }
    return 0;
}

static int write_file(const std::string& path, const void* data, size_t size) {
    std::string error;
    if (tool_write_output(path, data, size, &error) == 0) return 0;
    say(error);
    return 1;
}

// 1 after saying so when writing out would replace the file being read.
static int overwrites_source(const std::string& out, const std::string& source) {
    if (!tool_same_file(out, source)) return 0;
    say(out + ": the output would overwrite the source");
    return 1;
}

struct ToolArgs {
    std::string command;
    std::vector<std::string> inputs;  // one, or several for info
    std::string output;
    bool listing = false;
};

// Parses the command line once. 0 when valid; -1 when a help text or the
// version has been printed; otherwise the exit status.
static int parse_args(int argc, char** argv, ToolArgs* a) {
    if (argc < 2) return usage_error("no command given");
    a->command = argv[1];
    if (a->command == "--help" || a->command == "-h" || a->command == "help") {
        std::fputs(usage_text(nullptr).c_str(), stdout);
        return -1;
    }
    if (a->command == "--version") {
        std::printf("vmustool %s\n", VMUS_VERSION);
        return -1;
    }
    const CommandUsage* command = find_command(a->command);
    if (!command) return usage_error("unknown command '" + a->command + "'");
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text(command->name).c_str(), stdout);
            return -1;
        }
    }
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o") {
            if (a->command == "info") return usage_error("info takes no -o");
            if (i + 1 >= argc) return usage_error("-o needs a file name");
            a->output = argv[++i];
        } else if (arg == "--listing") {
            if (a->command != "disasm") return usage_error("--listing belongs to disasm");
            a->listing = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else if (a->inputs.empty() || a->command == "info") {
            a->inputs.push_back(arg);
        } else {
            return usage_error("only one input file is taken");
        }
    }
    if (a->inputs.empty()) return usage_error(a->command + " needs an input file");
    return 0;
}

// 1 after saying so when a binary output would go to a terminal.
static int binary_to_terminal(const std::string& out, const char* what) {
    if (out != "-" || !isatty(STDOUT_FILENO)) return 0;
    say(std::string("standard output is a terminal; send the ") + what + " to a file or a pipe");
    return 1;
}

// 1 after saying so when file (read from name) is song source text, which
// is to be assembled before it can be played or converted.
static int is_source_text(const std::vector<uint8_t>& file, const std::string& name) {
    std::vector<uint8_t> assembled;
    std::string errors;
    if (tool_assemble(std::string(file.begin(), file.end()), name, &assembled, &errors) != 0) return 0;
    say(name + ": song source text, not a song file: assemble it first (vmustool asm " + name + ")");
    return 1;
}

// The engine's reason for refusing file, worded as the player words it: "not
// a VMUS song (a PNG image: song has more than 12 voices)" for a file that is
// plainly something else (file_kind_refusal).
static std::string refusal(const std::vector<uint8_t>& file, const std::string& error) {
    const size_t n = file.size() < FILE_KIND_HEAD_BYTES ? file.size() : FILE_KIND_HEAD_BYTES;
    char text[512];
    file_kind_refusal(file.data(), n, error.c_str(), text, sizeof text);
    return text;
}

// After everything has been printed: a write to standard output that failed
// (a full disk, a closed output) is said once, and the status becomes 1.
static int check_stdout(int status) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    say("write error on standard output");
    return 1;
}

// info of one file; 0, or 1 after saying why not.
static int show_info(const std::string& name, bool first) {
    std::vector<uint8_t> song;
    if (read_file(name, TOOL_MAX_FILE, "larger than 65535 bytes: not a song file", &song)) return 1;
    if (is_source_text(song, name)) return 1;
    SongRunReport facts;
    std::string error;
    if (tool_song_facts(song, &facts, &error) != 0) {
        std::string check;
        say(name + ": " + (tool_song_check(song, &check) != 0 ? refusal(song, check) : error));
        return 1;
    }
    if (!first) std::fputc('\n', stdout);
    std::fputs(tool_format_facts(facts, shown(name)).c_str(), stdout);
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
    g_utf8 = locale_is_utf8();
    ToolArgs a;
    const int bad = parse_args(argc, argv, &a);
    if (bad) return bad < 0 ? check_stdout(0) : bad;
    const std::string& input = a.inputs[0];

    if (a.command == "asm") {
        std::vector<uint8_t> text;
        if (read_file(input, SOURCE_LIMIT, "source is larger than 16 MiB", &text)) return 1;
        std::vector<uint8_t> song;
        std::string errors;
        if (tool_assemble(std::string(text.begin(), text.end()), input, &song, &errors) != 0) {
            say_lines(errors);
            return 1;
        }
        const std::string out = a.output.empty() ? default_output(input) : a.output;
        if (binary_to_terminal(out, "song file")) return 1;
        if (out != "-" && overwrites_source(out, input)) return 1;
        return write_file(out, song.data(), song.size());
    }

    if (a.command == "from-midi") {
        std::vector<uint8_t> midi;
        if (read_file(input, MIDI_LIMIT, "larger than 4 MiB: not taken as a MIDI file", &midi)) return 1;
        std::string source, error;
        std::vector<std::string> remarks;
        if (tool_midi_to_source(midi.data(), midi.size(), input, &source, &remarks, &error) != 0) {
            say(input + ": " + error);
            return 1;
        }
        for (const std::string& r : remarks) say(input + ": " + r);
        const std::string out = a.output.empty() ? default_output(input, ".vmt") : a.output;
        if (out != "-" && overwrites_source(out, input)) return 1;
        return write_file(out, source.data(), source.size());
    }

    if (a.command == "info") {
        // Every file is tried; a failed write to standard output is said once.
        int status = 0;
        bool first = true;
        for (const std::string& name : a.inputs) {
            if (show_info(name, first) != 0) {
                status = 1;
            } else {
                first = false;
            }
        }
        return check_stdout(status);
    }

    std::vector<uint8_t> song;
    if (read_file(input, TOOL_MAX_FILE, "larger than 65535 bytes: not a song file", &song)) return 1;
    if (a.command == "disasm") {
        // A listing shows any file's bytes, also one the engine refuses.
        if (!a.listing) {
            std::string error;
            if (is_source_text(song, input)) return 1;
            if (tool_song_check(song, &error) != 0) {
                say(input + ": " + refusal(song, error));
                return 1;
            }
        }
        const std::string out = a.output.empty() ? "-" : a.output;
        if (out != "-" && overwrites_source(out, input)) return 1;
        const std::string text = tool_disassemble(song, a.listing);
        return write_file(out, text.data(), text.size());
    }
    // midi
    if (is_source_text(song, input)) return 1;
    std::vector<uint8_t> midi;
    std::vector<std::string> remarks;
    std::string error;
    if (tool_song_to_midi(song, &midi, &remarks, &error) != 0) {
        std::string check;
        say(input + ": " + (tool_song_check(song, &check) != 0 ? refusal(song, check) : error));
        return 1;
    }
    for (const std::string& r : remarks) say(input + ": " + r);
    const std::string out = a.output.empty() ? default_output(input, ".mid") : a.output;
    if (binary_to_terminal(out, "MIDI file")) return 1;
    if (out != "-" && overwrites_source(out, input)) return 1;
    return write_file(out, midi.data(), midi.size());
}
