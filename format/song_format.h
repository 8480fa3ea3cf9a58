// SPDX-License-Identifier: MIT
// The VMUS song format, without an engine: the image, the opcodes and their
// operands, the title block and the glyphs its bytes show as. The engine, the
// library, the song tool and the fuzz seed writer all read it from here.
//
// A song file is an image of at most 65535 bytes: a voice count N (1..12),
// N little-endian 16-bit start offsets, then commands of three bytes each (an
// opcode and two operand bytes) that the voices step through. The title is
// 160 bytes (four lines of 40) four bytes past the end command of the last
// voice's top-level stream.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t SONG_IMAGE_SIZE = 65535;  // bytes; offsets are 16-bit, offset 65535 reads as 0
constexpr int SONG_MAX_VOICES = 12;
constexpr int SONG_COMMAND_BYTES = 3;        // opcode, operand low byte, operand high byte
constexpr int32_t SONG_TEMPO_UNITS_PER_SECOND = 1017450;  // TEMPO's unit: a tick lasts tempo / 1017450 s
constexpr int TITLE_LINES = 4;
constexpr int TITLE_COLUMNS = 40;
constexpr int SONG_TITLE_OFFSET = 4;         // title bytes start this far past the end command

// Opcodes. 0..191 are notes; 206..254 do nothing.
constexpr uint8_t SONG_OP_NOTE_LAST = 191;
constexpr uint8_t SONG_OP_REST = 192;
constexpr uint8_t SONG_OP_GAP = 193;
constexpr uint8_t SONG_OP_TRANS = 194;
constexpr uint8_t SONG_OP_ATTACK = 195;
constexpr uint8_t SONG_OP_DECAY = 196;
constexpr uint8_t SONG_OP_VOLUME = 197;
constexpr uint8_t SONG_OP_SUSTAIN = 198;
constexpr uint8_t SONG_OP_RELEASE = 199;
constexpr uint8_t SONG_OP_VOICE = 200;
constexpr uint8_t SONG_OP_CALL = 201;
constexpr uint8_t SONG_OP_RETURN = 202;
constexpr uint8_t SONG_OP_STOP = 203;
constexpr uint8_t SONG_OP_TEMPO = 204;
constexpr uint8_t SONG_OP_PERC = 205;
constexpr uint8_t SONG_OP_DONE = 255;

// What a command's two operand bytes b1, b2 mean.
enum class SongOperands : uint8_t {
    Note,    // NOTE: duration in ticks, b1 | b2 << 8
    Word,    // a 16-bit value b1 | b2 << 8 (a duration, rate, level or tempo)
    Trans,   // TRANS: b1 transposition, b2 note mask
    Voice,   // VOICE: b2 = chip << 2 | channel
    Call,    // CALL: the subroutine's offset
    Return,  // RETURN: the subroutine's offset, where the return slots are
    None,    // STOP, DONE: operands unread
    Perc,    // PERC: b1 == 0 switches the mixer; b2 & 0x60 == 0x60 noise, else tone
};

struct SongCommand {
    const char* name;  // as the trace prints it: "NOTE", "REST", ..., "DONE"
    uint8_t opcode;    // NOTE: 0 (every opcode up to SONG_OP_NOTE_LAST)
    SongOperands operands;
};

// Names of opcodes 192..205 (REST .. PERC) as the trace prints them.
inline constexpr const char* COMMAND_NAMES[14] = {"REST",    "GAP",   "TRANS", "ATTACK", "DECAY",
                                                  "VOLUME",  "SUSTAIN", "RELEASE", "VOICE", "CALL",
                                                  "RETURN",  "STOP",  "TEMPO", "PERC"};

// NOTE, REST .. PERC in opcode order, then DONE: the sixteen commands.
constexpr int SONG_COMMAND_COUNT = 16;
inline constexpr SongCommand SONG_COMMANDS[SONG_COMMAND_COUNT] = {
    {"NOTE", 0, SongOperands::Note},
    {COMMAND_NAMES[0], SONG_OP_REST, SongOperands::Word},
    {COMMAND_NAMES[1], SONG_OP_GAP, SongOperands::Word},
    {COMMAND_NAMES[2], SONG_OP_TRANS, SongOperands::Trans},
    {COMMAND_NAMES[3], SONG_OP_ATTACK, SongOperands::Word},
    {COMMAND_NAMES[4], SONG_OP_DECAY, SongOperands::Word},
    {COMMAND_NAMES[5], SONG_OP_VOLUME, SongOperands::Word},
    {COMMAND_NAMES[6], SONG_OP_SUSTAIN, SongOperands::Word},
    {COMMAND_NAMES[7], SONG_OP_RELEASE, SongOperands::Word},
    {COMMAND_NAMES[8], SONG_OP_VOICE, SongOperands::Voice},
    {COMMAND_NAMES[9], SONG_OP_CALL, SongOperands::Call},
    {COMMAND_NAMES[10], SONG_OP_RETURN, SongOperands::Return},
    {COMMAND_NAMES[11], SONG_OP_STOP, SongOperands::None},
    {COMMAND_NAMES[12], SONG_OP_TEMPO, SongOperands::Word},
    {COMMAND_NAMES[13], SONG_OP_PERC, SongOperands::Perc},
    {"DONE", SONG_OP_DONE, SongOperands::None},
};
static_assert(SONG_COMMANDS[14].opcode == SONG_OP_PERC && SONG_OP_PERC - SONG_OP_REST == 13, "table in opcode order");

// The command an opcode runs: NOTE for 0..191, DONE for 255; null for the
// opcodes that do nothing (206..254).
const SongCommand* song_command(uint8_t opcode);

// "NOTE", "REST", ..., "PERC", "DONE", or "???" for 206..254.
const char* song_command_name(uint8_t opcode);

// Longest note name with its terminating zero ("G#8+").
constexpr int SONG_NOTE_NAME_BYTES = 5;

// The name of NOTE opcode 0..191 as the text format writes it, A0 to G#8,
// two opcodes per semitone (an odd opcode is the quarter tone above, with a
// '+'), into out (SONG_NOTE_NAME_BYTES); "?" for an opcode that is no note.
void song_note_name(uint8_t opcode, char out[SONG_NOTE_NAME_BYTES]);

struct TitleBlock {
    char lines[TITLE_LINES][TITLE_COLUMNS + 1];  // 40 characters (27..127) and a terminating zero each
};

// The title walk: from start, in three-byte steps without following CALL, to
// the first end command, stopping at the end of the image; the title is the
// 160 bytes four past it, each masked to 7 bits with 0..26 shown as '@'..'Z'.
// image holds SONG_IMAGE_SIZE bytes; bytes beyond it read as 0.
void song_title_walk(const uint8_t image[SONG_IMAGE_SIZE], uint16_t start, TitleBlock* title);

// The end command the title walk stops at: the first SONG_OP_DONE on the
// three-byte steps from start within bytes[0..size), or the first step at or
// past size when there is none. The tools run it on a file, the engine on the
// whole image.
uint32_t song_title_end_command(const uint8_t* bytes, uint32_t size, uint32_t start);

// Offset of the title's first byte as song_title_walk finds it (may lie
// beyond the image, up to SONG_IMAGE_SIZE + 6).
uint32_t song_title_offset(const uint8_t image[SONG_IMAGE_SIZE], uint16_t start);

// Unicode code point of the code page 437 glyph of c (0 shows as a space):
// title bytes are shown as these glyphs, never as control codes.
uint32_t song_cp437_glyph(uint8_t c);

// Writes the UTF-8 form of c's glyph into out (room for 3 bytes); returns the
// byte count, 1..3.
int song_cp437_utf8(uint8_t c, char* out);

// The voice table's check, the one every reader of song files makes: byte 0
// is the voice count, 1..SONG_MAX_VOICES, and that many little-endian start
// offsets follow it. The limit of SONG_IMAGE_SIZE bytes is the caller's (the
// engine reads no more than that; the library's probe checks it first).
enum class SongTable : uint8_t {
    Ok,
    Empty,          // no byte at all
    NoVoices,       // a count of 0
    TooManyVoices,  // a count above SONG_MAX_VOICES
    CutShort,       // fewer bytes than the table the count declares
};

// Checks bytes[0..size); reads at most the table's 1 + 2 * SONG_MAX_VOICES bytes.
SongTable song_check_table(const uint8_t* bytes, size_t size);

// The SONG_ERROR_* text of a failed check; null for SongTable::Ok.
const char* song_table_error(SongTable check);

// A list of voices as the front ends take it (--mute LIST, the GStreamer
// element's mute property): items separated by commas, each a voice 0..11 or
// a range LOW-HIGH of them (LOW <= HIGH), blanks allowed around each number;
// an empty list (or blanks alone) names no voice. 0 with the voices' bits
// (bit v for voice v) in *mask; 1 with the reason, one of the
// SONG_ERROR_VOICE_* texts, in *reason and *mask unchanged. text is a
// zero-terminated string; reason may be null.
int song_parse_voice_list(const char* text, uint16_t* mask, const char** reason);

constexpr const char* SONG_ERROR_VOICE_RANGE = "a voice is out of range (voices are 0 to 11)";
constexpr const char* SONG_ERROR_VOICE_BACKWARDS = "a range runs backwards (write the lower voice first, as 5-8)";
constexpr const char* SONG_ERROR_VOICE_JUNK = "not a list of voices (write it as 0,3,5-8)";

// Why a file is not a playable song: the texts front ends print.
constexpr const char* SONG_ERROR_EMPTY = "file is empty";
constexpr const char* SONG_ERROR_TOO_LARGE = "file is larger than 65535 bytes";
constexpr const char* SONG_ERROR_NO_VOICES = "song has no voices";
constexpr const char* SONG_ERROR_TOO_MANY_VOICES = "song has more than 12 voices";
constexpr const char* SONG_ERROR_TABLE_CUT_SHORT = "voice table is cut short";
// Why a file cannot be read (engine/song_file_*.cpp).
constexpr const char* SONG_ERROR_NOT_FOUND = "file not found";
constexpr const char* SONG_ERROR_PERMISSION = "permission denied";
constexpr const char* SONG_ERROR_PERMISSION_WIN = "file cannot be opened (access denied or a directory)";
constexpr const char* SONG_ERROR_IS_DIRECTORY = "is a directory";
constexpr const char* SONG_ERROR_NOT_REGULAR = "not a regular file";
constexpr const char* SONG_ERROR_CANNOT_OPEN = "file cannot be opened";
constexpr const char* SONG_ERROR_NO_NAME = "no file name given";
constexpr const char* SONG_ERROR_READ = "read error";  // the file opened but a read of it failed
