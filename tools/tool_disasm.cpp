// SPDX-License-Identifier: MIT
// The disassembler.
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
#include "tools/tool_flow.h"

namespace {

using namespace tool_flow;

std::string hex2(unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}
std::string off4(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", static_cast<unsigned>(v));
    return b;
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
    case SONG_OP_TEMPO: return std::string(song_command_name(op)) + " " + std::to_string(operand);
    case SONG_OP_ATTACK:
    case SONG_OP_DECAY:
    case SONG_OP_VOLUME:
    case SONG_OP_SUSTAIN:
    case SONG_OP_RELEASE: return std::string(song_command_name(op)) + " " + hex4(operand);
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
        if (b[1] == 0 && b[2] == 0) return song_command_name(op);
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

constexpr int KIND_SUB = -1;
constexpr int KIND_TITLE = -2;

// A file in the assembler's layout.
struct Layout {
    int voices = 0;
    uint32_t header = 0;                 // voice count and table: 1 + 2 * voices bytes
    uint32_t title = 0, title_end = 0;   // the unread byte and the 160 title bytes: [title, title_end)
    std::map<uint32_t, int> starts;      // section offset -> voice, KIND_SUB or KIND_TITLE
    std::map<uint32_t, std::string> names;  // subroutine offset -> its name in the text
};

// The find step: the sections that tile the file. False with *why set when
// the file does not have the assembler's layout.
bool find_sections(const std::vector<uint8_t>& f, Layout* l, std::string* why) {
    const auto fail = [why](const std::string& reason) {
        *why = reason;
        return false;
    };
    const uint32_t size = static_cast<uint32_t>(f.size());
    const SongTable check = song_check_table(f.data(), size);
    if (check == SongTable::Empty) return fail("the file is empty");
    const int n = f[0];
    if (check == SongTable::NoVoices || check == SongTable::TooManyVoices)
        return fail("the voice count " + std::to_string(n) + " is not 1 to 12");
    if (check != SongTable::Ok) return fail("the voice table is cut short");
    const uint32_t header = 1 + 2 * static_cast<uint32_t>(n);
    std::map<uint32_t, int>& starts = l->starts;
    for (int v = 0; v < n; ++v) {
        const uint32_t s = word(f, 1 + 2 * static_cast<uint32_t>(v));
        if (s < header || s >= size) return fail("voice " + std::to_string(v) + " starts outside the file's body");
        if (!starts.emplace(s, v).second) return fail("two voices start at the same offset");
    }
    const uint32_t p = song_title_end_command(f.data(), size, word(f, 1 + 2 * static_cast<uint32_t>(n - 1)));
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

    // Each section must be one the assembler writes.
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
        if (it->second == KIND_SUB)
            for (; q < at + header - 1; ++q)
                if (q >= end || f[q] != 0) return fail("the return slots of a subroutine are not zero");
        if (q + 3 > end) return fail("a section holds no whole command");
    }
    int subs = 0;
    for (const auto& s : starts)
        if (s.second == KIND_SUB) l->names[s.first] = "sub" + std::to_string(++subs);
    l->voices = n;
    l->header = header;
    l->title = title;
    l->title_end = title_end;
    return true;
}

// The print step: the source text of a file whose layout find_sections found.
std::string print_sections(const std::vector<uint8_t>& f, const Layout& l) {
    const uint32_t size = static_cast<uint32_t>(f.size());
    const auto name_of = [&l](unsigned t) {
        auto it = l.names.find(t);
        return it == l.names.end() ? std::string() : it->second;
    };
    std::string text = "; " + std::to_string(l.voices) + (l.voices == 1 ? " voice, " : " voices, ") +
                       std::to_string(size) + " bytes\n";
    for (int line = 0; line < TITLE_LINES; ++line) {
        const uint8_t* t = &f[l.title + 1 + TITLE_COLUMNS * static_cast<uint32_t>(line)];
        size_t len = TITLE_COLUMNS;
        while (len > 0 && t[len - 1] == ' ') --len;
        text += "title " + quoted(t, len) + "\n";
    }
    for (auto it = l.starts.begin(); it != l.starts.end(); ++it) {
        if (it->second == KIND_TITLE) continue;
        auto next = std::next(it);
        const uint32_t end = next == l.starts.end() ? size : next->first;
        const uint32_t at = it->first;
        uint32_t q = at;
        int64_t own = -1;
        text += "\n";
        if (it->second == KIND_SUB) {
            q += l.header - 1;  // the return slots, zero
            text += "sub " + name_of(at) + "  ; " + off4(at) + "\n";
            own = at;
        } else {
            text += "voice " + std::to_string(it->second) + "  ; " + off4(at) + "\n";
        }
        for (; q + 3 <= end; q += 3) text += "    " + command_text(&f[q], name_of, own) + "\n";
        if (q < end) {
            text += "    bytes";
            for (; q < end; ++q) text += " " + hex2(f[q]);
            text += "\n";
        }
    }
    return text;
}

// Source text of a file in the assembler's layout; empty with *why set when
// the file does not have it, or when its text would not assemble back to it.
std::string sections_text(const std::vector<uint8_t>& f, std::string* why) {
    Layout layout;
    if (!find_sections(f, &layout, why)) return std::string();
    std::string text = print_sections(f, layout);
    std::vector<uint8_t> again;
    std::string errors;
    if (tool_assemble(text, "(disassembly)", &again, &errors) != 0 || again != f) {
        *why = "its sections do not assemble back to the same bytes";
        return std::string();
    }
    return text;
}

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

