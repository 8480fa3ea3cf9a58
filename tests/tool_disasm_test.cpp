// SPDX-License-Identifier: MIT
// The disassembler: note names, the sections of a song in the assembler's
// layout, the listing of any other file, and the round trip
// assemble(disassemble(f)) == f on random command streams and random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/tool.h"
#include "tests/tool_test_util.h"

namespace {

// Feeds songs to tool_disassemble and checks its text in two ways: small songs against expected
// text, and larger or random ones by assembling the text again and comparing bytes. With false as
// its second argument it writes named sections when the bytes fit the assembler's layout and a
// listing when they do not; with true it is asked for the listing outright. The prefix test here
// tells the two forms apart. random_song supplies source text for two of the round trips, and its
// plain flag marks songs that must come back as sections; the last two tests start from raw bytes
// instead.
bool listed(const std::string& text) { return text.rfind("; listing", 0) == 0; }

TEST(ToolNotes, NamesAndNumbers) {
    // A0 is 0 and a semitone counts 2, so an odd number is the note below it raised by a quarter
    // tone, written with a +. C#5 lies 52 semitones above A0, hence 104; G#8+ at 191 is the top of
    // the range.
    const struct {
        int opcode;
        const char* name;
    } cases[] = {{0, "A0"}, {1, "A0+"}, {6, "C1"}, {8, "C#1"}, {78, "C4"}, {96, "A4"}, {104, "C#5"}, {190, "G#8"},
                 {191, "G#8+"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tool_note_name(static_cast<uint8_t>(c.opcode)), c.name);
        EXPECT_EQ(tool_parse_note(c.name), c.opcode);
    }
    // Parsing accepts more spellings than the disassembler writes: either case, flats, and sharps
    // that pass into the next letter (B#3 is 76 + 2 = 78, the number of C4). In BB3 the second B
    // is the flat sign. The result is -1 for text that is no note and -2 for a proper note outside
    // 0 to 191, such as A8, which would be 192.
    const struct {
        const char* text;
        int result;
    } parses[] = {{"db5", 104}, {"Bb3", 74}, {"BB3", 74}, {"b3", 76}, {"B#3", 78}, {"e5+", 111}, {"G#0", -2},
                  {"C0", -2},   {"A8", -2},  {"A", -1},   {"H4", -1}, {"A4x", -1}, {"C#", -1},  {"", -1}};
    for (const auto& p : parses) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(tool_parse_note(p.text), p.result);
    }
}

TEST(ToolDisassemble, SectionsOfASmallSong) {
    // The size adds up as 5 header bytes (the count and two starts), 6 for voice 0, 10 for the
    // subroutine, 9 for voice 1 and 161 for one unread byte and four title lines of 40: 191. The
    // subroutine takes 10 because two bytes of return slot per voice stand before its two
    // commands, so voice 1 starts at 0x000B + 10 = 0x0015.
    const std::vector<uint8_t> song = assemble_ok(
        "title \"AB\"\n"
        "voice 0\n    CALL riff\n    DONE\n"
        "sub riff\n    NOTE A4 1\n    RETURN\n"
        "voice 1\n    CALL riff\n    STOP\n    DONE\n");
    EXPECT_EQ(tool_layout_problem(song), "");
    // Names are not kept in the song, so riff comes back as sub1. All four title lines are
    // written, the blank ones as empty strings, although the source gave only one.
    EXPECT_EQ(tool_disassemble(song, false),
              "; 2 voices, 191 bytes\n"
              "title \"AB\"\n"
              "title \"\"\n"
              "title \"\"\n"
              "title \"\"\n"
              "\n"
              "voice 0  ; 0005\n"
              "    CALL sub1\n"
              "    DONE\n"
              "\n"
              "sub sub1  ; 000B\n"
              "    NOTE A4 1\n"
              "    RETURN\n"
              "\n"
              "voice 1  ; 0015\n"
              "    CALL sub1\n"
              "    STOP\n"
              "    DONE\n");
}

TEST(ToolDisassemble, ListingOfASmallSong) {
    const std::vector<uint8_t> song = assemble_ok("voice 0\n    CMD 230 1 2\n    DONE\n");
    const std::string text = tool_disassemble(song, true);
    // The offsets follow from one voice: header 0 to 2, commands at 3 and 6, the unread byte at 9,
    // the title from 0x000A. The text stops at an opening quote, so only this beginning is
    // compared word for word; assembling the whole listing below covers the remaining bytes.
    const std::string head =
        "; listing of a song file of 170 bytes\n"
        "; every line gives its offset and what the engine reads there\n"
        "raw\n"
        "bytes 0x01                          ; 0000  voice count 1\n"
        "bytes 0x03, 0x00                    ; 0001  voice 0 starts at 0x0003\n"
        "bytes 0xE6, 0x01, 0x02              ; 0003  V0  CMD 230, 0x01, 0x02  (??? to the engine: does nothing)\n"
        "bytes 0xFF, 0x00, 0x00              ; 0006  V0  DONE\n"
        "                                    ;       the title walk stops at this end command\n"
        "bytes 0x00                          ; 0009  not read: the byte between the last voice's end command and "
        "the title\n"
        "bytes \"                                        \"  ; 000A  title line 1: \"";
    EXPECT_EQ(text.substr(0, head.size()), head);
    std::vector<uint8_t> again;
    std::string errors;
    ASSERT_EQ(tool_assemble(text, "listing", &again, &errors), 0) << errors;
    EXPECT_EQ(again, song);
}

// Files the assembler does not write: each is listed with what is wrong
// with it, and the listing assembles back to the same bytes.
TEST(ToolDisassemble, HostileFilesAreListedFaithfully) {
    // Starts and operands are stored low byte first, so {1, 0x00, 0x10, ...} starts voice 0 at
    // 0x1000. A CALL names the return slots and its body follows them: with one voice, CALL 0x0000
    // goes on at 0x0002, inside the header. In the overlap case voice 0 reads a REST at 5 while
    // voice 1 starts at 6, in the middle of that command.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* expected;  // in the text
    } cases[] = {
        {"empty", {}, "not in sections: the file is empty"},
        {"no voices", {0x00, 0xFF}, "voice count 0: the player takes 1 to 12 voices"},
        {"13 voices", {13, 1, 2}, "voice count 13: the player takes 1 to 12 voices"},
        {"table cut short", {2, 5, 0, 7}, "voice 1 starts at 0x0007 (cut short: the missing byte reads as 0)"},
        {"start beyond the file", {1, 0x00, 0x10, 0xFF}, "voice 0 starts at 0x1000, beyond the end of the file"},
        {"command cut short", {1, 3, 0, 0xC0, 0x05}, "V0  REST 5 (cut short by the end of the file"},
        {"stream runs off the end", {1, 3, 0, 0xC0, 0x05, 0x00},
         "the stream runs on to 0x0006, past the end of the file"},
        {"call loop", {1, 3, 0, 0xC9, 0x03, 0x00}, "V0  CALL 0x0003"},
        {"call into the header", {1, 3, 0, 0xC9, 0x00, 0x00, 0xFF, 0, 0},
         "a stream also reaches 0x0002 and reads a command there"},
        {"overlapping voices", {2, 5, 0, 6, 0, 0xC0, 0xC0, 0x01, 0x00, 0xFF, 0, 0},
         "a stream also reaches 0x0006 and reads a command there"},
        {"no end command for the title", {1, 3, 0, 0xCB, 0, 0, 0xFE},
         "no end command on a three-byte step of the last voice"},
        {"title cut short", {1, 3, 0, 0xFF, 0, 0, 0, 'H', 'I'}, "title line 1: \"HI\""},
        {"subroutine slots not zero",
         {1, 3, 0, 0xC9, 0x09, 0x00, 0xFF, 0x00, 0x00, 0x05, 0x00, 0xCA, 0x09, 0x00},
         "return slots of the subroutine at 0x0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sections are asked for, yet a listing must come out, because none of these byte strings
        // has the layout that sections can express.
        const std::string text = tool_disassemble(c.bytes, false);
        EXPECT_TRUE(listed(text)) << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        std::vector<uint8_t> again;
        std::string errors;
        // An ASSERT, since the comparison after it means nothing when the text did not assemble;
        // it ends the whole test, so later cases are then not run.
        ASSERT_EQ(tool_assemble(text, c.name, &again, &errors), 0) << errors << text;
        EXPECT_EQ(again, c.bytes);
    }
}

// Random songs written as source: any mix of commands in the voices and in
// subroutines called by name. Every one comes back as sections that
// assemble to the same bytes; with raw bytes lines or raw CALL, RETURN
// and end opcodes mixed in, the disassembly may be a listing, but the bytes
// still come back the same.
struct RandomSong {
    std::string source;
    bool plain;  // no bytes lines and no raw CALL, RETURN or DONE opcodes
};

RandomSong random_song(std::mt19937& rng, bool allow_raw) {
    // Both bounds are included and lo must not exceed hi. The standard leaves the distribution's
    // algorithm to the library, so one seed gives the same songs only with the same standard
    // library.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    RandomSong r{"", true};
    const int voices = pick(1, 12);
    const int subs = pick(0, 4);
    // The bound is drawn again before each pass, which favours few lines. It can reach 4 but not
    // pass it, so there are never more title lines than the four a song holds; the loop over
    // characters stays within 40 in the same way.
    for (int l = 0; l < pick(0, 4); ++l) {
        std::string t = "title \"";
        for (int c = 0; c < pick(0, 40); ++c) {
            const int b = pick(0, 255);
            // Printable ASCII goes in as it is. The quote and the backslash have a meaning inside
            // the string, so they are escaped along with the control and high bytes: 34 becomes
            // \x22, which with its closing null fits easily in buf.
            if (b >= 32 && b < 127 && b != '"' && b != '\\') {
                t += static_cast<char>(b);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", b);
                t += buf;
            }
        }
        r.source += t + "\"\n";
    }
    auto command = [&](bool in_last_voice, int own_sub) -> std::string {
        // Empty when the song has no subroutines; the test on subs also keeps pick from being
        // called with the range 0 to -1. Cases that need a name fall back to STOP.
        const std::string sub = subs ? "s" + std::to_string(pick(0, subs - 1)) : "";
        switch (pick(0, 20)) {
        case 0: return "NOTE " + tool_note_name(static_cast<uint8_t>(pick(0, 191))) + " " + std::to_string(pick(0, 65535));
        case 1: return "NOTE " + std::to_string(pick(0, 191)) + ", " + std::to_string(pick(0, 65535));
        case 2: return "REST " + std::to_string(pick(0, 65535));
        case 3: return "GAP " + std::to_string(pick(0, 65535));
        // The first operand runs from -128 to 255, so that both the signed and the unsigned way of
        // writing a byte are tried.
        case 4: return "TRANS " + std::to_string(pick(-128, 255)) + ", " + std::to_string(pick(0, 255));
        case 5: return "ATTACK " + std::to_string(pick(0, 65535));
        case 6: return "DECAY " + std::to_string(pick(0, 65535));
        case 7: return "VOLUME " + std::to_string(pick(0, 65535));
        case 8: return "SUSTAIN " + std::to_string(pick(0, 65535));
        case 9: return "RELEASE " + std::to_string(pick(0, 65535));
        case 10: return "VOICE " + std::to_string(pick(0, 3)) + " " + std::to_string(pick(0, 3));
        case 11: return sub.empty() ? "STOP" : "CALL " + sub;
        // Inside a subroutine a bare RETURN is enough, as the section tells whose it is. In a
        // voice the subroutine has to be named.
        case 12: return own_sub >= 0 ? "RETURN" : sub.empty() ? "STOP" : "RETURN " + sub;
        case 13: return "STOP";
        case 14: return "TEMPO " + std::to_string(pick(0, 65535));
        case 15: return pick(0, 1) ? "PERC noise" : "PERC tone";
        case 16: return "PERC " + std::to_string(pick(0, 255)) + ", " + std::to_string(pick(0, 255));
        // The title is found by walking the last voice in steps of three bytes up to its first end
        // command. A DONE in the middle of that voice would make the commands behind it read as
        // title, so STOP takes its place.
        case 17: return in_last_voice ? "STOP" : "DONE";
        case 18: {
            int op = pick(0, 255);
            // These three opcodes change where a stream goes, and with random operands they may
            // lead anywhere. Without allow_raw they are replaced by 230; in the last voice an end
            // opcode is replaced even when raw ones are allowed. The flag is cleared only if one
            // of them is still there after both replacements.
            if (!allow_raw && (op == SONG_OP_CALL || op == SONG_OP_RETURN || op == SONG_OP_DONE)) op = 230;
            if (in_last_voice && op == SONG_OP_DONE) op = 231;
            if (op == SONG_OP_CALL || op == SONG_OP_RETURN || op == SONG_OP_DONE) r.plain = false;
            return "CMD " + std::to_string(op) + " " + std::to_string(pick(0, 255)) + " " + std::to_string(pick(0, 255));
        }
        case 19:
            // One to five raw bytes can push the commands after them off the three-byte steps. The
            // last voice is spared, because the title walk has to meet its closing DONE on such a
            // step.
            if (allow_raw && !in_last_voice) {
                r.plain = false;
                std::string b = "bytes";
                // The bound is redrawn here too, but it is at least 1, so the line always has a
                // number.
                for (int k = 0; k < pick(1, 5); ++k) b += " " + std::to_string(pick(0, 255));
                return b;
            }
            return "REST 1";
        default: return "NOTE " + tool_note_name(static_cast<uint8_t>(pick(0, 191))) + " " + std::to_string(pick(0, 9));
        }
    };
    // Sections in a random order; each subroutine ends with its RETURN.
    std::vector<int> order;
    for (int v = 0; v < voices; ++v) order.push_back(v);
    // Voice numbers end at 11, so adding 100 keeps subroutines apart from voices in the shuffled
    // list.
    for (int s = 0; s < subs; ++s) order.push_back(100 + s);
    std::shuffle(order.begin(), order.end(), rng);
    // Random CALLs might miss a subroutine. One voice therefore opens with a CALL to each of them,
    // so that none is left without a caller.
    const int caller = pick(0, voices - 1);  // calls every subroutine first
    for (int id : order) {
        const bool is_sub = id >= 100;
        // The voice with the highest number, wherever the shuffle puts its section; the title walk
        // depends on this one.
        const bool last = id == voices - 1;
        r.source += is_sub ? "sub s" + std::to_string(id - 100) + "\n" : "voice " + std::to_string(id) + "\n";
        if (id == caller)
            for (int s = 0; s < subs; ++s) r.source += "    CALL s" + std::to_string(s) + "\n";
        const int n = pick(1, 25);
        for (int i = 0; i < n; ++i) r.source += "    " + command(last, is_sub ? id - 100 : -1) + "\n";
        // The last voice must close with DONE for the title walk to end there. Other voices may
        // also close with STOP.
        if (is_sub) r.source += "    RETURN\n";
        else if (last) r.source += "    DONE\n";
        else r.source += pick(0, 1) ? "    STOP\n" : "    DONE\n";
    }
    return r;
}

TEST(ToolRoundTrip, RandomCommandStreamsComeBackAsSections) {
    std::mt19937 rng(20261222);
    for (int i = 0; i < 400; ++i) {
        const RandomSong song = random_song(rng, false);
        SCOPED_TRACE(song.source);
        const std::vector<uint8_t> bytes = assemble_ok(song.source);
        ASSERT_FALSE(bytes.empty());
        const std::string text = tool_disassemble(bytes, false);
        // An empty string means that the layout fits. It must agree with the form of the text,
        // which may not be a listing.
        EXPECT_EQ(tool_layout_problem(bytes), "");
        EXPECT_FALSE(listed(text)) << text;
        EXPECT_EQ(assemble_ok(text), bytes) << text;
        EXPECT_EQ(assemble_ok(tool_disassemble(bytes, true)), bytes);
    }
}

TEST(ToolRoundTrip, RandomStreamsWithRawBytesComeBackTheSame) {
    std::mt19937 rng(7);
    int as_sections = 0;
    for (int i = 0; i < 400; ++i) {
        const RandomSong song = random_song(rng, true);
        SCOPED_TRACE(song.source);
        const std::vector<uint8_t> bytes = assemble_ok(song.source);
        const std::string text = tool_disassemble(bytes, false);
        // Adds 1 when the text came out as sections. Only plain songs are required to; for the
        // others either form will do as long as the bytes match.
        as_sections += !listed(text);
        if (song.plain) {
            EXPECT_FALSE(listed(text)) << text;
        }
        EXPECT_EQ(assemble_ok(text), bytes) << text;
    }
    // Makes sure that the songs with raw content did not all end up as listings, which would leave
    // the section form untried here.
    EXPECT_GT(as_sections, 0);
}

// Any bytes at all: random files, most with a plausible voice table.
TEST(ToolRoundTrip, RandomFilesComeBackTheSame) {
    std::mt19937 rng(1017450);
    for (int i = 0; i < 500; ++i) {
        std::vector<uint8_t> f(std::uniform_int_distribution<size_t>(0, 700)(rng));
        for (uint8_t& b : f) b = static_cast<uint8_t>(rng());
        // Every fourth file stays fully random, and so do files of 30 bytes or fewer. Twelve
        // voices need a header of 25 bytes, so the larger files always have room behind it and the
        // modulus below stays above zero.
        if (f.size() > 30 && i % 4 != 0) {
            const int n = 1 + static_cast<int>(rng() % 12);
            f[0] = static_cast<uint8_t>(n);
            for (int v = 0; v < n; ++v) {
                // Picks a start between the end of the header and the last byte. With 12 voices
                // and 31 bytes that is 25 + rng() % 6, so 25 to 30.
                const uint16_t at = static_cast<uint16_t>(1 + 2 * n + rng() % (f.size() - 2 * n - 1));
                f[1 + 2 * v] = static_cast<uint8_t>(at);
                f[2 + 2 * v] = static_cast<uint8_t>(at >> 8);
            }
        }
        SCOPED_TRACE(i);
        const std::string text = tool_disassemble(f, false);
        std::vector<uint8_t> again;
        std::string errors;
        ASSERT_EQ(tool_assemble(text, "random", &again, &errors), 0) << errors << text;
        EXPECT_EQ(again, f);
    }
}

TEST(ToolRoundTrip, LargestFileComesBackTheSame) {
    std::vector<uint8_t> f(TOOL_MAX_FILE, SONG_OP_CALL);  // every step a CALL to 0xC9C9
    // The fill byte would give a voice count of 201, which the player does not take; 12 is the
    // most it allows. The table keeps the fill, so all twelve voices start at 0xC9C9.
    f[0] = 12;
    const std::string text = tool_disassemble(f, false);
    std::vector<uint8_t> again;
    std::string errors;
    // The text for a file this large is long and so may be its errors, so only the first 500
    // characters are shown.
    ASSERT_EQ(tool_assemble(text, "large", &again, &errors), 0) << errors.substr(0, 500);
    EXPECT_EQ(again, f);
}

}  // namespace
