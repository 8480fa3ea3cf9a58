// SPDX-License-Identifier: MIT
// The assembler: command encodings, the song layout with subroutines and the
// title block, and the errors with their line and column.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/tool.h"
#include "tests/tool_test_util.h"

namespace {

// Assembles a source that must be refused and returns its messages. It also checks that a refusal
// hands back no bytes. The checks are EXPECT because gtest's ASSERT macros need a function
// returning void.
std::string assemble_errors(const std::string& source) {
    std::vector<uint8_t> out;
    std::string errors;
    EXPECT_EQ(tool_assemble(source, "t.vmt", &out, &errors), 1);
    EXPECT_TRUE(out.empty());
    return errors;
}

// Notes count 24 steps to the octave, two per semitone, with A4 at 96 and a trailing + adding one
// step. Octave numbers change at C, so C4 is nine semitones below A4: 96 - 18 = 78, or 0x4E. VOICE
// packs chip * 4 + channel into its last byte, so chip 2, channel 1 gives 9. A TRANS without a
// mask gets 0xFE, and division drops the remainder: 100 / 3 is 33.
TEST(ToolAssemble, CommandEncodings) {
    const struct {
        const char* command;
        uint8_t bytes[3];
    } cases[] = {
        {"NOTE A4 48", {0x60, 0x30, 0x00}},         {"NOTE C4 1", {0x4E, 0x01, 0x00}},
        {"NOTE A0 0", {0x00, 0x00, 0x00}},          {"NOTE a0+ 2", {0x01, 0x02, 0x00}},
        {"NOTE Bb3 24", {0x4A, 0x18, 0x00}},        {"NOTE A#3 24", {0x4A, 0x18, 0x00}},
        {"NOTE G#8+ 65535", {0xBF, 0xFF, 0xFF}},    {"NOTE 191, 1", {0xBF, 0x01, 0x00}},
        {"NOTE 96 - 2, 3", {0x5E, 0x03, 0x00}},     {"REST 0x1234", {0xC0, 0x34, 0x12}},
        {"GAP 7", {0xC1, 0x07, 0x00}},              {"TRANS -12", {0xC2, 0xF4, 0xFE}},
        {"TRANS 3, 255", {0xC2, 0x03, 0xFF}},       {"ATTACK 0x4000", {0xC3, 0x00, 0x40}},
        {"DECAY 256", {0xC4, 0x00, 0x01}},          {"VOLUME 0xF000", {0xC5, 0x00, 0xF0}},
        {"SUSTAIN 0b1010", {0xC6, 0x0A, 0x00}},     {"RELEASE 0x0800", {0xC7, 0x00, 0x08}},
        {"VOICE 2 1", {0xC8, 0x00, 0x09}},          {"voice 3, 3", {0xC8, 0x00, 0x0F}},
        {"CALL 0x0102", {0xC9, 0x02, 0x01}},        {"RETURN 513", {0xCA, 0x01, 0x02}},
        {"STOP", {0xCB, 0x00, 0x00}},               {"TEMPO 4097", {0xCC, 0x01, 0x10}},
        {"PERC noise", {0xCD, 0x00, 0x60}},         {"perc TONE", {0xCD, 0x00, 0x00}},
        {"PERC 1, 0x60", {0xCD, 0x01, 0x60}},       {"CMD 230 1 2", {0xE6, 0x01, 0x02}},
        {"REST 2 * (3 + 4) - 1", {0xC0, 0x0D, 0x00}}, {"REST 100 / 3", {0xC0, 0x21, 0x00}},
        {"DONE", {0xFF, 0x00, 0x00}},
    };
    // The command under test sits in voice 0 because the last voice must end with DONE. Voice 1
    // meets that rule, which leaves voice 0 free to hold any single command.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Voice 0 starts at 5, after the table of two voices.
        const std::vector<uint8_t> song =
            assemble_ok(std::string("voice 0\n    ") + c.command + "\nvoice 1\n    DONE\n");
        // Stops the test before the three reads below could run past the end of a song that came
        // out too short.
        ASSERT_GE(song.size(), 8u);
        EXPECT_EQ(song[5], c.bytes[0]);
        EXPECT_EQ(song[6], c.bytes[1]);
        EXPECT_EQ(song[7], c.bytes[2]);
    }
}

TEST(ToolAssemble, ConstantsAndLabelsResolveInAnyOrder) {
    // LEN is used before its definition and itself depends on BASE, defined later still: 21 * 2 =
    // 42. A single voice has a 3-byte header, so the first REST is at 3 with its low operand byte
    // at 4, and "there" is at 6.
    const std::vector<uint8_t> song = assemble_ok(
        "voice 0\n"
        "    REST LEN\n"        // defined below
        "there: REST there\n"   // a label's offset as a value
        "    DONE\n"
        "LEN = BASE * 2\n"
        "BASE = 21\n");
    ASSERT_GE(song.size(), 12u);
    EXPECT_EQ(song[4], 42);
    EXPECT_EQ(song[6], 0xC0);
    EXPECT_EQ(song[7], 6);  // "there" is the second command, at offset 6
    EXPECT_EQ(song[8], 0);
}

// Two voices sharing one subroutine: the voice table, the return slots, the
// resolved CALL and RETURN operands and the title block, byte for byte.
TEST(ToolAssemble, SongLayout) {
    // A subroutine begins with a two-byte return slot per voice, 4 bytes here, and its commands
    // follow. CALL and RETURN both carry the offset of the slots, 11, not that of the first
    // command, 15. The subroutine's 10 bytes put voice 1 at 21.
    const std::vector<uint8_t> song = assemble_ok(
        "title \"AB\"\n"
        "voice 0\n"
        "    CALL riff\n"
        "    DONE\n"
        "sub riff\n"
        "    NOTE A4 1\n"
        "    RETURN\n"
        "voice 1\n"
        "    CALL riff\n"
        "    STOP\n"
        "    DONE\n");
    const std::vector<uint8_t> head = {
        0x02, 0x05, 0x00, 0x15, 0x00,  // two voices, at 5 and 21
        0xC9, 0x0B, 0x00,              // voice 0: CALL riff (11)
        0xFF, 0x00, 0x00,              // DONE
        0x00, 0x00, 0x00, 0x00,        // riff: two return slots
        0x60, 0x01, 0x00,              // NOTE A4 1
        0xCA, 0x0B, 0x00,              // RETURN riff
        0xC9, 0x0B, 0x00,              // voice 1: CALL riff
        0xCB, 0x00, 0x00,              // STOP
        0xFF, 0x00, 0x00,              // DONE, then the title block
        0x00, 'A', 'B', ' ',
    };
    // The commands end at 30, and the title block adds one skipped byte and four lines of 40. The
    // size is asserted first because the iterators and indexes below rely on it.
    ASSERT_EQ(song.size(), 30u + 161u);
    EXPECT_EQ(std::vector<uint8_t>(song.begin(), song.begin() + head.size()), head);
    // The expected head covers offsets 0 to 33, up to the first padding space. The remainder of
    // line one and the three lines without text must be spaces, not zeros, which would decode as
    // '@'.
    for (size_t i = 34; i < song.size(); ++i) EXPECT_EQ(song[i], ' ') << i;

    // The player's own title walk finds it.
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    // The title is compared right after loading, without a call to song_decode_title, so these
    // tests need an engine build that decodes the title at load.
    ASSERT_EQ(song_load_memory(*e, song.data(), song.size()), 0);
    EXPECT_STREQ(e->title.lines[0], "AB                                      ");
    EXPECT_STREQ(e->title.lines[3], "                                        ");
}

// The title goes after the last voice by number, wherever its section is.
TEST(ToolAssemble, TitleFollowsTheLastVoiceWhereverItsSectionIs) {
    // After C++ unescaping, the first title still holds the assembler's own escapes. They become
    // the bytes 1, 26, 0 and 0xC1, then a space, a quote, q and a backslash. The engine decodes
    // the first four as A, Z, @ and A.
    const std::vector<uint8_t> song = assemble_ok(
        "title \"\\x01\\x1A\\x00\\xC1 \\\"q\\\\\"\n"
        "title \"2\"\ntitle \"3\"\ntitle \"4\"\n"
        "voice 1\n    STOP\n    DONE\n"
        "voice 0\n    REST 1\n    DONE\n");
    // voice 1 at 5: STOP DONE; title block at 11; voice 0 after it at 172.
    ASSERT_EQ(song.size(), 5u + 6u + 161u + 6u);
    // Table entries are stored low byte first and ordered by voice number, while the sections stay
    // in source order. Voice 0 therefore has the higher start: 5 + 6 + 161 = 172.
    EXPECT_EQ(song[1] | song[2] << 8, 172);
    EXPECT_EQ(song[3] | song[4] << 8, 5);
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    ASSERT_EQ(song_load_memory(*e, song.data(), song.size()), 0);
    EXPECT_STREQ(e->title.lines[0], "AZ@A \"q\\                                ");
    EXPECT_STREQ(e->title.lines[1], "2                                       ");
    EXPECT_STREQ(e->title.lines[3], "4                                       ");
}

// The example in the format's documentation is a valid song.
TEST(ToolAssemble, DocumentationExample) {
    std::ifstream in(std::string(VMUS_DOCS_DIR) + "/song-format.md");
    ASSERT_TRUE(in.good());
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Takes the first fence line that ends right after the backticks. An opening fence with a
    // language tag would not match, and its closing fence would be taken as the start, so the
    // example has to be the first fenced block in the document and carry no tag.
    const size_t start = doc.find("```\n");
    ASSERT_NE(start, std::string::npos);
    // The search resumes 4 characters on, past the backticks and the newline, or it would find the
    // opening fence again.
    const size_t end = doc.find("```\n", start + 4);
    ASSERT_NE(end, std::string::npos);
    const std::vector<uint8_t> song = assemble_ok(doc.substr(start + 4, end - start - 4));
    ASSERT_FALSE(song.empty());
    EXPECT_EQ(song[0], 2);
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    ASSERT_EQ(song_load_memory(*e, song.data(), song.size()), 0);
    EXPECT_STREQ(e->title.lines[0], "LITTLE TUNE                             ");
    // Zero means that the measurement at load met the example's end command and was not cut off by
    // its limit.
    EXPECT_EQ(e->length_bounded, 0);
}

TEST(ToolAssemble, RawFilesAreTheirBytes) {
    // A raw file has no header, so offsets count from 0: six bytes come before x, and its label
    // yields 6. The semicolon inside the string is data, not the start of a comment, and -1 is
    // stored as 0xFF.
    EXPECT_EQ(assemble_ok("; a comment\nraw\nbytes 1, 0xFF, -1 \"a;b\"\nx: bytes x\n"),
              (std::vector<uint8_t>{1, 0xFF, 0xFF, 'a', ';', 'b', 6}));
    // A raw file without any bytes is accepted with empty output, whereas an empty source without
    // the raw keyword is an error in the table below.
    EXPECT_EQ(assemble_ok("raw\n"), std::vector<uint8_t>{});
}

TEST(ToolAssemble, ErrorsGiveLineAndColumn) {
    // Lines and columns count from 1, and the column is that of the offending word, not of its
    // statement: in "  TRANS 1, 256" the mask is at 12. The title walk takes 3 bytes at a time
    // from the last voice's start, so a single stray byte at 3 moves DONE to 4, and the walk goes
    // from 3 to 6 without meeting it.
    const struct {
        const char* source;
        const char* message;  // expected in the error text
    } cases[] = {
        {"voice 0\n    JUMP 3\n    DONE\n", "t.vmt:2:5: error: unknown command 'JUMP'"},
        {"voice 0\n    REST later\n    DONE\n", "t.vmt:2:10: error: 'later' is not defined"},
        {"voice 0\n    NOTE C0 1\n    DONE\n", "t.vmt:2:10: error: note C0 is out of range (A0 to G#8)"},
        {"voice 0\n    NOTE 192 1\n    DONE\n", "t.vmt:2:10: error: note 192 is out of range (0 to 191)"},
        {"voice 0\n  REST 70000\n  DONE\n", "t.vmt:2:8: error: value 70000 is out of range (0 to 65535)"},
        {"voice 0\n  TRANS 1, 256\n  DONE\n", "t.vmt:2:12: error: note mask 256 is out of range (-128 to 255)"},
        {"voice 0\n  VOICE 4 0\n  DONE\n", "t.vmt:2:9: error: chip 4 is out of range (0 to 3)"},
        {"voice 0\nx: REST 1\nx: DONE\n", "t.vmt:3:1: error: 'x' is already defined on line 2"},
        {"voice 0\nc4: DONE\n", "t.vmt:2:1: error: 'c4' is a note name and cannot be a name"},
        {"voice 0\nrest: DONE\n", "t.vmt:2:1: error: 'rest' is a command or keyword"},
        {"voice 0\n  DONE\nvoice 2\n  DONE\n", "t.vmt:1:1: error: voice 1 has no section, but voice 2 has"},
        {"voice 0\n  DONE\nvoice 0\n  DONE\n", "t.vmt:3:7: error: voice 0 already has a section, on line 1"},
        {"voice 12\n  DONE\n", "t.vmt:1:7: error: a voice section needs a voice number 0 to 11"},
        {"voice 0\n  REST 1\n", "t.vmt:2:3: error: voice 0 is the last voice: its stream must end with DONE"},
        {"voice 0\n  DONE\n  REST 1\n", "t.vmt:3:3: error: voice 0 is the last voice: its stream must end with DONE"},
        {"voice 0\n  bytes 0xFF 0 0\n  DONE\n", "t.vmt:2:3: error: voice 0 is the last voice: the title walk meets "
                                               "byte 255 at offset 0x0003"},
        {"voice 0\n  bytes 1\n  DONE\n", "t.vmt:3:3: error: voice 0 is the last voice: the title walk steps over"},
        {"title \"12345678901234567890123456789012345678901\"\nvoice 0\n  DONE\n",
         "t.vmt:1:7: error: a title line holds at most 40 bytes, this one has 41"},
        {"title \"a\ntitle\"b\"\n", "t.vmt:1:7: error: string has no closing '\"'"},
        {"title \"a\\n\"\n", "t.vmt:1:9: error: unknown escape in string"},
        {"title \"1\"\ntitle \"2\"\ntitle \"3\"\ntitle \"4\"\ntitle \"5\"\n",
         "t.vmt:5:1: error: a song has at most four title lines"},
        {"voice 0\n  RETURN\n  DONE\n", "t.vmt:2:3: error: RETURN outside a subroutine needs the subroutine's name"},
        {"REST 1\n", "t.vmt:1:1: error: 'REST' must be inside a voice or sub section"},
        {"voice 0\n  REST\n  DONE\n", "t.vmt:2:7: error: REST takes one value (0 to 65535)"},
        {"voice 0\n  STOP 1\n  DONE\n", "t.vmt:2:8: error: unexpected '1': STOP takes no operands"},
        {"voice 0\n  REST 1 / 0\n  DONE\n", "t.vmt:2:10: error: division by zero"},
        {"A = B\nB = A + 1\nvoice 0\n  REST A\n  DONE\n", "is defined in terms of itself"},
        {"voice 0\n  REST 12ab\n  DONE\n", "t.vmt:2:8: error: '12ab' is not a number"},
        {"voice 0\n  REST 1 @\n  DONE\n", "t.vmt:2:10: error: unexpected character '@'"},
        {"voice 0\nsub s\n  DONE\n", "t.vmt:1:1: error: voice 0 has no commands"},
        {"", "t.vmt:1:1: error: a song needs at least one voice section (voice 0)"},
        {"voice 0\n  DONE\nraw\n", "t.vmt:3:1: error: raw must be the first statement of the file"},
        {"raw\nvoice 0\n", "t.vmt:2:1: error: a raw file has no sections"},
        {"raw\nREST 1\n", "t.vmt:2:1: error: a raw file holds only bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string errors = assemble_errors(c.source);
        // The message may appear anywhere in the text, so a row can give just the beginning of a
        // long message, and further errors from the same source do no harm.
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
}

TEST(ToolAssemble, DeepNestingIsRefused) {
    EXPECT_NE(assemble_errors("voice 0\n  REST " + std::string(100000, '(') + "1\n  DONE\n")
                  .find("t.vmt:2:"),
              std::string::npos);
    // Unary minus nests without any parentheses, so it has to count towards the limit as well.
    EXPECT_NE(assemble_errors("voice 0\n  REST " + std::string(100000, '-') + "1\n  DONE\n")
                  .find("expression nested too deeply"),
              std::string::npos);
    std::string chain = "voice 0\n  REST k0\n  DONE\n";
    // Each constant refers to the next, k0 = k1 + 1 and so on up to k5000. No single expression is
    // deep and there is no cycle, so neither of those checks catches it: following the references
    // needs a limit of its own.
    for (int i = 0; i < 5000; ++i) chain += "k" + std::to_string(i) + " = k" + std::to_string(i + 1) + " + 1\n";
    chain += "k5000 = 0\n";
    EXPECT_NE(assemble_errors(chain).find("constants nested too deeply"), std::string::npos);
}

// Random lines made of the format's own words and characters: every source
// either assembles or is refused with messages, never anything worse.
TEST(ToolAssemble, RandomSourcesAreAssembledOrRefused) {
    // The list mixes valid words with broken ones, such as a lone quote, a stray @, values out of
    // range and a byte above 127, so that lines fail at different stages of assembly.
    const char* const words[] = {"voice", "sub", "title", "raw", "bytes", "NOTE", "REST", "TRANS", "VOICE", "CALL",
                                 "RETURN", "PERC", "noise", "CMD", "DONE", "STOP", "TEMPO", "x", "y:", "=", "0",
                                 "11", "0x1FF", "A4", "C#5+", "Bb2", "+", "-", "*", "/", "(", ")", ",", "\"a\\x41\"",
                                 "\"", "; c", "65535", "-129", "\t", "@", "\xC3"};
    // The seed is fixed, and the C++ standard defines this generator's output exactly. Taking
    // remainders instead of using a library distribution gives the same sources on every platform,
    // so a failure can be repeated.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::string source;
        const int lines = 1 + static_cast<int>(rng() % 12);
        for (int l = 0; l < lines; ++l) {
            // Zero to five words, so blank lines occur too, and a source may consist of nothing
            // else.
            const int n = static_cast<int>(rng() % 6);
            for (int w = 0; w < n; ++w) source += std::string(words[rng() % (sizeof words / sizeof *words)]) + " ";
            source += "\n";
        }
        // Prints the generated source with a failure, as it is not written down anywhere else.
        SCOPED_TRACE(source);
        std::vector<uint8_t> out;
        std::string errors;
        const int r = tool_assemble(source, "r.vmt", &out, &errors);
        if (r == 0) {
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(r, 1);
            // Searching backwards from position 0 can match at the very start alone, so this
            // checks that the text begins with the file name.
            EXPECT_EQ(errors.rfind("r.vmt:", 0), 0u) << errors;
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(ToolAssemble, SongLargerThanTheImageIsRefused) {
    std::string source = "voice 0\n";
    // The header takes 3 bytes, the rests 21800 * 3 = 65400, DONE 3 and the title block 161,
    // together 65567. The title block counts towards the size even though the source has no title.
    for (int i = 0; i < 21800; ++i) source += "  REST 1\n";
    source += "  DONE\n";
    EXPECT_NE(assemble_errors(source).find("t.vmt:1:1: error: the song would be 65567 bytes, more than 65535"),
              std::string::npos);
}

TEST(ToolAssemble, ErrorsStopAtTheLimit) {
    std::string source = "voice 0\n";
    // Five errors more than the limit, each on its own line. The section also lacks its DONE, but
    // the summary must still say 5, so that omission must not be counted on top of the unknown
    // commands.
    for (int i = 0; i < TOOL_MAX_ERRORS + 5; ++i) source += "  BAD\n";
    const std::string errors = assemble_errors(source);
    size_t lines = 0;
    for (char c : errors) lines += c == '\n';
    // One line for each error shown and one for the summary. Counting newlines works because each
    // message, the last included, ends with one.
    EXPECT_EQ(lines, static_cast<size_t>(TOOL_MAX_ERRORS) + 1);
    EXPECT_NE(errors.find("t.vmt: 5 more errors not shown"), std::string::npos);
}

}  // namespace
