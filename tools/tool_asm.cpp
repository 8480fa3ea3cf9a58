// SPDX-License-Identifier: MIT
// The assembler: source text to a song file in two passes.
//
// Pass 1 reads the lines into sections (one per voice, one per subroutine)
// of items (commands of three bytes, byte strings) and records every label by
// its section and its place there. Sizes never depend on values, so the
// layout follows at once: the voice table, then the sections in source order,
// the title block straight after the last voice's section. Pass 2 evaluates
// every operand, now that each label has its offset, and encodes the items.
// Then the title walk is run on the result, so a file whose title the player
// would not find is never written.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "format/song_format.h"
#include "tools/tool.h"

namespace {

struct Pos {
    int line;
    int col;  // 1-based, in bytes
};

enum class Tok { Ident, Number, String, Punct };

struct Token {
    Tok kind;
    Pos pos;
    // Two tokens touch when one's end_col equals the next one's pos.col. note_operand relies on
    // this to tell a quarter-tone '+' from an addition.
    int end_col;                 // column just past the token
    std::string text;            // identifier text or the punctuation character
    // Lies between 0 and 0xFFFFFFFF, as parse_number refuses anything larger and a minus sign is a
    // token of its own.
    int64_t value;               // Number
    std::vector<uint8_t> bytes;  // String, escapes resolved
};

// Expression tree nodes, kept in one pool per assembly.
struct Expr {
    // Parentheses have no node: they show only in the shape of the tree.
    char op;           // 'n' number, 'i' name, 'u' unary minus, or + - * /
    int64_t value;     // 'n'
    std::string name;  // 'i'
    // Indices into Assembler::exprs, not pointers, because the pool is a vector that may move as
    // it grows. -1 where there is no operand: 'u' uses a alone, numbers and names use neither.
    int a, b;          // operand nodes
    Pos pos;
};

enum class Operands { Note, Word, Trans, Voice, Call, Return, None, Perc, Raw };

// Items keep pointers to these entries, so they have to live in the constant table COMMANDS and
// not in a temporary.
struct CommandDef {
    const char* name;
    uint8_t opcode;  // NOTE: computed from its operand; CMD: from its first operand
    Operands operands;
};

// The assembler's operand syntax of each of the format's commands.
constexpr Operands syntax_of(SongOperands k) {
    // There is no default case, so a compiler that checks enum switches can point out a new kind
    // of operand that has no syntax here.
    switch (k) {
    case SongOperands::Note: return Operands::Note;
    case SongOperands::Word: return Operands::Word;
    case SongOperands::Trans: return Operands::Trans;
    case SongOperands::Voice: return Operands::Voice;
    case SongOperands::Call: return Operands::Call;
    case SongOperands::Return: return Operands::Return;
    case SongOperands::None: return Operands::None;
    case SongOperands::Perc: return Operands::Perc;
    }
    return Operands::Raw;
}

// The format's commands (names and opcodes from its table), then CMD for any three bytes.
struct CommandTable {
    CommandDef defs[SONG_COMMAND_COUNT + 1];
};
constexpr CommandTable command_table() {
    CommandTable t{};
    for (int i = 0; i < SONG_COMMAND_COUNT; ++i)
        t.defs[i] = {SONG_COMMANDS[i].name, SONG_COMMANDS[i].opcode, syntax_of(SONG_COMMANDS[i].operands)};
    // The opcode 0 is a filler: encode overwrites it with CMD's first operand.
    t.defs[SONG_COMMAND_COUNT] = {"CMD", 0, Operands::Raw};
    return t;
}
constexpr CommandTable COMMANDS = command_table();

// Kept in capitals, because is_reserved and line compare them with the capitalised source word.
// Commands and keywords therefore match in any case, while labels and constants are looked up
// exactly as written.
const char* const KEYWORDS[] = {"TITLE", "VOICE", "SUB", "RAW", "BYTES"};

struct BytePart {
    int expr;                    // -1 for a string
    std::vector<uint8_t> bytes;  // the string
};

struct Item {
    bool is_command;
    Pos pos;
    const CommandDef* def;
    int note;                    // NOTE: opcode from a note name, or -1 when exprs[0] gives it
    int perc_mode;               // PERC: 0 noise, 1 tone, -1 two byte operands
    // The indices shift with the form of NOTE: after a note name exprs[0] is the duration,
    // otherwise exprs[0] is the note and exprs[1] the duration. An optional operand that was left
    // out is simply not there, so check the size before reading it.
    std::vector<int> exprs;      // operand expressions
    std::vector<BytePart> parts; // bytes
    // Fixed in pass 1: 3 for a command, and for BYTES one per expression plus the length of each
    // string. Labels are placed by adding these up, so a size must not change later.
    uint32_t size;               // bytes this item takes
    uint32_t offset;             // set by the layout
};

struct Section {
    bool is_sub;
    int voice;           // voice sections
    std::string name;    // subroutines
    Pos pos;
    std::vector<Item> items;
    uint32_t items_size;
    uint32_t base;       // set by the layout
};

// Labels and constants share one name space. Both are recorded in pass 1 and get their value in
// pass 2, which lets a line use a name that is defined further down.
struct Symbol {
    bool is_label;
    int section;     // label: its section, -1 in raw mode
    uint32_t rel;    // label: bytes into the section's items (after the return slots)
    bool is_sub;     // label naming a subroutine: the offset of its return slots
    int expr;        // constant
    Pos pos;
    bool busy;       // constant being evaluated (catches self reference)
    bool known = false;  // constant: value holds its value, evaluated once
    int64_t value = 0;
};

constexpr int EXPR_MAX_DEPTH = 64;    // nested parentheses and minus signs in one expression
constexpr int EVAL_MAX_DEPTH = 1000;  // nodes on the evaluation path, through constants

std::string upper(const std::string& s) {
    std::string r = s;
    // The cast matters: toupper is undefined for negative values, and a plain char may be negative
    // for bytes from 0x80 up.
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// One assembly: pass 1 reads the lines into sections of items and the
// symbols; pass 2 (finish) lays the sections out and encodes the items.
struct Assembler {
    std::string name;                         // the source's name in messages
    std::string errors;                       // the messages so far, one line each
    int error_count = 0;                      // errors found, also those beyond TOOL_MAX_ERRORS
    std::vector<Expr> exprs;                  // every expression's nodes; Item operands index them
    std::vector<Section> sections;            // voices and subs in source order
    std::map<std::string, Symbol> symbols;    // labels, constants and sub names, by name
    std::vector<std::vector<uint8_t>> titles; // title lines' bytes, at most TITLE_LINES
    Pos title_pos{1, 1};                      // the first title statement
    bool raw = false;                         // a raw file: bytes only, no sections
    bool any_statement = false;               // a statement has been read: raw must be the first
    std::vector<Item> raw_items;              // a raw file's items
    int current = -1;                         // section receiving items
    int voice_count = 0;
    int depth = 0;                            // recursion depth of the expression parser or evaluator
};

// The steps, each taking the assembler's record first where it needs it.
void error(Assembler& as, Pos p, const std::string& msg);
int lex(Assembler& as, const std::string& line, int lineno, std::vector<Token>* out);
bool parse_number(const std::string& text, int64_t* v);
int node(Assembler& as, Expr e);
bool is_punct(const std::vector<Token>& t, size_t i, char c);
int parse_expr(Assembler& as, const std::vector<Token>& t, size_t* i);
int parse_term(Assembler& as, const std::vector<Token>& t, size_t* i);
int parse_unary(Assembler& as, const std::vector<Token>& t, size_t* i);
int parse_unary_nested(Assembler& as, const std::vector<Token>& t, size_t* i);
int eval(Assembler& as, int n, int64_t* v);
int eval_nested(Assembler& as, int n, int64_t* v);
uint32_t label_value(const Assembler& as, const Symbol& s);
int eval_range(Assembler& as, int n, int64_t lo, int64_t hi, const char* what, int64_t* v);
bool is_reserved(const std::string& s);
const CommandDef* find_command(const std::string& s);
std::string token_text(const Token& t);
int define(Assembler& as, const Token& t, Symbol s);
std::vector<Item>* items(Assembler& as);
uint32_t items_size(Assembler& as);
void line(Assembler& as, const std::string& text, int lineno);
void label_statement(Assembler& as, const Token& label);
void constant_statement(Assembler& as, const std::vector<Token>& t, size_t i);
void raw_statement(Assembler& as, const std::vector<Token>& t, size_t i, bool first);
void title_statement(Assembler& as, const std::vector<Token>& t, size_t i, int lineno);
void sub_statement(Assembler& as, const std::vector<Token>& t, size_t i, int lineno);
void bytes_statement(Assembler& as, const std::vector<Token>& t, size_t i, int lineno, std::vector<Item>* dest);
bool note_operand(Assembler& as, const std::vector<Token>& t, size_t* j, Item* it);
void command_statement(Assembler& as, const std::vector<Token>& t, size_t i, std::vector<Item>* dest);
const char* operand_help(const CommandDef& d);
bool operand(Assembler& as, const std::vector<Token>& t, size_t* j, Item* it);
void expect_end(Assembler& as, const std::vector<Token>& t, size_t j);
void open_voice(Assembler& as, const std::vector<Token>& t, size_t i, int lineno);
int encode(Assembler& as, Item& it, int sec, uint8_t out[3]);
void emit_items(Assembler& as, std::vector<Item>& list, int sec, std::vector<uint8_t>* out);
void place(std::vector<Item>& list, uint32_t at);
int finish_raw(Assembler& as, std::vector<uint8_t>* out);
int check_voices(Assembler& as);
uint32_t lay_out(Assembler& as, int last_section, uint32_t* title_at);
void write_song(Assembler& as, uint32_t size, uint32_t title_at, std::vector<uint8_t>* out);
int finish(Assembler& as, std::vector<uint8_t>* out);
int check_title_walk(Assembler& as, const std::vector<uint8_t>& out, const Section& sec, uint32_t title_at);

void error(Assembler& as, Pos p, const std::string& msg) {
    if (as.error_count++ >= TOOL_MAX_ERRORS) return;
    as.errors += as.name + ":" + std::to_string(p.line) + ":" + std::to_string(p.col) + ": error: " + msg + "\n";
}

// --- lexing ----------------------------------------------------------------

// Splits one line into tokens, stopping at a ';' outside strings. 0 on success.
int lex(Assembler& as, const std::string& line, int lineno, std::vector<Token>* out) {
    size_t i = 0;
    while (i < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const Pos pos{lineno, static_cast<int>(i) + 1};
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == ';') {
            break;
        } else if (std::isalpha(c) || c == '_') {
            size_t j = i;
            while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_' ||
                                       line[j] == '#'))
                ++j;
            out->push_back(Token{Tok::Ident, pos, static_cast<int>(j) + 1, line.substr(i, j - i), 0, {}});
            i = j;
        } else if (std::isdigit(c)) {
            size_t j = i;
            while (j < line.size() && std::isalnum(static_cast<unsigned char>(line[j]))) ++j;
            const std::string text = line.substr(i, j - i);
            int64_t v = 0;
            if (!parse_number(text, &v)) {
                error(as, pos, "'" + text + "' is not a number (decimal, 0x hexadecimal or 0b binary)");
                return 1;
            }
            out->push_back(Token{Tok::Number, pos, static_cast<int>(j) + 1, text, v, {}});
            i = j;
        } else if (c == '"') {
            Token t{Tok::String, pos, 0, "", 0, {}};
            size_t j = i + 1;
            for (;;) {
                if (j >= line.size()) {
                    error(as, pos, "string has no closing '\"'");
                    return 1;
                }
                const char d = line[j];
                if (d == '"') {
                    ++j;
                    break;
                }
                if (d != '\\') {
                    t.bytes.push_back(static_cast<uint8_t>(d));
                    ++j;
                    continue;
                }
                const Pos esc{lineno, static_cast<int>(j) + 1};
                const char e = j + 1 < line.size() ? line[j + 1] : '\0';
                if (e == '\\' || e == '"') {
                    t.bytes.push_back(static_cast<uint8_t>(e));
                    j += 2;
                } else if (e == 'x' && j + 3 < line.size() && std::isxdigit(static_cast<unsigned char>(line[j + 2])) &&
                           std::isxdigit(static_cast<unsigned char>(line[j + 3]))) {
                    t.bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(j + 2, 2), nullptr, 16)));
                    j += 4;
                } else {
                    error(as, esc, "unknown escape in string: use \\\\, \\\" or \\xHH with two hexadecimal digits");
                    return 1;
                }
            }
            t.end_col = static_cast<int>(j) + 1;
            out->push_back(t);
            i = j;
        } else if (std::string(":=,+-*/()").find(static_cast<char>(c)) != std::string::npos) {
            out->push_back(Token{Tok::Punct, pos, pos.col + 1, std::string(1, static_cast<char>(c)), 0, {}});
            ++i;
        } else {
            char buf[64];
            if (c >= 32 && c < 127)
                std::snprintf(buf, sizeof buf, "unexpected character '%c'", c);
            else
                std::snprintf(buf, sizeof buf, "unexpected byte 0x%02X (only ASCII outside strings)", c);
            error(as, pos, buf);
            return 1;
        }
    }
    return 0;
}

bool parse_number(const std::string& text, int64_t* v) {
    int base = 10;
    size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        i = 2;
    }
    int64_t r = 0;
    for (; i < text.size(); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
        if (d >= base) return false;
        r = r * base + d;
        if (r > 0xFFFFFFFFll) return false;
    }
    *v = r;
    return true;
}

// --- expressions -------------------------------------------------------------

int node(Assembler& as, Expr e) {
    as.exprs.push_back(e);
    return static_cast<int>(as.exprs.size()) - 1;
}

bool is_punct(const std::vector<Token>& t, size_t i, char c) {
    return i < t.size() && t[i].kind == Tok::Punct && t[i].text[0] == c;
}

// Parses an expression at t[*i]; -1 after reporting an error.
int parse_expr(Assembler& as, const std::vector<Token>& t, size_t* i) {
    int left = parse_term(as, t, i);
    while (left >= 0 && (is_punct(t, *i, '+') || is_punct(t, *i, '-'))) {
        const Token& op = t[(*i)++];
        const int right = parse_term(as, t, i);
        if (right < 0) return -1;
        left = node(as, Expr{op.text[0], 0, "", left, right, op.pos});
    }
    return left;
}
int parse_term(Assembler& as, const std::vector<Token>& t, size_t* i) {
    int left = parse_unary(as, t, i);
    while (left >= 0 && (is_punct(t, *i, '*') || is_punct(t, *i, '/'))) {
        const Token& op = t[(*i)++];
        const int right = parse_unary(as, t, i);
        if (right < 0) return -1;
        left = node(as, Expr{op.text[0], 0, "", left, right, op.pos});
    }
    return left;
}
int parse_unary(Assembler& as, const std::vector<Token>& t, size_t* i) {
    // Parentheses and minus signs nest by recursion: bound it.
    if (++as.depth > EXPR_MAX_DEPTH) {
        --as.depth;
        error(as, *i < t.size() ? t[*i].pos : t.back().pos, "expression nested too deeply");
        return -1;
    }
    const int r = parse_unary_nested(as, t, i);
    --as.depth;
    return r;
}
int parse_unary_nested(Assembler& as, const std::vector<Token>& t, size_t* i) {
    if (is_punct(t, *i, '-')) {
        const Pos p = t[(*i)++].pos;
        const int a = parse_unary(as, t, i);
        return a < 0 ? -1 : node(as, Expr{'u', 0, "", a, -1, p});
    }
    if (*i >= t.size()) {
        error(as, t.empty() ? Pos{0, 1} : Pos{t.back().pos.line, t.back().end_col}, "a value is missing here");
        return -1;
    }
    const Token& k = t[*i];
    if (k.kind == Tok::Number) {
        ++*i;
        return node(as, Expr{'n', k.value, "", -1, -1, k.pos});
    }
    if (k.kind == Tok::Ident) {
        ++*i;
        return node(as, Expr{'i', 0, k.text, -1, -1, k.pos});
    }
    if (is_punct(t, *i, '(')) {
        ++*i;
        const int e = parse_expr(as, t, i);
        if (e < 0) return -1;
        if (!is_punct(t, *i, ')')) {
            error(as, *i < t.size() ? t[*i].pos : Pos{k.pos.line, t.back().end_col}, "')' expected");
            return -1;
        }
        ++*i;
        return e;
    }
    error(as, k.pos, k.kind == Tok::String ? "a string is not a value here" : "'" + k.text + "' is not a value");
    return -1;
}

// Value of an expression once the layout is done. 0 on success. Constants
// defined through other constants recurse: the depth is bounded.
int eval(Assembler& as, int n, int64_t* v) {
    if (++as.depth > EVAL_MAX_DEPTH) {
        --as.depth;
        error(as, as.exprs[n].pos, "constants nested too deeply");
        return 1;
    }
    const int r = eval_nested(as, n, v);
    --as.depth;
    return r;
}
int eval_nested(Assembler& as, int n, int64_t* v) {
    const Expr& e = as.exprs[n];
    int64_t a = 0, b = 0;
    switch (e.op) {
    case 'n': *v = e.value; return 0;
    case 'u':
        if (eval(as, e.a, &a)) return 1;
        *v = -a;
        return 0;
    case 'i': {
        auto it = as.symbols.find(e.name);
        if (it == as.symbols.end()) {
            error(as, e.pos, tool_parse_note(e.name) >= 0 ? "a note name is a value only as NOTE's first operand"
                                                          : "'" + e.name + "' is not defined");
            return 1;
        }
        Symbol& s = it->second;
        if (s.is_label) {
            *v = label_value(as, s);
            return 0;
        }
        if (s.known) {
            *v = s.value;
            return 0;
        }
        if (s.busy) {
            error(as, e.pos, "'" + e.name + "' is defined in terms of itself");
            return 1;
        }
        // Each constant is evaluated once: a chain in which every constant
        // uses the one before twice would otherwise take 2^length steps.
        // A failure is not kept, so each use reports it as before; it
        // stops at the first failing operand, which keeps it linear.
        s.busy = true;
        const int r = eval(as, s.expr, v);
        s.busy = false;
        if (r == 0) {
            s.known = true;
            s.value = *v;
        }
        return r;
    }
    default: break;
    }
    if (eval(as, e.a, &a) || eval(as, e.b, &b)) return 1;
    switch (e.op) {
    case '+': *v = a + b; break;
    case '-': *v = a - b; break;
    case '*':
        // Operands are within +-(2^32 - 1), so their product may not fit int64_t.
        if (__builtin_mul_overflow(a, b, v)) *v = INT64_MAX;
        break;
    default:
        if (b == 0) {
            error(as, e.pos, "division by zero");
            return 1;
        }
        *v = a / b;
        break;
    }
    if (*v > 0xFFFFFFFFll || *v < -0xFFFFFFFFll) {
        error(as, e.pos, "value out of range");
        return 1;
    }
    return 0;
}

uint32_t label_value(const Assembler& as, const Symbol& s) {
    if (s.section < 0) return s.rel;
    const Section& sec = as.sections[static_cast<size_t>(s.section)];
    if (s.is_sub) return sec.base;
    return sec.base + (sec.is_sub ? 2u * static_cast<uint32_t>(as.voice_count) : 0u) + s.rel;
}

// Evaluates into lo..hi; 0 on success.
int eval_range(Assembler& as, int n, int64_t lo, int64_t hi, const char* what, int64_t* v) {
    if (eval(as, n, v)) return 1;
    if (*v < lo || *v > hi) {
        error(as, as.exprs[n].pos, std::string(what) + " " + std::to_string(*v) + " is out of range (" +
                                       std::to_string(lo) + " to " + std::to_string(hi) + ")");
        return 1;
    }
    return 0;
}

// --- pass 1 ------------------------------------------------------------------

bool is_reserved(const std::string& s) {
    const std::string u = upper(s);
    for (const CommandDef& d : COMMANDS.defs)
        if (u == d.name) return true;
    for (const char* k : KEYWORDS)
        if (u == k) return true;
    return false;
}

const CommandDef* find_command(const std::string& s) {
    const std::string u = upper(s);
    for (const CommandDef& d : COMMANDS.defs)
        if (u == d.name) return &d;
    return nullptr;
}

int define(Assembler& as, const Token& t, Symbol s) {
    if (is_reserved(t.text)) {
        error(as, t.pos, "'" + t.text + "' is a command or keyword and cannot be a name");
        return 1;
    }
    if (tool_parse_note(t.text) != -1) {
        error(as, t.pos, "'" + t.text + "' is a note name and cannot be a name");
        return 1;
    }
    auto it = as.symbols.find(t.text);
    if (it != as.symbols.end()) {
        error(as, t.pos, "'" + t.text + "' is already defined on line " + std::to_string(it->second.pos.line));
        return 1;
    }
    s.pos = t.pos;
    as.symbols[t.text] = s;
    return 0;
}

std::vector<Item>* items(Assembler& as) {
    if (as.raw) return &as.raw_items;
    return as.current >= 0 ? &as.sections[static_cast<size_t>(as.current)].items : nullptr;
}

uint32_t items_size(Assembler& as) {
    uint32_t n = 0;
    if (std::vector<Item>* it = items(as))
        for (const Item& i : *it) n += i.size;
    return n;
}

// One line of source: an optional label, then one statement, which its
// handler below checks and records.
void line(Assembler& as, const std::string& text, int lineno) {
    std::vector<Token> t;
    if (lex(as, text, lineno, &t) != 0 || t.empty()) return;
    size_t i = 0;
    // name: at the start of a line is a label.
    if (t.size() >= 2 && t[0].kind == Tok::Ident && is_punct(t, 1, ':')) {
        label_statement(as, t[0]);
        i = 2;
        if (i == t.size()) return;
    }
    const Token& head = t[i];
    if (head.kind != Tok::Ident) {
        error(as, head.pos, "a command, a keyword or a name is expected here");
        return;
    }
    // name = expression defines a constant.
    if (is_punct(t, i + 1, '=')) return constant_statement(as, t, i);
    const std::string kw = upper(head.text);
    const bool first = !as.any_statement;
    as.any_statement = true;
    if (kw == "RAW") return raw_statement(as, t, i, first);
    if (kw == "TITLE") return title_statement(as, t, i, lineno);
    // "voice N" alone on its line opens a voice section; VOICE with two
    // operands inside a section is the command.
    if (kw == "VOICE" && t.size() == i + 2) return open_voice(as, t, i, lineno);
    if (kw == "SUB") return sub_statement(as, t, i, lineno);
    std::vector<Item>* dest = items(as);
    if (!dest) return error(as, head.pos, "'" + head.text + "' must be inside a voice or sub section");
    if (kw == "BYTES") return bytes_statement(as, t, i, lineno, dest);
    command_statement(as, t, i, dest);
}

void label_statement(Assembler& as, const Token& label) {
    if (!as.raw && as.current < 0) return error(as, label.pos, "a label must be inside a voice or sub section");
    Symbol s{true, as.raw ? -1 : as.current, items_size(as), false, -1, label.pos, false};
    define(as, label, s);
}

void constant_statement(Assembler& as, const std::vector<Token>& t, size_t i) {
    size_t j = i + 2;
    const int e = parse_expr(as, t, &j);
    if (e < 0) return;
    if (j < t.size()) return error(as, t[j].pos, "unexpected '" + token_text(t[j]) + "' after the value");
    define(as, t[i], Symbol{false, -1, 0, false, e, t[i].pos, false});
}

void raw_statement(Assembler& as, const std::vector<Token>& t, size_t i, bool first) {
    if (!first || i != 0) return error(as, t[i].pos, "raw must be the first statement of the file");
    as.raw = true;
    expect_end(as, t, i + 1);
}

void title_statement(Assembler& as, const std::vector<Token>& t, size_t i, int lineno) {
    const Token& head = t[i];
    if (as.raw) return error(as, head.pos, "a raw file has no title lines: give the bytes instead");
    if (i + 1 >= t.size() || t[i + 1].kind != Tok::String)
        return error(as, i + 1 < t.size() ? t[i + 1].pos : Pos{lineno, head.end_col},
                         "title needs a string in double quotes");
    if (as.titles.size() == TITLE_LINES) return error(as, head.pos, "a song has at most four title lines");
    if (t[i + 1].bytes.size() > TITLE_COLUMNS)
        return error(as, t[i + 1].pos, "a title line holds at most 40 bytes, this one has " +
                                           std::to_string(t[i + 1].bytes.size()));
    if (as.titles.empty()) as.title_pos = head.pos;
    as.titles.push_back(t[i + 1].bytes);
    expect_end(as, t, i + 2);
}

void sub_statement(Assembler& as, const std::vector<Token>& t, size_t i, int lineno) {
    const Token& head = t[i];
    if (as.raw) return error(as, head.pos, "a raw file has no sections");
    if (i + 1 >= t.size() || t[i + 1].kind != Tok::Ident)
        return error(as, i + 1 < t.size() ? t[i + 1].pos : Pos{lineno, head.end_col}, "sub needs a name");
    Section s{true, -1, t[i + 1].text, head.pos, {}, 0, 0};
    as.sections.push_back(s);
    as.current = static_cast<int>(as.sections.size()) - 1;
    define(as, t[i + 1], Symbol{true, as.current, 0, true, -1, t[i + 1].pos, false});
    expect_end(as, t, i + 2);
}

void bytes_statement(Assembler& as, const std::vector<Token>& t, size_t i, int lineno, std::vector<Item>* dest) {
    const Token& head = t[i];
    Item it{false, head.pos, nullptr, -1, -1, {}, {}, 0, 0};
    size_t j = i + 1;
    if (j >= t.size()) return error(as, Pos{lineno, head.end_col}, "bytes needs at least one value or string");
    while (j < t.size()) {
        if (t[j].kind == Tok::String) {
            it.parts.push_back(BytePart{-1, t[j].bytes});
            it.size += static_cast<uint32_t>(t[j].bytes.size());
            ++j;
        } else {
            const int e = parse_expr(as, t, &j);
            if (e < 0) return;
            it.parts.push_back(BytePart{e, {}});
            it.size += 1;
        }
        if (is_punct(t, j, ',')) ++j;
    }
    dest->push_back(it);
}

// A NOTE's note: a name (with '+' right after it for the quarter tone
// above) or an expression; then the ',' if one follows. False after an error.
bool note_operand(Assembler& as, const std::vector<Token>& t, size_t* j, Item* it) {
    if (!(*j < t.size() && t[*j].kind == Tok::Ident && tool_parse_note(t[*j].text) != -1))
        return operand(as, t, j, it);
    const int n = tool_parse_note(t[*j].text);
    if (n < 0) {
        error(as, t[*j].pos, "note " + t[*j].text + " is out of range (A0 to G#8)");
        return false;
    }
    it->note = n;
    ++*j;
    if (is_punct(t, *j, '+') && t[*j].pos.col == t[*j - 1].end_col &&
        (*j + 1 >= t.size() || t[*j + 1].pos.col > t[*j].end_col || is_punct(t, *j + 1, ','))) {
        if (it->note + 1 > SONG_OP_NOTE_LAST) {
            error(as, t[*j].pos, "the quarter tone above G#8 is no note");
            return false;
        }
        it->note += 1;
        ++*j;
    }
    if (is_punct(t, *j, ',')) ++*j;
    return true;
}

void command_statement(Assembler& as, const std::vector<Token>& t, size_t i, std::vector<Item>* dest) {
    const Token& head = t[i];
    const CommandDef* def = find_command(head.text);
    if (!def) return error(as, head.pos, "unknown command '" + head.text + "'");
    if (as.raw) return error(as, head.pos, "a raw file holds only bytes: write the command as bytes");
    Item it{true, head.pos, def, -1, -1, {}, {}, 3, 0};
    size_t j = i + 1;
    switch (def->operands) {
    case Operands::Note:
        if (!note_operand(as, t, &j, &it) || !operand(as, t, &j, &it)) return;
        break;
    case Operands::Word:
    case Operands::Call:
        if (!operand(as, t, &j, &it)) return;
        break;
    case Operands::Trans:
        if (!operand(as, t, &j, &it)) return;
        if (j < t.size() && !operand(as, t, &j, &it)) return;
        break;
    case Operands::Voice:
        if (!operand(as, t, &j, &it) || !operand(as, t, &j, &it)) return;
        break;
    case Operands::Return:
        if (j < t.size()) {
            if (!operand(as, t, &j, &it)) return;
        } else if (!as.sections[static_cast<size_t>(as.current)].is_sub) {
            return error(as, head.pos, "RETURN outside a subroutine needs the subroutine's name");
        }
        break;
    case Operands::None: break;
    case Operands::Perc:
        if (j < t.size() && t[j].kind == Tok::Ident && (upper(t[j].text) == "NOISE" || upper(t[j].text) == "TONE")) {
            it.perc_mode = upper(t[j].text) == "NOISE" ? 0 : 1;
            ++j;
        } else if (!operand(as, t, &j, &it) || !operand(as, t, &j, &it)) {
            return;
        }
        break;
    case Operands::Raw:
        if (!operand(as, t, &j, &it) || !operand(as, t, &j, &it) || !operand(as, t, &j, &it)) return;
        break;
    }
    if (j < t.size())
        return error(as, t[j].pos, "unexpected '" + token_text(t[j]) + "': " + def->name + " " + operand_help(*def));
    dest->push_back(it);
}

std::string token_text(const Token& t) { return t.kind == Tok::String ? "\"...\"" : t.text; }

const char* operand_help(const CommandDef& d) {
    switch (d.operands) {
    case Operands::Note: return "takes a note and a duration";
    case Operands::Word: return "takes one value (0 to 65535)";
    case Operands::Trans: return "takes a transposition and, optionally, a note mask";
    case Operands::Voice: return "takes a chip (0 to 3) and a channel (0 to 3)";
    case Operands::Call: return "takes a subroutine";
    case Operands::Return: return "takes at most a subroutine";
    case Operands::None: return "takes no operands";
    case Operands::Perc: return "takes noise, tone, or two byte values";
    case Operands::Raw: return "takes an opcode and two byte values";
    }
    return "";
}

// Parses one operand (and a comma after it) into it.exprs. false after an error.
bool operand(Assembler& as, const std::vector<Token>& t, size_t* j, Item* it) {
    if (*j >= t.size()) {
        error(as, Pos{it->pos.line, t.back().end_col}, std::string(it->def->name) + " " + operand_help(*it->def));
        return false;
    }
    const int e = parse_expr(as, t, j);
    if (e < 0) return false;
    it->exprs.push_back(e);
    if (is_punct(t, *j, ',')) ++*j;
    return true;
}

void expect_end(Assembler& as, const std::vector<Token>& t, size_t j) {
    if (j < t.size()) error(as, t[j].pos, "unexpected '" + token_text(t[j]) + "' at the end of the line");
}

void open_voice(Assembler& as, const std::vector<Token>& t, size_t i, int lineno) {
    (void)lineno;
    if (as.raw) return error(as, t[i].pos, "a raw file has no sections");
    const Token& n = t[i + 1];
    if (n.kind != Tok::Number || n.value >= SONG_MAX_VOICES)
        return error(as, n.pos, "a voice section needs a voice number 0 to 11");
    for (const Section& s : as.sections)
        if (!s.is_sub && s.voice == n.value)
            return error(as, n.pos, "voice " + std::to_string(n.value) + " already has a section, on line " +
                                        std::to_string(s.pos.line));
    as.sections.push_back(Section{false, static_cast<int>(n.value), "", t[i].pos, {}, 0, 0});
    as.current = static_cast<int>(as.sections.size()) - 1;
}

// --- layout and pass 2 ---------------------------------------------------------

int encode(Assembler& as, Item& it, int sec, uint8_t out[3]) {
    int64_t v[3] = {0, 0, 0};
    const CommandDef& d = *it.def;
    out[0] = d.opcode;
    out[1] = out[2] = 0;
    switch (d.operands) {
    case Operands::Note:
        if (it.note >= 0) {
            out[0] = static_cast<uint8_t>(it.note);
            if (eval_range(as, it.exprs[0], 0, 65535, "duration", &v[0])) return 1;
        } else {
            if (eval_range(as, it.exprs[0], 0, SONG_OP_NOTE_LAST, "note", &v[1])) return 1;
            if (eval_range(as, it.exprs[1], 0, 65535, "duration", &v[0])) return 1;
            out[0] = static_cast<uint8_t>(v[1]);
        }
        break;
    case Operands::Word:
    case Operands::Call:
        if (eval_range(as, it.exprs[0], 0, 65535, "value", &v[0])) return 1;
        break;
    case Operands::Return:
        if (it.exprs.empty())
            v[0] = as.sections[static_cast<size_t>(sec)].base;
        else if (eval_range(as, it.exprs[0], 0, 65535, "value", &v[0]))
            return 1;
        break;
    case Operands::Trans:
        if (eval_range(as, it.exprs[0], -128, 255, "transposition", &v[1])) return 1;
        v[2] = 0xFE;
        if (it.exprs.size() > 1 && eval_range(as, it.exprs[1], -128, 255, "note mask", &v[2])) return 1;
        out[1] = static_cast<uint8_t>(v[1]);
        out[2] = static_cast<uint8_t>(v[2]);
        return 0;
    case Operands::Voice:
        if (eval_range(as, it.exprs[0], 0, 3, "chip", &v[1]) || eval_range(as, it.exprs[1], 0, 3, "channel", &v[2]))
            return 1;
        out[2] = static_cast<uint8_t>(v[1] << 2 | v[2]);
        return 0;
    case Operands::None: return 0;
    case Operands::Perc:
        if (it.perc_mode >= 0) {
            out[2] = it.perc_mode == 0 ? 0x60 : 0x00;
            return 0;
        }
        if (eval_range(as, it.exprs[0], -128, 255, "byte", &v[1]) ||
            eval_range(as, it.exprs[1], -128, 255, "byte", &v[2]))
            return 1;
        out[1] = static_cast<uint8_t>(v[1]);
        out[2] = static_cast<uint8_t>(v[2]);
        return 0;
    case Operands::Raw:
        if (eval_range(as, it.exprs[0], 0, 255, "opcode", &v[0]) ||
            eval_range(as, it.exprs[1], -128, 255, "byte", &v[1]) ||
            eval_range(as, it.exprs[2], -128, 255, "byte", &v[2]))
            return 1;
        out[0] = static_cast<uint8_t>(v[0]);
        out[1] = static_cast<uint8_t>(v[1]);
        out[2] = static_cast<uint8_t>(v[2]);
        return 0;
    }
    out[1] = static_cast<uint8_t>(v[0] & 0xFF);
    out[2] = static_cast<uint8_t>(v[0] >> 8);
    return 0;
}

void emit_items(Assembler& as, std::vector<Item>& list, int sec, std::vector<uint8_t>* out) {
    for (Item& it : list) {
        if (it.is_command) {
            uint8_t b[3];
            if (encode(as, it, sec, b) == 0)
                for (int k = 0; k < 3; ++k) (*out)[it.offset + k] = b[k];
            continue;
        }
        uint32_t o = it.offset;
        for (const BytePart& p : it.parts) {
            if (p.expr < 0) {
                for (uint8_t c : p.bytes) (*out)[o++] = c;
                continue;
            }
            int64_t v = 0;
            if (eval_range(as, p.expr, -128, 255, "byte", &v) == 0) (*out)[o] = static_cast<uint8_t>(v);
            ++o;
        }
    }
}

void place(std::vector<Item>& list, uint32_t at) {
    for (Item& it : list) {
        it.offset = at;
        at += it.size;
    }
}

// A raw file: its items in a row from offset 0.
int finish_raw(Assembler& as, std::vector<uint8_t>* out) {
    place(as.raw_items, 0);
    uint32_t size = 0;
    for (const Item& it : as.raw_items) size += it.size;
    if (size > TOOL_MAX_FILE)
        error(as, Pos{1, 1}, "the file would be " + std::to_string(size) + " bytes, more than 65535");
    if (as.error_count) return 1;
    out->assign(size, 0);
    emit_items(as, as.raw_items, -1, out);
    return as.error_count ? 1 : 0;
}

// Sets the voice count from the voice sections and checks that every
// section has commands and every voice below the highest one a section.
// Returns the last voice's section, or -1 after an error.
int check_voices(Assembler& as) {
    int last_section = -1;
    for (size_t s = 0; s < as.sections.size(); ++s) {
        if (!as.sections[s].is_sub) as.voice_count = std::max(as.voice_count, as.sections[s].voice + 1);
        if (as.sections[s].items.empty())
            error(as, as.sections[s].pos,
                  as.sections[s].is_sub ? "subroutine '" + as.sections[s].name + "' has no commands"
                                        : "voice " + std::to_string(as.sections[s].voice) + " has no commands");
    }
    if (as.voice_count == 0) {
        error(as, Pos{1, 1}, "a song needs at least one voice section (voice 0)");
        return -1;
    }
    for (int v = 0; v < as.voice_count; ++v) {
        bool found = false;
        for (size_t s = 0; s < as.sections.size(); ++s)
            if (!as.sections[s].is_sub && as.sections[s].voice == v) {
                found = true;
                if (v == as.voice_count - 1) last_section = static_cast<int>(s);
            }
        if (!found)
            error(as, Pos{1, 1}, "voice " + std::to_string(v) + " has no section, but voice " +
                                     std::to_string(as.voice_count - 1) + " has");
    }
    return as.error_count ? -1 : last_section;
}

// Layout: voice table, sections in source order (a sub's return slots
// first), the title block after the last voice's section. Returns the
// song's size, with *title_at the title block's offset.
uint32_t lay_out(Assembler& as, int last_section, uint32_t* title_at) {
    uint32_t at = 1 + 2 * static_cast<uint32_t>(as.voice_count);
    *title_at = 0;
    for (size_t s = 0; s < as.sections.size(); ++s) {
        Section& sec = as.sections[s];
        sec.base = at;
        const uint32_t first = at + (sec.is_sub ? 2 * static_cast<uint32_t>(as.voice_count) : 0);
        place(sec.items, first);
        at = first;
        for (const Item& it : sec.items) at += it.size;
        if (static_cast<int>(s) == last_section) {
            *title_at = at;
            at += TOOL_TITLE_BYTES;
        }
    }
    return at;
}

// The song's bytes: the voice table, every section's items, the title block.
void write_song(Assembler& as, uint32_t size, uint32_t title_at, std::vector<uint8_t>* out) {
    out->assign(size, 0);
    (*out)[0] = static_cast<uint8_t>(as.voice_count);
    for (const Section& sec : as.sections) {
        if (sec.is_sub) continue;
        (*out)[1 + 2 * sec.voice] = static_cast<uint8_t>(sec.base & 0xFF);
        (*out)[2 + 2 * sec.voice] = static_cast<uint8_t>(sec.base >> 8);
    }
    for (size_t s = 0; s < as.sections.size(); ++s) emit_items(as, as.sections[s].items, static_cast<int>(s), out);
    // Title block: one unread byte, then four lines padded with spaces.
    for (int line = 0; line < TITLE_LINES; ++line)
        for (int c = 0; c < TITLE_COLUMNS; ++c) {
            const std::vector<uint8_t>* l = static_cast<size_t>(line) < as.titles.size() ? &as.titles[line] : nullptr;
            (*out)[title_at + 1 + line * TITLE_COLUMNS + c] =
                l && static_cast<size_t>(c) < l->size() ? (*l)[c] : ' ';
        }
}

// Pass 2: the file from what pass 1 read. 0 on success.
int finish(Assembler& as, std::vector<uint8_t>* out) {
    if (as.raw) return finish_raw(as, out);
    const int last_section = check_voices(as);
    if (last_section < 0) return 1;
    uint32_t title_at = 0;
    const uint32_t size = lay_out(as, last_section, &title_at);
    if (size > TOOL_MAX_FILE) {
        error(as, Pos{1, 1}, "the song would be " + std::to_string(size) + " bytes, more than 65535");
        return 1;
    }
    write_song(as, size, title_at, out);
    if (as.error_count) return 1;
    return check_title_walk(as, *out, as.sections[static_cast<size_t>(last_section)], title_at);
}

// The player finds the title by stepping through the last voice's stream
// three bytes at a time to the first byte 255; it must be the section's
// closing end command.
int check_title_walk(Assembler& as, const std::vector<uint8_t>& out, const Section& sec, uint32_t title_at) {
    const Item& last = sec.items.back();
    const std::string which = "voice " + std::to_string(sec.voice) + " is the last voice: ";
    if (!last.is_command || out[last.offset] != SONG_OP_DONE) {
        error(as, last.pos, which + "its stream must end with DONE, which the title follows");
        return 1;
    }
    const uint32_t p = song_title_end_command(out.data(), title_at, sec.base);
    if (p == last.offset) return 0;
    if (p >= title_at) {
        error(as, last.pos, which + "the title walk steps over its closing DONE: keep the last voice's stream in "
                                    "whole commands");
        return 1;
    }
    Pos where = last.pos;
    for (const Item& it : sec.items)
        if (p >= it.offset && p < it.offset + it.size) where = it.pos;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "the title walk meets byte 255 at offset 0x%04X, before the closing DONE: keep the last "
                  "voice's stream in whole commands with no earlier end command",
                  static_cast<unsigned>(p));
    error(as, where, which + buf);
    return 1;
}

}  // namespace

int tool_assemble(const std::string& source, const std::string& name, std::vector<uint8_t>* out,
                  std::string* errors) {
    Assembler a;
    a.name = name;
    out->clear();
    size_t start = 0;
    int lineno = 1;
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        line(a, source.substr(start, end - start), lineno);
        start = end + 1;
        ++lineno;
    }
    std::vector<uint8_t> bytes;
    const int r = a.error_count ? 1 : finish(a, &bytes);
    if (r != 0 || a.error_count) {
        if (a.error_count > TOOL_MAX_ERRORS)
            a.errors += name + ": " + std::to_string(a.error_count - TOOL_MAX_ERRORS) + " more errors not shown\n";
        *errors = a.errors;
        return 1;
    }
    *out = bytes;
    errors->clear();
    return 0;
}
