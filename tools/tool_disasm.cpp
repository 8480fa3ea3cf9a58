// The disassembler, note names and the reachable-command walk.
//
// A file is given as sections when it has the assembler's layout: the voice
// table, then sections that tile the file (each voice's stream, each
// subroutine a CALL names, with zeroed return slots), the title block right
// after the last voice's end command. The sections' text is assembled again
// and compared with the file; only an exact match is printed as sections.
// Every other file, hostile ones included, becomes a listing in raw form: one
// `bytes` line per header entry, command, group of return slots, title line
// or run of unreached bytes, each with its offset and what the engine reads
// there, found by walking the voices' streams as the interpreter would.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/song_format.h"
#include "tools/tool.h"

namespace {

// The trace's names of opcodes 192..205 and 255.
const char* command_name(uint8_t op) {
    static const char* const NAMES[14] = {"REST",    "GAP",   "TRANS", "ATTACK", "DECAY",  "VOLUME", "SUSTAIN",
                                          "RELEASE", "VOICE", "CALL",  "RETURN", "STOP",   "TEMPO",  "PERC"};
    if (op <= SONG_OP_NOTE_LAST) return "NOTE";
    if (op <= SONG_OP_PERC) return NAMES[op - SONG_OP_REST];
    return op == SONG_OP_DONE ? "DONE" : "???";
}

const char* const SHARP_NAMES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr int LOWEST_MIDI = 21;  // opcode 0 sounds at 27.4 Hz: A0

std::string hex2(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}
std::string hex4(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}
std::string off4(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v));
    return b;
}

uint16_t word(const std::vector<uint8_t>& f, uint32_t p) {
    const unsigned lo = p < f.size() ? f[p] : 0;
    const unsigned hi = p + 1 < f.size() ? f[p + 1] : 0;
    return static_cast<uint16_t>(lo | hi << 8);
}

// Source text of one command. name_of gives a subroutine's name for an
// offset (empty for none); own_sub is the subroutine the command sits in, or
// -1, so that its RETURN needs no operand.
template <typename NameOf>
std::string command_text(const uint8_t b[3], NameOf name_of, int64_t own_sub) {
    const uint8_t op = b[0];
    const unsigned operand = static_cast<unsigned>(b[1] | b[2] << 8);
    const auto target = [&](unsigned t) {
        const std::string n = name_of(t);
        return n.empty() ? hex4(t) : n;
    };
    if (op <= SONG_OP_NOTE_LAST) return "NOTE " + tool_note_name(op) + " " + std::to_string(operand);
    switch (op) {
    case SONG_OP_REST:
    case SONG_OP_GAP:
    case SONG_OP_TEMPO: return std::string(command_name(op)) + " " + std::to_string(operand);
    case SONG_OP_ATTACK:
    case SONG_OP_DECAY:
    case SONG_OP_VOLUME:
    case SONG_OP_SUSTAIN:
    case SONG_OP_RELEASE: return std::string(command_name(op)) + " " + hex4(operand);
    case SONG_OP_TRANS: return "TRANS " + std::to_string(static_cast<int8_t>(b[1])) + ", " + hex2(b[2]);
    case SONG_OP_VOICE:
        if (b[1] == 0 && b[2] < 16) return "VOICE " + std::to_string(b[2] >> 2) + " " + std::to_string(b[2] & 3);
        break;
    case SONG_OP_CALL: return "CALL " + target(operand);
    case SONG_OP_RETURN:
        if (own_sub >= 0 && operand == own_sub) return "RETURN";
        return "RETURN " + target(operand);
    case SONG_OP_STOP:
    case SONG_OP_DONE:
        if (b[1] == 0 && b[2] == 0) return command_name(op);
        break;
    case SONG_OP_PERC:
        if (b[1] == 0 && b[2] == 0x60) return "PERC noise";
        if (b[1] == 0 && b[2] == 0x00) return "PERC tone";
        return "PERC " + hex2(b[1]) + ", " + hex2(b[2]);
    default: break;
    }
    return "CMD " + std::to_string(op) + ", " + hex2(b[1]) + ", " + hex2(b[2]);
}

std::string quoted(const uint8_t* p, size_t n) {
    std::string s = "\"";
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            s += static_cast<char>(c);
        } else {
            char b[16];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            s += b;
        }
    }
    return s + "\"";
}

// --- flow walk -----------------------------------------------------------------------

enum Kind : uint8_t { K_NONE, K_COUNT, K_TABLE, K_CMD, K_BODY, K_SLOTS, K_PAD, K_TITLE };

struct Flow {
    std::vector<uint8_t> kind;                // per byte of the file
    std::vector<int32_t> owner;               // K_CMD: voice, or 65536 + subroutine offset; K_SLOTS: that offset;
                                              // K_TABLE: voice; K_TITLE: line
    std::multimap<uint32_t, std::string> notes;  // remarks, by the offset they concern
    int voices = 0;                           // 0 when the header is unusable
    std::set<uint32_t> subs;                  // subroutine offsets the streams CALL
    int64_t walk_only_done = -1;              // an end command only the title walk reads, or -1
};

constexpr int32_t SUB_OWNER = 65536;

void walk(const std::vector<uint8_t>& f, Flow& fl, uint32_t pc, int32_t owner, std::deque<uint32_t>& calls,
          uint32_t from) {
    const uint32_t size = static_cast<uint32_t>(f.size());
    uint32_t last = from;  // offset of the line that led here, for remarks
    for (;;) {
        if (pc >= size) {
            fl.notes.emplace(last, "the stream runs on to " + hex4(pc) +
                                       ", past the end of the file, where every byte reads as 0");
            return;
        }
        if (fl.kind[pc] == K_CMD) return;  // joins a stream already listed
        bool clash = false;
        for (uint32_t k = pc; k < pc + 3 && k < size; ++k) clash |= fl.kind[k] != K_NONE;
        if (clash) {
            fl.notes.emplace(pc, "a stream also reaches " + hex4(pc) + " and reads a command there (from " +
                                     hex4(last) + ")");
            return;
        }
        fl.kind[pc] = K_CMD;
        fl.owner[pc] = owner;
        for (uint32_t k = pc + 1; k < pc + 3 && k < size; ++k) fl.kind[k] = K_BODY;
        const uint8_t op = f[pc];
        if (op == SONG_OP_CALL) calls.push_back(word(f, pc + 1));
        if (op == SONG_OP_DONE || op == SONG_OP_STOP || op == SONG_OP_RETURN) return;
        last = pc;
        pc += 3;
        if (pc + 2 > 0xFFFF) {
            fl.notes.emplace(last, "the next command would lie beyond offset 0xFFFF");
            return;
        }
    }
}

Flow flow(const std::vector<uint8_t>& f) {
    Flow fl;
    const uint32_t size = static_cast<uint32_t>(f.size());
    fl.kind.assign(size, K_NONE);
    fl.owner.assign(size, 0);
    if (size == 0) return fl;
    fl.kind[0] = K_COUNT;
    const int n = f[0];
    for (int v = 0; v < n && 2u + 2 * v <= size; ++v) {
        fl.kind[1 + 2 * v] = K_TABLE;
        fl.owner[1 + 2 * v] = v;
        if (2u + 2 * v < size) fl.kind[2 + 2 * v] = K_BODY;
    }
    if (n < 1 || n > SONG_MAX_VOICES || size < 1 + 2u * n) return fl;
    fl.voices = n;
    std::deque<uint32_t> calls;
    for (int v = 0; v < n; ++v) walk(f, fl, word(f, 1 + 2 * v), v, calls, 1 + 2 * v);
    std::set<uint32_t> seen;
    while (!calls.empty()) {
        const uint32_t t = calls.front();
        calls.pop_front();
        if (!seen.insert(t).second) continue;
        fl.subs.insert(t);
        for (uint32_t k = t; k < t + 2u * n && k < size; ++k)
            if (fl.kind[k] == K_NONE) {
                fl.kind[k] = K_SLOTS;
                fl.owner[k] = static_cast<int32_t>(t);
            }
        walk(f, fl, t + 2u * n, SUB_OWNER + static_cast<int32_t>(t), calls, t);
    }
    uint32_t p = word(f, 1 + 2 * (n - 1));
    while (p < size && f[p] != SONG_OP_DONE) p += 3;
    if (p >= size) {
        fl.notes.emplace(2 * n - 1, "no end command on a three-byte step of the last voice: the title lies "
                                    "beyond the end of the file and shows as '@'");
        return fl;
    }
    if (fl.kind[p] == K_NONE) {
        // An end command only the title walk reads (the last voice rests on a STOP before it).
        fl.kind[p] = K_CMD;
        fl.owner[p] = n - 1;
        fl.walk_only_done = p;
        for (uint32_t k = p + 1; k < p + 3 && k < size; ++k)
            if (fl.kind[k] == K_NONE) fl.kind[k] = K_BODY;
    }
    fl.notes.emplace(p, "the title walk stops at this end command");
    if (p + 3 < size && fl.kind[p + 3] == K_NONE) fl.kind[p + 3] = K_PAD;
    for (uint32_t k = 0; k < 160 && p + 4 + k < size; ++k) {
        const uint32_t o = p + 4 + k;
        if (fl.kind[o] == K_NONE) {
            fl.kind[o] = K_TITLE;
            fl.owner[o] = static_cast<int32_t>(k / 40);
        } else if (k % 40 == 0 || fl.kind[o - 1] == K_TITLE) {
            fl.notes.emplace(o, "title line " + std::to_string(k / 40 + 1) + " also reads from here");
        }
    }
    if (p + 164 > size) fl.notes.emplace(p, "the title runs past the end of the file; missing bytes show as '@'");
    return fl;
}

// --- sections -------------------------------------------------------------------

constexpr int KIND_SUB = -1;
constexpr int KIND_TITLE = -2;

// Source text of a file in the assembler's layout; empty with *why set when
// the file does not have it.
std::string sections_text(const std::vector<uint8_t>& f, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        *why = reason;
        return std::string();
    };
    const uint32_t size = static_cast<uint32_t>(f.size());
    if (size == 0) return fail("the file is empty");
    const int n = f[0];
    if (n < 1 || n > SONG_MAX_VOICES) return fail("the voice count " + std::to_string(n) + " is not 1 to 12");
    const uint32_t header = 1 + 2 * static_cast<uint32_t>(n);
    if (size < header) return fail("the voice table is cut short");
    std::map<uint32_t, int> starts;  // offset -> voice, KIND_SUB or KIND_TITLE
    for (int v = 0; v < n; ++v) {
        const uint32_t s = word(f, 1 + 2 * static_cast<uint32_t>(v));
        if (s < header || s >= size) return fail("voice " + std::to_string(v) + " starts outside the file's body");
        if (!starts.emplace(s, v).second) return fail("two voices start at the same offset");
    }
    uint32_t p = word(f, 1 + 2 * static_cast<uint32_t>(n - 1));
    while (p < size && f[p] != SONG_OP_DONE) p += 3;
    const uint32_t title = p + 3, title_end = p + 3 + TOOL_TITLE_BYTES;
    if (title_end > size) return fail("the file ends before the end of its title block");
    if (f[title] != 0) return fail("the byte between the last end command and the title is not 0");
    if (!starts.emplace(title, KIND_TITLE).second) return fail("a voice starts inside the title block");

    // Subroutines: first those the streams reach from the voices' starts, so
    // that every reachable command is read at its own offset; then every
    // other CALL or RETURN target in a section, until no new one turns up.
    for (uint32_t t : flow(f).subs)
        if (t >= header && t < size && !(t >= title && t < title_end)) starts.emplace(t, KIND_SUB);
    bool added = true;
    for (int round = 0; added && round < 64; ++round) {
        added = false;
        std::vector<uint32_t> found;
        for (auto it = starts.begin(); it != starts.end(); ++it) {
            if (it->second == KIND_TITLE) continue;
            auto next = std::next(it);
            const uint32_t end = next == starts.end() ? size : next->first;
            for (uint32_t q = it->first + (it->second == KIND_SUB ? header - 1 : 0); q + 3 <= end; q += 3) {
                if (f[q] != SONG_OP_CALL && f[q] != SONG_OP_RETURN) continue;
                const uint32_t t = word(f, q + 1);
                if (t >= header && t < size && !(t >= title && t < title_end) && !starts.count(t)) found.push_back(t);
            }
        }
        for (uint32_t t : found) added |= starts.emplace(t, KIND_SUB).second;
    }
    if (added) return fail("the subroutine targets do not settle");
    if (starts.begin()->first != header) return fail("bytes lie between the voice table and the first stream");

    std::map<uint32_t, std::string> names;
    int subs = 0;
    for (const auto& s : starts)
        if (s.second == KIND_SUB) names[s.first] = "sub" + std::to_string(++subs);
    const auto name_of = [&](unsigned t) {
        auto it = names.find(t);
        return it == names.end() ? std::string() : it->second;
    };

    std::string text = "; " + std::to_string(n) + (n == 1 ? " voice, " : " voices, ") + std::to_string(size) +
                       " bytes\n";
    for (int line = 0; line < TITLE_LINES; ++line) {
        const uint8_t* l = &f[title + 1 + 40 * static_cast<uint32_t>(line)];
        size_t len = TITLE_COLUMNS;
        while (len > 0 && l[len - 1] == ' ') --len;
        text += "title " + quoted(l, len) + "\n";
    }
    for (auto it = starts.begin(); it != starts.end(); ++it) {
        auto next = std::next(it);
        const uint32_t end = next == starts.end() ? size : next->first;
        const uint32_t at = it->first;
        if (it->second == KIND_TITLE) {
            if (end != title_end) return fail("a stream starts inside the title block");
            continue;
        }
        if (it->second == n - 1 && end != title) return fail("the last voice's stream is not followed by the title");
        uint32_t q = at;
        text += "\n";
        int64_t own = -1;
        if (it->second == KIND_SUB) {
            for (; q < at + header - 1; ++q)
                if (q >= end || f[q] != 0) return fail("the return slots of a subroutine are not zero");
            text += "sub " + names[at] + "  ; " + off4(at) + "\n";
            own = at;
        } else {
            text += "voice " + std::to_string(it->second) + "  ; " + off4(at) + "\n";
        }
        if (q + 3 > end) return fail("a section holds no whole command");
        for (; q + 3 <= end; q += 3) text += "    " + command_text(&f[q], name_of, own) + "\n";
        if (q < end) {
            text += "    bytes";
            for (; q < end; ++q) text += " " + hex2(f[q]);
            text += "\n";
        }
    }
    std::vector<uint8_t> again;
    std::string errors;
    if (tool_assemble(text, "(disassembly)", &again, &errors) != 0 || again != f)
        return fail("its sections do not assemble back to the same bytes");
    return text;
}

// --- listing -------------------------------------------------------------------------

std::string title_decoded(const uint8_t* p, size_t len) {
    std::string s;
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = p[i] & 127;
        if (c < 27) c = static_cast<uint8_t>(c + 64);
        s += c == 127 ? '?' : static_cast<char>(c);
    }
    return s;
}

std::string listing_text(const std::vector<uint8_t>& f, const std::string& why) {
    const Flow fl = flow(f);
    const uint32_t size = static_cast<uint32_t>(f.size());
    std::string text = "; listing of a song file of " + std::to_string(size) + " bytes";
    text += why.empty() ? "\n" : " (not in sections: " + why + ")\n";
    text += "; every line gives its offset and what the engine reads there\nraw\n";
    const auto no_name = [](unsigned) { return std::string(); };
    uint32_t o = 0;
    while (o < size) {
        uint32_t end = o + 1;
        std::string what;
        switch (fl.kind[o]) {
        case K_COUNT:
            what = "voice count " + std::to_string(f[0]);
            if (f[0] == 0 || f[0] > SONG_MAX_VOICES) what += ": the player takes 1 to 12 voices";
            break;
        case K_TABLE:
            end = std::min(o + 2, size);
            what = "voice " + std::to_string(fl.owner[o]) + " starts at " + hex4(word(f, o));
            if (end - o < 2) what += " (cut short: the missing byte reads as 0)";
            else if (word(f, o) >= size) what += ", beyond the end of the file";
            break;
        case K_CMD: {
            while (end < size && end < o + 3 && fl.kind[end] == K_BODY) ++end;
            uint8_t b[3] = {f[o], 0, 0};
            for (uint32_t k = 1; k < end - o; ++k) b[k] = f[o + k];
            const int32_t who = fl.owner[o];
            char tag[16];
            if (who >= SUB_OWNER)
                std::snprintf(tag, sizeof tag, "S%04X", static_cast<unsigned>(who - SUB_OWNER));
            else
                std::snprintf(tag, sizeof tag, "V%d", who);
            what = std::string(tag) + "  " + command_text(b, no_name, who >= SUB_OWNER ? who - SUB_OWNER : -1);
            if (b[0] > SONG_OP_PERC && b[0] < SONG_OP_DONE) what += "  (??? to the engine: does nothing)";
            if (end - o < 3) what += " (cut short by the end of the file: the missing bytes read as 0)";
            break;
        }
        case K_SLOTS:
            while (end < size && fl.kind[end] == K_SLOTS && fl.owner[end] == fl.owner[o]) ++end;
            what = "return slots of the subroutine at " + hex4(static_cast<unsigned>(fl.owner[o]));
            break;
        case K_PAD: what = "not read: the byte between the last voice's end command and the title"; break;
        case K_TITLE:
            while (end < size && fl.kind[end] == K_TITLE && fl.owner[end] == fl.owner[o] && end - o < 40) ++end;
            what = "title line " + std::to_string(fl.owner[o] + 1) + ": \"" + title_decoded(&f[o], end - o) + "\"";
            break;
        default:
            while (end < size && fl.kind[end] == K_NONE && end - o < 16) ++end;
            what = "not reached";
            break;
        }
        std::string line = "bytes";
        if (fl.kind[o] == K_TITLE) {
            line += " " + quoted(&f[o], end - o);
        } else {
            for (uint32_t k = o; k < end; ++k) line += (k == o ? " " : ", ") + hex2(f[k]);
        }
        if (line.size() < 34) line.resize(34, ' ');
        text += line + "  ; " + off4(o) + "  " + what + "\n";
        for (auto it = fl.notes.lower_bound(o); it != fl.notes.end() && it->first < end; ++it)
            text += "                                    ;       " + it->second + "\n";
        o = end;
    }
    return text;
}

}  // namespace

std::string tool_note_name(uint8_t opcode) {
    const int midi = LOWEST_MIDI + opcode / 2;
    return std::string(SHARP_NAMES[midi % 12]) + std::to_string(midi / 12 - 1) + (opcode & 1 ? "+" : "");
}

int tool_parse_note(const std::string& text) {
    static const int LETTER_SEMIS[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    size_t i = 0;
    if (text.empty()) return -1;
    const char l = static_cast<char>(text[0] | 0x20);
    if (l < 'a' || l > 'g') return -1;
    int semis = LETTER_SEMIS[l - 'a'];
    ++i;
    if (i < text.size() && text[i] == '#') {
        ++semis;
        ++i;
    } else if (i + 1 < text.size() && (text[i] == 'b' || text[i] == 'B') && text[i + 1] >= '0' && text[i + 1] <= '9') {
        --semis;
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
    int octave = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        octave = octave * 10 + (text[i] - '0');
        if (octave > 99) return -2;
    }
    int quarter = 0;
    if (i < text.size() && text[i] == '+') {
        quarter = 1;
        ++i;
    }
    if (i != text.size()) return -1;
    const int op = 2 * (12 * (octave + 1) + semis - LOWEST_MIDI) + quarter;
    return op < 0 || op > SONG_OP_NOTE_LAST ? -2 : op;
}

std::string tool_layout_problem(const std::vector<uint8_t>& file) {
    if (file.size() > TOOL_MAX_FILE) return "the file is larger than 65535 bytes";
    std::string why;
    sections_text(file, &why);
    return why;
}

std::string tool_disassemble(const std::vector<uint8_t>& file, bool listing) {
    std::string why;
    if (!listing) {
        std::string text = sections_text(file, &why);
        if (!text.empty()) return text;
    }
    return listing_text(file, why);
}

void tool_count_commands(const std::vector<uint8_t>& file, uint32_t counts[256]) {
    for (int i = 0; i < 256; ++i) counts[i] = 0;
    const Flow fl = flow(file);
    for (size_t o = 0; o < file.size(); ++o)
        if (fl.kind[o] == K_CMD && static_cast<int64_t>(o) != fl.walk_only_done) ++counts[file[o]];
}
