// SPDX-License-Identifier: MIT
// vmustool: the VMUS text format in both directions, and a song's facts.
//
// The assembler turns source text into a song file: the voice table, one
// stream per voice section, subroutines with their return slots, and the
// title block four bytes past the last voice's end command, where the title
// walk finds it. The disassembler turns any file of up to 65535 bytes back
// into source that assembles to the same bytes: as sections when the file has
// the assembler's layout, otherwise as a listing of bytes with every offset
// and what the engine makes of it. The song's facts come from a run of the
// plug-in's engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t TOOL_MAX_FILE = 65535;   // bytes: the song image holds no more
constexpr int TOOL_MAX_ERRORS = 20;       // the assembler stops reporting after this many
constexpr int TOOL_TITLE_BYTES = 161;     // the unread byte after the end command, then 4 x 40
constexpr int TOOL_MAX_TEMPO_CHANGES = 64;  // tempo changes kept in SongRunReport

// Assembles source text. name is the file name used in messages. 0 on
// success with *out holding the song; 1 on failure with *errors holding one
// "name:line:column: error: message" line per error found (up to
// TOOL_MAX_ERRORS), and *out left empty.
int tool_assemble(const std::string& source, const std::string& name, std::vector<uint8_t>* out,
                  std::string* errors);

// Source text for a file of up to TOOL_MAX_FILE bytes that assembles back to
// exactly those bytes. Sections when the file has the assembler's layout and
// listing is false; otherwise a listing in raw form with an offset and a
// decoding on every line.
std::string tool_disassemble(const std::vector<uint8_t>& file, bool listing);

// Why a file is listed rather than given as sections; empty when it has the
// assembler's layout.
std::string tool_layout_problem(const std::vector<uint8_t>& file);

// Note name of a NOTE opcode 0..191 under the default mask and no
// transposition: "A4" for 96, "C#5" for 104, a trailing '+' for the quarter
// tone above (odd opcodes).
std::string tool_note_name(uint8_t opcode);

// Opcode of a note name as tool_note_name writes it (also flats, any case);
// -1 when text is no note name, -2 when it names a note outside A0 .. G#8+.
int tool_parse_note(const std::string& text);

// Commands reachable from the voices' start offsets, following CALL into
// subroutines and ending a stream at DONE, STOP or RETURN; each command is
// counted once, by its opcode. An end command that only the title walk
// reads (after a STOP) is not counted.
void tool_count_commands(const std::vector<uint8_t>& file, uint32_t counts[256]);

struct TempoChange {
    uint32_t tick;     // tick in which the new tempo took effect, from 0
    double at_s;       // song time at the start of that tick
    uint16_t tempo;    // units of 1/1017450 s per tick
};

// What one measuring run of a song in the plug-in's engine reports: the
// info command's facts.
struct SongRunReport {
    size_t file_size;                  // bytes
    int voices;                        // 1..12
    std::string title[4];              // as the player decodes them, 40 characters each
    int length_ms;                     // the plug-in's dry-run length: whole seconds * 1000
    bool length_bounded;               // the song did not end within the run bounds
    double song_s;                     // exact song time of the run, seconds
    uint32_t ticks;                    // ticks of the run, the last (ending) one included
    uint64_t fetched;                  // commands fetched during the run
    std::vector<TempoChange> tempos;   // the starting tempo, then each change (at most TOOL_MAX_TEMPO_CHANGES)
    uint32_t tempo_changes;            // changes in all, beyond the ones kept
    uint32_t counts[256];              // tool_count_commands
};

// 0 when the engine takes file as a song; 1 when it refuses it, with *error
// saying why (the players' words: "file is empty", "song has no voices", ...).
int tool_song_check(const std::vector<uint8_t>& file, std::string* error);

// Loads the song into a fresh plug-in engine and runs it to its end. 0 on
// success; 1 when the engine refuses the file, with *error saying why.
int tool_song_facts(const std::vector<uint8_t>& file, SongRunReport* facts, std::string* error);

// The facts as the info command prints them.
std::string tool_format_facts(const SongRunReport& facts, const std::string& name);
