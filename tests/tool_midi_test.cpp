// SPDX-License-Identifier: MIT
// vmustool midi and from-midi: the MIDI file reader on hostile and odd
// files, the writer, songs out to MIDI and back to songs that play the same
// notes, the program's messages, and the exported files as Debian's MIDI
// tools read them (midicsv, timidity; skipped where they are not installed).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "format/song_format.h"
#include "tests/plugin_songs.h"
#include "tests/tool_test_util.h"
#include "tools/midi_file.h"
#include "tools/tool.h"
#include "tools/tool_midi.h"

namespace {

// --- building MIDI files ------------------------------------------------------

std::string be(uint32_t v, int bytes) {
    // Writes the low bytes of v with the highest first, the order MIDI files use: be(96, 2) gives
    // 00 60. Bits above the requested bytes are dropped.
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// The header chunk has a length of 6 and three 16-bit fields, 14 bytes in all. Nothing is checked,
// so tests can declare wrong formats, track counts or divisions.
std::string header(int format, int tracks, int division) {
    return "MThd" + be(6, 4) + be(static_cast<uint32_t>(format), 2) + be(static_cast<uint32_t>(tracks), 2) +
           be(static_cast<uint32_t>(division), 2);
}

// The length is taken from the body and so always fits it; tests that need a wrong length write
// the MTrk header by hand. The End of Track event is not added here.
std::string chunk(const std::string& body) { return "MTrk" + be(static_cast<uint32_t>(body.size()), 4) + body; }

// Event bytes from hex pairs ("00 90 3C 64").
std::string x(const char* hex) {
    std::string s;
    // Reading stops at the first token that is not hex, so text inside an event has to be joined
    // on as a plain string between two calls, as the title tests do.
    std::istringstream in(hex);
    unsigned b;
    while (in >> std::hex >> b) s += static_cast<char>(b);
    return s;
}

// The delta time of 0 lets the track end at the tick of its last event.
const std::string END = x("00 FF 2F 00");

// One track of 96 ticks a quarter note at the default 120 beats a minute: an
// engine tick is then a MIDI tick (5.2 ms).
std::string one_track(const std::string& events, int format = 0) {
    return header(format, 1, 96) + chunk(events + END);
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// --- what a song plays ----------------------------------------------------------

SongNotes notes_of(const std::vector<uint8_t>& song) {
    // A refused song is recorded as a test failure, and the caller goes on with whatever was
    // filled in.
    SongNotes n;
    std::string error;
    EXPECT_EQ(tool_song_notes(song, &n, &error), 0) << error;
    return n;
}

// "C4@0+16 E4@16+8 | n38@0+4": per voice that plays, each note's name (for
// noise the drum it stands for), start tick and length.
std::string summary(const SongNotes& n) {
    std::string s;
    for (int v = 0; v < n.voices; ++v) {
        // Silent voices leave no trace, so a place between the bars is not a voice number. A voice
        // that only carries tempo changes therefore does not alter the summary.
        if (n.notes[v].empty()) continue;
        if (!s.empty()) s += " | ";
        for (size_t i = 0; i < n.notes[v].size(); ++i) {
            const HeardNote& h = n.notes[v][i];
            if (i) s += ' ';
            // Pitches are numbered like note opcodes, but transposition can lift them above the
            // last note, where no name exists; those are written as plain numbers.
            s += h.noise ? "n" + std::to_string(midi_drum_key(h.pitch))
                         : h.pitch <= SONG_OP_NOTE_LAST ? tool_note_name(static_cast<uint8_t>(h.pitch))
                                                        : std::to_string(h.pitch);
            s += "@" + std::to_string(h.start) + "+" + std::to_string(h.length);
        }
    }
    return s;
}

// The source from-midi writes, assembled: it must assemble.
std::vector<uint8_t> song_from_midi(const std::string& midi, std::vector<std::string>* remarks = nullptr,
                                    std::string* source_out = nullptr) {
    // Runs from-midi and then the assembler, which is how the converted source is shown to be
    // valid. A failed conversion is recorded as a test failure, and the source is handed to the
    // assembler all the same.
    std::string source, error;
    std::vector<std::string> r;
    EXPECT_EQ(tool_midi_to_source(reinterpret_cast<const uint8_t*>(midi.data()), midi.size(), "in.mid", &source, &r,
                                  &error),
              0)
        << error;
    // The caller's list is replaced, not added to, so one vector can serve several conversions in
    // a test.
    if (remarks) *remarks = r;
    if (source_out) *source_out = source;
    return assemble_ok(source);
}

bool has_remark(const std::vector<std::string>& remarks, const std::string& part) {
    return std::any_of(remarks.begin(), remarks.end(),
                       [&](const std::string& r) { return r.find(part) != std::string::npos; });
}

// What from-midi lists for an export of a song: the volume's course
// (expression) is not taken, every note keeps its velocity's volume.
bool only_expression_lost(const std::vector<std::string>& remarks) {
    return std::all_of(remarks.begin(), remarks.end(), [](const std::string& r) {
        return r.find(" controller events ignored (controller 11)") != std::string::npos;
    });
}

// One entry per line with a line break after each, so comparing the result checks number, order
// and exact wording at once, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& r : v) s += r + "\n";
    return s;
}

// --- the reader -----------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string file;
    const char* error;  // the exact error, or null: the file is read
};

TEST(MidiRead, RefusesWhatCannotBeReadWithTheByteOffset) {
    const std::string hdr = header(1, 1, 96);  // 14 bytes: the first chunk is at 14, its events at 22
    // The offsets in the messages can be counted from the file. In "delta time without an event"
    // five bytes start at 22, so the event is missing at 27. In "a second chunk longer than the
    // file" the first chunk takes 14 to 25, and the length field of the second is at 30. An SMPTE
    // division stores the negative frame rate in byte 12, so 0xE7 is -25, and the ticks per frame
    // in byte 13.
    const ReadCase cases[] = {
        {"empty", "", "byte 0: the file is empty"},
        {"not MIDI", "RIFF\x10\0\0\0WAVEfmt ", "byte 0: not a MIDI file (no MThd header)"},
        {"header cut short", "MThd" + be(6, 4) + be(1, 2), "byte 10: header cut short (10 of 14 bytes)"},
        {"header length below 6", "MThd" + be(5, 4) + be(0, 2) + be(1, 2) + be(96, 2), "byte 4: header length 5 is below 6"},
        {"header longer than the file", "MThd" + be(600, 4) + be(0, 2) + be(1, 2) + be(96, 2),
         "byte 4: header of 600 bytes runs past the end of the file"},
        {"format 3", header(3, 1, 96) + chunk(END), "byte 8: format 3 is not 0, 1 or 2"},
        {"division 0", header(0, 1, 0) + chunk(END), "byte 12: time division of 0 ticks per quarter note"},
        {"SMPTE of 23 frames", header(0, 1, 0xE900 | 40) + chunk(END),
         "byte 12: SMPTE time division of 23 frames per second (24, 25, 29 or 30)"},
        {"SMPTE of 0 ticks a frame", header(0, 1, 0xE700) + chunk(END), "byte 13: SMPTE time division of 0 ticks per frame"},
        {"track chunk longer than the file", hdr + "MTrk" + be(100, 4) + x("00 90 3C 64 00 FF 2F 00"),
         "byte 18: track chunk of 100 bytes runs past the end of the file (8 left)"},
        {"delta time of five bytes", hdr + chunk(x("81 81 81 81 01 90 3C 64") + END),
         "byte 22: delta time longer than four bytes"},
        {"data byte without a status", hdr + chunk(x("00 3C 64") + END), "byte 23: data byte 0x3C without a status"},
        {"status where a data byte belongs", hdr + chunk(x("00 90 3C 80 00") + END),
         "byte 25: status byte 0x80 where a data byte belongs"},
        {"note cut short by the chunk's end", hdr + chunk(x("00 90 3C")),
         "byte 23: channel message cut short by the end of the track"},
        {"delta time without an event", hdr + chunk(x("00 90 3C 64 10")),
         "byte 27: event missing after its delta time (the track ends)"},
        {"meta event longer than its chunk", hdr + chunk(x("00 FF 01 10 41 42")),
         "byte 25: meta event of 16 bytes runs past the end of the track (2 left)"},
        {"sysex longer than its chunk", hdr + chunk(x("00 F0 05 7E 7F")),
         "byte 24: system-exclusive event of 5 bytes runs past the end of the track (2 left)"},
        {"a real-time status in a file", hdr + chunk(x("00 F8") + END), "byte 23: status byte 0xF8 has no place in a file"},
        {"a second chunk longer than the file", hdr + chunk(END) + "MTrk" + be(9, 4),
         "byte 30: track chunk of 9 bytes runs past the end of the file (0 left)"},
        // Read: odd but well-formed.
        {"format 0", one_track(x("00 90 3C 64 60 80 3C 40")), nullptr},
        {"format 2", header(2, 2, 96) + chunk(x("00 90 3C 64 60 80 3C 40") + END) + chunk(x("00 90 40 64 30 80 40 40") + END),
         nullptr},
        {"SMPTE 25 frames of 40 ticks", header(0, 1, 0xE700 | 40) + chunk(x("00 90 3C 64 83 74 80 3C 40") + END), nullptr},
        {"running status across meta and sysex", one_track(x("00 90 3C 64 00 FF 01 01 41 00 F0 01 F7 60 3C 00")), nullptr},
        {"unknown chunk, no End of Track, bytes after the last chunk",
         header(1, 1, 96) + "XTRA" + be(2, 4) + "ab" + chunk(x("00 90 3C 64 60 80 3C 40")) + "MT", nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        MidiFile f;
        std::string error;
        const std::vector<uint8_t> b = bytes(c.file);
        const int rc = midi_read(b.data(), b.size(), &f, &error);
        if (c.error) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(error, c.error);
            // A refused file leaves no tracks behind, not even those read before the error.
            EXPECT_TRUE(f.tracks.empty());
            // from-midi says the same.
            std::string source, e2;
            std::vector<std::string> remarks;
            EXPECT_EQ(tool_midi_to_source(b.data(), b.size(), "in.mid", &source, &remarks, &e2), 1);
            EXPECT_EQ(e2, c.error);
        } else {
            EXPECT_EQ(rc, 0) << error;
            EXPECT_FALSE(f.tracks.empty());
        }
    }
}

TEST(MidiRead, EventsTicksAndRunningStatus) {
    // The bytes hold seven events: a note-on, a text, a note-on of velocity 0 without its status
    // byte, a program change, a pitch bend, a system-exclusive event and End of Track. Delta times
    // add up: 0x10 gives tick 16, then 81 00 is 128 in seven-bit groups, which gives 144.
    const std::vector<uint8_t> b =
        bytes(one_track(x("00 90 3C 64 00 FF 01 01 41 10 3C 00 81 00 C2 05 00 E0 00 48 00 F0 02 01 F7")));
    MidiFile f;
    std::string error;
    ASSERT_EQ(midi_read(b.data(), b.size(), &f, &error), 0) << error;
    ASSERT_EQ(f.tracks.size(), 1u);
    const std::vector<MidiEvent>& ev = f.tracks[0].events;
    ASSERT_EQ(ev.size(), 7u);
    EXPECT_EQ(ev[0].status, 0x90);
    // The offset is that of the status byte, not of the delta time before it: the track's events
    // begin at 22 and the delta takes one byte.
    EXPECT_EQ(ev[0].offset, 22u + 1);
    EXPECT_EQ(ev[1].status, MIDI_META);
    EXPECT_EQ(ev[1].payload, "A");
    // The note-off by running status, after the meta event.
    EXPECT_EQ(ev[2].status, 0x90);
    EXPECT_EQ(ev[2].data1, 0x3C);
    EXPECT_EQ(ev[2].data2, 0);
    EXPECT_EQ(ev[2].tick, 16u);
    EXPECT_EQ(ev[3].status, 0xC2);  // one data byte
    EXPECT_EQ(ev[3].data1, 5);
    EXPECT_EQ(ev[3].tick, 144u);
    EXPECT_EQ(ev[4].status, 0xE0);
    // The bend value has 14 bits with the low seven first: 0x48 << 7 is 0x2400.
    EXPECT_EQ(ev[4].data1 | ev[4].data2 << 7, 0x2400);
    EXPECT_EQ(ev[5].status, MIDI_SYSEX);
    EXPECT_EQ(ev[5].payload, std::string("\x01\xF7", 2));
    // The closing F7 stays in the payload, which is as long as the event's length byte says.
    EXPECT_EQ(ev[6].data1, MIDI_META_END_OF_TRACK);
    EXPECT_TRUE(f.warnings.empty()) << joined(f.warnings);
}

TEST(MidiRead, WarningsForWhatIsOddButReadable) {
    const std::vector<uint8_t> b =
        bytes(header(0, 3, 96) + "XTRA" + be(2, 4) + "ab" + chunk(x("00 90 3C 64")) + chunk(END + "zz") + "MT");
    MidiFile f;
    std::string error;
    ASSERT_EQ(midi_read(b.data(), b.size(), &f, &error), 0) << error;
    // Counted through the file: the unknown chunk takes bytes 14 to 23, and the first track 24 to
    // 35, so its missing end is reported at 36. The second track's events start at 44, its End of
    // Track fills 44 to 47, and the extra bytes stand at 48 and 50. The last two warnings concern
    // the file as a whole and carry no offset. The skipped chunk does not count as a track.
    EXPECT_EQ(joined(f.warnings),
              "byte 14: chunk that is not a track skipped\n"
              "byte 36: track without End of Track\n"
              "byte 48: 2 bytes after End of Track ignored\n"
              "byte 50: 2 bytes after the last chunk ignored\n"
              "the header declares 3 tracks, the file holds 2\n"
              "format 0 with 2 tracks\n");
}

TEST(MidiWrite, ReadsBackAsWritten) {
    MidiFile f{};
    f.format = 1;
    f.division = 480;
    MidiTrack t;
    // Builds an event at an absolute tick; turning ticks into delta times is the writer's work.
    auto ev = [](uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2, const std::string& payload = "") {
        MidiEvent e{};
        e.tick = tick, e.status = status, e.data1 = d1, e.data2 = d2, e.payload = payload;
        return e;
    };
    // The 300-byte system-exclusive event needs a length of two bytes, 82 2C, since one byte holds
    // at most 127. The list ends without an End of Track, and the second track is empty, to see
    // that the writer completes both.
    t.events = {ev(0, MIDI_META, MIDI_META_TRACK_NAME, 0, "lead"), ev(0, 0xC1, 80, 0), ev(0, 0x91, 60, 100),
                ev(200, 0x81, 60, 64), ev(200, MIDI_SYSEX, 0, 0, std::string(300, '\x11')),
                // A gap longer than a delta time holds.
                ev(0x10000010ull, 0x91, 62, 1), ev(0x10000020ull, 0x81, 62, 0)};
    f.tracks = {t, MidiTrack{}};
    const std::vector<uint8_t> b = midi_write(f);
    MidiFile back;
    std::string error;
    ASSERT_EQ(midi_read(b.data(), b.size(), &back, &error), 0) << error;
    EXPECT_EQ(back.format, 1);
    EXPECT_EQ(back.division, 480);
    ASSERT_EQ(back.tracks.size(), 2u);
    std::vector<MidiEvent> got;
    // No text event was written above, so one that is read back came from the writer. Leaving it
    // out keeps got[i] lined up with t.events[i].
    for (const MidiEvent& e : back.tracks[0].events)
        if (!(e.status == MIDI_META && e.data1 == MIDI_META_TEXT)) got.push_back(e);  // the gap's filler
    ASSERT_EQ(got.size(), t.events.size() + 1);
    for (size_t i = 0; i < t.events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].tick, t.events[i].tick);
        EXPECT_EQ(got[i].status, t.events[i].status);
        EXPECT_EQ(got[i].data1, t.events[i].data1);
        EXPECT_EQ(got[i].data2, t.events[i].data2);
        EXPECT_EQ(got[i].payload, t.events[i].payload);
    }
    EXPECT_EQ(got.back().data1, MIDI_META_END_OF_TRACK);  // added
    ASSERT_EQ(back.tracks[1].events.size(), 1u);          // an empty track gets its End of Track
    EXPECT_TRUE(back.warnings.empty()) << joined(back.warnings);
}

// --- from-midi ------------------------------------------------------------------

struct ImportCase {
    const char* name;
    std::string file;
    const char* notes;   // summary() of the assembled song
    const char* remark;  // a remark that must be there, or null for none at all
};

TEST(FromMidi, OddFilesGiveSongsThatPlayTheirNotes) {
    const ImportCase cases[] = {
        {"velocity 0 is a note-off", one_track(x("00 90 3C 64 10 90 3C 00 00 90 3E 64 08 80 3E 00")), "C4@0+16 D4@16+8",
         nullptr},
        {"running status across meta events", one_track(x("00 90 3C 64 00 FF 01 01 41 10 3C 00 00 3E 64 08 3E 00")),
         "C4@0+16 D4@16+8", nullptr},
        // The second note-on of a sounding key ends the first; the later
        // note-offs end the notes in turn.
        {"overlapping notes on one key", one_track(x("00 90 3C 64 0A 90 3C 64 0A 80 3C 00 0A 80 3C 00")),
         "C4@0+10 C4@10+10", nullptr},
        {"a chord is split into lines", one_track(x("00 90 3C 64 00 90 40 64 00 90 43 64 20 80 3C 00 00 80 40 00 00 80 43 00")),
         "G4@0+32 | E4@0+32 | C4@0+32", nullptr},
        {"a quarter tone by pitch bend", one_track(x("00 E0 00 50 00 90 3C 64 10 80 3C 00 00 E0 00 40 00 90 3C 64 10 80 3C 00")),
         "C4+@0+16 C4@16+16", nullptr},
        {"pitch bend range of one semitone", one_track(x("00 B0 65 00 00 B0 64 00 00 B0 06 01 00 E0 00 60 00 90 3C 64 10 80 3C 00")),
         "C4+@0+16", nullptr},
        {"drums become noise", one_track(x("00 99 24 64 08 89 24 00 00 99 26 64 08 89 26 00 00 99 2A 64 08 89 2A 00")),
         "n36@0+8 n38@8+8 n42@16+8", nullptr},
        {"a note without a note-off", one_track(x("00 90 3C 64 30 FF 01 00")), "C4@0+48", "without a note-off"},
        {"a key out of range", one_track(x("00 90 10 64 10 80 10 00 00 90 3C 64 10 80 3C 00")), "C4@16+16",
         "1 notes outside A0 .. G#8+"},
        {"format 2", header(2, 2, 96) + chunk(x("00 90 3C 64 60 80 3C 40") + END) + chunk(x("00 90 40 64 30 80 40 40") + END),
         "C4@0+96 | E4@0+48", "format 2"},
        // 25 frames of 40 ticks: 1000 ticks a second, so the 500 ticks are
        // half a second and the engine's ticks are the file's.
        {"SMPTE time division", header(0, 1, 0xE700 | 40) + chunk(x("00 90 3C 64 83 74 80 3C 40") + END), "C4@0+500",
         "SMPTE time division: 25 frames a second of 40 ticks"},
        {"no notes", one_track(x("00 FF 01 02 68 69")), "", "the file has no notes"},
        // What the song cannot take is listed: programs but the square lead,
        // a bend that would move a sounding note, controllers but the bend
        // range's and full volume.
        {"a program change", one_track(x("00 C0 00 00 90 3C 64 10 80 3C 00")), "C4@0+16", "1 program changes ignored"},
        {"the square lead's program", one_track(x("00 C0 50 00 B0 07 7F 00 90 3C 64 10 80 3C 00")), "C4@0+16", nullptr},
        {"a bend while a note sounds", one_track(x("00 90 3C 64 08 E0 00 50 08 80 3C 00 00 E0 00 40")), "C4@0+16",
         "1 pitch bends while a note sounds ignored: a note keeps the bend it starts with"},
        {"controllers", one_track(x("00 B0 07 64 00 B0 40 7F 00 B0 0B 7F 00 B0 07 64 00 90 3C 64 10 80 3C 00")), "C4@0+16",
         "3 controller events ignored (controllers 7, 64)"},
        // 960 ticks a quarter note: ticks of 0.52 ms; ten minutes later a
        // second note, beyond the players' 2^18 ticks twice over, so the
        // ticks are made four times as long.
        {"a long song gets coarser ticks", header(0, 1, 960) + chunk(x("00 90 3C 64 40 80 3C 00 A3 94 00 90 3E 64 40 80 3E 00") + END),
         "C4@0+16 D4@144016+16", "ticks made coarser so that the song stays within the players' bound of 262144 ticks"},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> remarks;
        std::string source;
        const std::vector<uint8_t> song = song_from_midi(c.file, &remarks, &source);
        if (song.empty()) continue;
        EXPECT_EQ(summary(notes_of(song)), c.notes) << source;
        if (c.remark)
            EXPECT_TRUE(has_remark(remarks, c.remark)) << joined(remarks);
        else
            EXPECT_TRUE(remarks.empty()) << joined(remarks);
        for (const std::string& r : remarks) EXPECT_NE(source.find(";   " + r), std::string::npos) << r;
    }
}

// A delta time as a variable-length quantity.
std::string vlq(uint32_t v) {
    std::string s(1, static_cast<char>(v & 0x7F));
    while (v >>= 7) s.insert(s.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    return s;
}

// The players stop a run after an hour of song time: a file of 3700 s
// becomes a song that ends before it, with the notes after it dropped and
// said so, whose measuring run reaches its end.
TEST(FromMidi, ASongLongerThanAnHourEndsWithinIt) {
    // 96 ticks a quarter. Notes at 0 s, 3500 s and 3650 s; End of Track at
    // 3700 s. At 120 beats a minute throughout (192 ticks a second) the tick
    // bound makes the engine's ticks four times as long: 24 a quarter,
    // 20.8 ms each. The second file goes twice as fast from 1800 s on (384
    // ticks a second), so the hour ends at another tick.
    const std::string plain = x("00 90 3C 64") + vlq(96) + x("80 3C 00") + vlq(3500 * 192 - 96) + x("90 3E 64") +
                              vlq(96) + x("80 3E 00") + vlq(150 * 192 - 96) + x("90 40 64") + vlq(96) +
                              x("80 40 00") + vlq(50 * 192 - 96) + x("FF 2F 00");
    const std::string faster = x("00 90 3C 64") + vlq(96) + x("80 3C 00") + vlq(1800 * 192 - 96) +
                               x("FF 51 03 03 D0 90") + vlq(1700 * 384) + x("90 3E 64") + vlq(96) + x("80 3E 00") +
                               vlq(150 * 384 - 96) + x("90 40 64") + vlq(96) + x("80 40 00") + vlq(50 * 384 - 96) +
                               x("FF 2F 00");
    const struct {
        const char* name;
        std::string file;
        const char* notes;  // the summary, or null: two notes, C4 and D4
    } cases[] = {{"one tempo", header(0, 1, 96) + chunk(plain), "C4@0+24 D4@168000+24"},
                 {"a tempo change", header(0, 1, 96) + chunk(faster), nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> remarks;
        std::string source;
        const std::vector<uint8_t> song = song_from_midi(c.file, &remarks, &source);
        ASSERT_FALSE(song.empty());
        const std::string heard = summary(notes_of(song));
        if (c.notes) EXPECT_EQ(heard, c.notes);
        else EXPECT_TRUE(heard.rfind("C4@0+", 0) == 0 && heard.find(" D4@") != std::string::npos &&
                         heard.find("E4") == std::string::npos) << heard;
        EXPECT_TRUE(has_remark(remarks, "on dropped: the players stop a song after one hour of song time"))
            << joined(remarks);
        SongRunReport facts;
        std::string error;
        ASSERT_EQ(tool_song_facts(song, &facts, &error), 0) << error;
        EXPECT_FALSE(facts.length_bounded);
        EXPECT_LT(facts.song_s, 3600.0);
        EXPECT_GT(facts.song_s, 3598.0);
    }
}

TEST(FromMidi, TempoMapTitleAndVoices) {
    // Track 0: the title and two tempos; track 1 a melody; track 2 drums.
    const std::string file =
        header(1, 3, 96) +
        chunk(x("00 FF 03 04") + "Tune" + x("00 FF 01 06") + "line 2" + x("00 FF 51 03 07 A1 20") +
              x("83 00 FF 51 03 03 D0 90") + END) +  // 500000 us, then 250000 us from tick 384
        chunk(x("00 FF 03 04") + "Lead" + x("00 FF 01 03") + "abc" +  // text of a voice track: not the title
              x("00 90 45 64 83 00 80 45 00 00 90 47 7F 83 00 80 47 00") + END) +
        chunk(x("00 99 24 64 83 00 89 24 00 00 99 24 64 83 00 89 24 00") + END);
    std::vector<std::string> remarks;
    std::string source;
    // A tick of 500000 / 96 us times 1.01745 units per us gives 5299.2, and half of that 2649.6.
    // Both are rounded to whole units, 5299 and 2650.
    const std::vector<uint8_t> song = song_from_midi(file, &remarks, &source);
    ASSERT_FALSE(song.empty());
    EXPECT_TRUE(remarks.empty()) << joined(remarks);
    const SongNotes n = notes_of(song);
    EXPECT_EQ(summary(n), "A4@0+384 B4@384+384 | n36@0+384 n36@384+384");
    // Title lines are padded with blanks to 40 characters. The first comes from the name of track
    // 0, the second from its text event.
    EXPECT_EQ(n.title[0], std::string("Tune") + std::string(36, ' '));
    EXPECT_EQ(n.title[1], std::string("line 2") + std::string(34, ' '));
    EXPECT_EQ(n.title[2], std::string(40, ' '));
    // 500000 / 96 us a tick is tempo 5299.2, then half that.
    ASSERT_EQ(n.tempos.size(), 2u);
    EXPECT_EQ(n.tempos[0].tick, 0u);
    EXPECT_EQ(n.tempos[0].tempo, 5299);
    EXPECT_EQ(n.tempos[1].tick, 384u);
    EXPECT_EQ(n.tempos[1].tempo, 2650);
    EXPECT_EQ(n.end_tick, 768u);
    // The rounded tempos move the length slightly: (384 x 5299 + 384 x 2650) / 1017450 is 3.00007
    // s, within the tolerance.
    EXPECT_NEAR(n.song_s, 3.0, 0.001);  // four quarters of 0.5 s, four of 0.25 s
    // Velocity 100 and 127 as the envelope's peak.
    EXPECT_EQ(n.notes[0][0].peak, 12);
    EXPECT_EQ(n.notes[0][1].peak, 15);
    // Tracks count from 0 and channels from 1 in this comment line, so status 0x90 in the second
    // track appears as track 1, channel 1.
    EXPECT_NE(source.find("; track 1 \"Lead\", channel 1"), std::string::npos) << source;
    EXPECT_NE(source.find("PERC noise"), std::string::npos) << source;
}

// Tempo changes: a silent voice of their own holds them while a voice is
// free; with twelve voices in use, each goes to a voice that fetches at its
// tick: here into a rest that is split; one in the middle of every voice's
// note waits for the next command any voice fetches.
TEST(FromMidi, TempoChangesWhereAVoiceFetches) {
    // Tempos change at ticks 0, 48 and 100. The first melody fetches at 0, 96 and 144; the second
    // rests to 80, then fetches at 80, 120, 130 and 144. Each filler holds a single note of 144
    // ticks on a key of its own. Ten fillers and the two melodies use all twelve voices.
    auto file = [](int fillers) {
        std::string f = header(1, 3 + fillers, 96) +
                        chunk(x("00 FF 51 03 07 A1 20 30 FF 51 03 03 D0 90 34 FF 51 03 06 1A 80") + END) +  // 500000, 250000, 400000 us
                        chunk(x("00 90 3C 64 60 80 3C 00 00 90 3E 64 30 80 3E 00") + END) +
                        chunk(x("50 90 40 64 28 80 40 00 0A 90 41 64 0E 80 41 00") + END);
        for (int i = 0; i < fillers; ++i) {
            char ev[40];
            std::snprintf(ev, sizeof ev, "00 90 %02X 64 81 10 80 %02X 00", 0x50 + i, 0x50 + i);  // 144 ticks
            f += chunk(x(ev) + END);
        }
        return f;
    };
    // In engine units 500000, 250000 and 400000 us a quarter note become 5299, 2650 and 4239. Only
    // the tick of the last change depends on whether a voice is free.
    auto expect_tempos = [](const SongNotes& n, uint32_t last_tick) {
        ASSERT_EQ(n.tempos.size(), 3u);
        EXPECT_EQ(n.tempos[0].tick, 0u);
        EXPECT_EQ(n.tempos[0].tempo, 5299);
        EXPECT_EQ(n.tempos[1].tick, 48u);
        EXPECT_EQ(n.tempos[1].tempo, 2650);
        EXPECT_EQ(n.tempos[2].tick, last_tick);
        EXPECT_EQ(n.tempos[2].tempo, 4239);
    };
    std::vector<std::string> remarks;
    std::string source;
    // Two voices carry the notes, and a third is added for the tempo changes. It starts on channel
    // 3, the silent one, so it cannot be heard, and each change stays at its exact tick.
    SongNotes n = notes_of(song_from_midi(file(0), &remarks, &source));
    EXPECT_EQ(summary(n), "C4@0+96 D4@96+48 | E4@80+40 F4@130+14");
    EXPECT_EQ(n.voices, 3);
    EXPECT_TRUE(remarks.empty()) << joined(remarks);
    expect_tempos(n, 100);
    EXPECT_NE(source.find("voice 2\n    VOICE 0 3 "), std::string::npos) << source;

    // With no voice free, the change at 48 goes into the second melody's rest of 80, split into 48
    // and 32. At tick 100 all voices are inside notes, and the earliest fetch after it is the end
    // of E4 at 120.
    n = notes_of(song_from_midi(file(10), &remarks, &source));
    EXPECT_EQ(n.voices, 12);
    // Forty characters cover the two melodies and the bar after them; the fillers are left out of
    // the comparison.
    EXPECT_EQ(summary(n).substr(0, 40), "C4@0+96 D4@96+48 | E4@80+40 F4@130+14 | ");
    EXPECT_EQ(joined(remarks), "the tempo change at engine tick 100 moved to tick 120, where a voice fetches its next command\n");
    expect_tempos(n, 120);
    // The operand of TEMPO is twice the tick length in engine units, so 2650 is written as 5300.
    EXPECT_NE(source.find("    REST 48\n    TEMPO 5300 "), std::string::npos) << source;
    EXPECT_NE(source.find("    REST 32\n    VOLUME"), std::string::npos) << source;

    // Two changes inside the only notes of twelve voices wait for the song's end.
    std::string twelve = header(1, 13, 96) + chunk(x("0A FF 51 03 03 D0 90 0A FF 51 03 07 A1 20") + END);
    for (int i = 0; i < 12; ++i) {
        char ev[40];
        std::snprintf(ev, sizeof ev, "00 90 %02X 64 60 80 %02X 00", 0x40 + i, 0x40 + i);
        twelve += chunk(x(ev) + END);
    }
    // The changes fall at ticks 10 and 20, and the notes all last from 0 to 96. Both changes land
    // on tick 96, and the longest delay is 96 - 10 = 86. Several moved changes share one remark.
    song_from_midi(twelve, &remarks);
    EXPECT_EQ(joined(remarks),
              "2 tempo changes moved to the next tick at which a voice fetches a command (the first from tick 10 to 96, "
              "at most 86 ticks later)\n");
}

TEST(FromMidi, WhatDoesNotFitIsListed) {
    // Thirteen tracks of one note each: twelve voices, one line dropped. Five
    // of them drums: the fifth drum line finds no chip without a noise voice.
    std::string file = header(1, 13, 96);
    // Tracks 0 to 7 hold one tone each on different keys, and tracks 8 to 12 the same drum on
    // channel 9. All notes sound together, so no two tracks can share a voice.
    for (int t = 0; t < 13; ++t) {
        const bool drum = t >= 8;
        char ev[64];
        std::snprintf(ev, sizeof ev, "00 %s %02X 64 10 %s %02X 00", drum ? "99" : "90", drum ? 0x24 : 0x30 + t,
                      drum ? "89" : "80", drum ? 0x24 : 0x30 + t);
        file += chunk(x(ev) + END);
    }
    std::vector<std::string> remarks;
    const std::vector<uint8_t> song = song_from_midi(file, &remarks);
    ASSERT_FALSE(song.empty());
    EXPECT_TRUE(has_remark(remarks, "1 lines beyond twelve voices (1 with drums: at most one noise voice per chip) dropped, 1 notes"))
        << joined(remarks);
    const SongNotes n = notes_of(song);
    EXPECT_EQ(n.voices, 12);
    int noise_voices = 0;
    // Marks the chips that already have a noise voice. Four noise voices with no chip used twice
    // means that each chip has exactly one.
    bool chip_noise[4] = {};
    for (int v = 0; v < 12; ++v) {
        ASSERT_EQ(n.notes[v].size(), 1u) << v;
        if (!n.notes[v][0].noise) continue;
        ++noise_voices;
        EXPECT_FALSE(chip_noise[n.notes[v][0].chip]) << "two noise voices on chip " << int(n.notes[v][0].chip);
        chip_noise[n.notes[v][0].chip] = true;
    }
    EXPECT_EQ(noise_voices, 4);

    // A chord of fourteen keys in one track: twelve lines, two notes dropped.
    std::string chord, release;
    // The note-ons all come at tick 0. Only the first note-off has a delta time, 0x20, so all keys
    // end together at tick 32. The blank at the end of each piece keeps the hex pairs apart when
    // the pieces are joined.
    for (int k = 0; k < 14; ++k) {
        char ev[32];
        std::snprintf(ev, sizeof ev, "00 90 %02X 64 ", 0x30 + k);
        chord += ev;
        std::snprintf(ev, sizeof ev, "%s 80 %02X 00 ", k ? "00" : "20", 0x30 + k);
        release += ev;
    }
    std::vector<std::string> r1;
    const SongNotes wide = notes_of(song_from_midi(one_track(x(chord.c_str()) + x(release.c_str())), &r1));
    EXPECT_EQ(wide.voices, 12);
    EXPECT_TRUE(has_remark(r1, "2 notes beyond twelve lines sounding at once dropped")) << joined(r1);

    // A song larger than the file format allows is cut, and says where.
    std::string many;
    // This makes 15000 notes of one tick with one tick of silence between them. A NOTE and a REST
    // take six bytes, so the song would need about 90000 bytes.
    for (int i = 0; i < 30000; ++i) many += x(i % 2 ? "01 80 3C 00" : "01 90 3C 64");
    std::vector<std::string> r2;
    const std::vector<uint8_t> cut = song_from_midi(one_track(many), &r2);
    ASSERT_FALSE(cut.empty());
    EXPECT_LE(cut.size(), 65535u);
    EXPECT_TRUE(has_remark(r2, "on dropped: the song would be larger than 65535 bytes")) << joined(r2);
}

// --- export and the round trip --------------------------------------------------

// Quarter tones through TRANS with mask 255, a subroutine, a NOTE of
// duration 0 (not heard), a voice that moves to another chip, tempo changes,
// and a voice that switches between noise and tone.
const char* const ROUND_TRIP =
    "title \"ROUND TRIP\"\n"
    "title \"\"\n"
    "title \"third line\"\n"
    "voice 0\n"
    "    TEMPO 10174\n"
    "    TRANS 0, 0xFF\n"
    "    ATTACK 0x4000\n"
    "    VOLUME 0xC000\n"
    "    NOTE C4 40\n"
    "    NOTE C4+ 20\n"
    "    REST 10\n"
    "    TRANS 3, 0xFF\n"
    "    CALL phrase\n"
    "    NOTE E4 0\n"
    "    TEMPO 8000\n"
    "    VOICE 3 0\n"
    "    NOTE E4 30\n"
    "    TEMPO 12000\n"
    "    VOLUME 0x8000\n"
    "    NOTE G4 50\n"
    "    STOP\n"
    "sub phrase\n"
    "    NOTE D4 15\n"
    "    NOTE D4+ 15\n"
    "    RETURN\n"
    "voice 1\n"
    "    PERC noise\n"
    "    ATTACK 0xF000\n"
    "    VOLUME 0xF000\n"
    "    DECAY 0x0800\n"
    "    NOTE C2 10\n"
    "    REST 20\n"
    "    PERC tone\n"
    "    NOTE C2 30\n"
    "    PERC noise\n"
    "    NOTE A6 10\n"
    "    REST 100\n"
    "    DONE\n";

// Noise notes come back as the drum they stand for; everything else as it was.
void expect_same_notes(const SongNotes& a, const SongNotes& b) {
    // Each voice that plays becomes one string, and the strings are sorted, so the comparison does
    // not depend on which voice number a line gets on its way back. Silent voices are skipped, as
    // the returned song may hold its tempo changes in one of its own.
    auto lists = [](const SongNotes& n) {
        std::vector<std::string> l;
        for (int v = 0; v < n.voices; ++v) {
            if (n.notes[v].empty()) continue;
            std::string s;
            for (const HeardNote& h : n.notes[v])
                s += (h.noise ? "n" + std::to_string(midi_drum_key(h.pitch)) : std::to_string(h.pitch)) + "@" +
                     std::to_string(h.start) + "+" + std::to_string(h.length) + " ";
            l.push_back(s);
        }
        std::sort(l.begin(), l.end());
        return l;
    };
    EXPECT_EQ(lists(a), lists(b));
}

// Keeps what a song plays before and after the trip, the MIDI file in between, and the remarks of
// each direction apart, so that a test can tell which conversion lost something.
struct RoundTrip {
    SongNotes before, after;
    MidiFile midi;
    std::vector<std::string> remarks_out, remarks_in;
};

// Exports the song, reads the MIDI file with the reader, converts it back to source and assembles
// that. Any warning from the reader is a failure, since the writer's own files should have nothing
// odd in them. If the assembled song is empty, after is not filled.
RoundTrip round_trip(const std::vector<uint8_t>& song) {
    RoundTrip r;
    r.before = notes_of(song);
    std::vector<uint8_t> midi;
    std::string error;
    EXPECT_EQ(tool_song_to_midi(song, &midi, &r.remarks_out, &error), 0) << error;
    EXPECT_EQ(midi_read(midi.data(), midi.size(), &r.midi, &error), 0) << error;
    EXPECT_TRUE(r.midi.warnings.empty()) << joined(r.midi.warnings);
    const std::vector<uint8_t> back = song_from_midi(std::string(midi.begin(), midi.end()), &r.remarks_in);
    if (!back.empty()) r.after = notes_of(back);
    return r;
}

// The longest tick of a song's tempos, in seconds.
double longest_tick_s(const SongNotes& n) {
    // A tempo is the tick length in units of 1/1017450 s, so 10174 is about 10 ms. The result
    // serves as the tolerance for song times. Starting from 1 keeps it above zero when the tempos
    // are all 0.
    unsigned t = 1;
    for (const HeardTempo& h : n.tempos) t = std::max<unsigned>(t, h.tempo);
    return t / 1017450.0;
}

TEST(MidiRoundTrip, TestSongGivesBackItsNotes) {
    const RoundTrip r = round_trip(assemble_ok(ROUND_TRIP));
    EXPECT_EQ(summary(r.before),
              "C4@0+40 C4+@40+20 D#4+@70+15 E4@85+15 F4+@100+30 G#4+@130+40 | n36@0+10 C2@30+30 n42@60+10");
    expect_same_notes(r.before, r.after);
    EXPECT_EQ(r.after.end_tick, r.before.end_tick);
    EXPECT_NEAR(r.after.song_s, r.before.song_s, longest_tick_s(r.before));
    for (int l = 0; l < 4; ++l) EXPECT_EQ(r.after.title[l], r.before.title[l]) << l;
    EXPECT_EQ(r.before.title[2], "third line" + std::string(30, ' '));
    EXPECT_TRUE(r.remarks_out.empty()) << joined(r.remarks_out);
    EXPECT_TRUE(only_expression_lost(r.remarks_in)) << joined(r.remarks_in);

    // The file itself: a tempo track with the title, then a track per voice.
    ASSERT_EQ(r.midi.tracks.size(), 3u);
    EXPECT_EQ(r.midi.format, 1);
    std::vector<std::string> texts, names;
    std::vector<std::pair<uint64_t, uint32_t>> tempos;
    for (const MidiTrack& t : r.midi.tracks)
        for (const MidiEvent& e : t.events) {
            if (e.status != MIDI_META) continue;
            if (e.data1 == MIDI_META_TRACK_NAME) names.push_back(e.payload);
            if (e.data1 == MIDI_META_TEXT) texts.push_back(e.payload);
            if (e.data1 == MIDI_META_TEMPO) {
                const auto* p = reinterpret_cast<const uint8_t*>(e.payload.data());
                tempos.push_back({e.tick, static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2])});
            }
        }
    EXPECT_EQ(joined(names), "ROUND TRIP\nvoice 0: chip 0 channel A\nvoice 1: chip 1 channel B\n");
    EXPECT_EQ(joined(texts), "ROUND TRIP\n\nthird line\nchip 3 channel A\n");
    // MIDI tempo = ticks a quarter x tick length.
    ASSERT_EQ(tempos.size(), r.before.tempos.size());
    for (size_t i = 0; i < tempos.size(); ++i) {
        EXPECT_EQ(tempos[i].first, r.before.tempos[i].tick);
        EXPECT_NEAR(tempos[i].second, r.midi.division * r.before.tempos[i].tempo / 1.01745, 0.5);
    }
    // Voice 0 on channel 0, bent a quarter tone up for C4+ and back; voice
    // 1's noise on the drum channel, its tone note on channel 1.
    std::vector<std::string> ch0, ch1;
    for (const MidiEvent& e : r.midi.tracks[1].events)
        if (e.status == 0xE0) ch0.push_back(std::to_string(e.tick) + ":" + std::to_string(e.data1 | e.data2 << 7));
    EXPECT_EQ(joined(ch0), "40:10240\n85:8192\n100:10240\n");
    for (const MidiEvent& e : r.midi.tracks[2].events)
        if ((e.status & 0xF0) == MIDI_NOTE_ON)
            ch1.push_back(std::to_string(e.status & 15) + "/" + std::to_string(e.data1) + "/" + std::to_string(e.data2));
    EXPECT_EQ(joined(ch1), "9/36/127\n1/36/127\n9/42/127\n");
}

TEST(MidiRoundTrip, WhatMidiCannotSayIsListed) {
    // Voice 0 rests, then plays a NOTE whose duration bytes voice 1's CALL
    // wrote over (its return slot), then stops; voice 1 stops too: the song
    // never ends. Voice 2 is on the silent channel; voice 3 plays above MIDI's
    // keys and spends ticks at tempo 0.
    const std::vector<uint8_t> rewrite = {2, 5, 0, 14, 0, 192, 5, 0, 78, 10, 0, 203, 0, 0, 201, 7, 0};
    RoundTrip r = round_trip(rewrite);
    // With two voices the return slots of a CALL to 7 are at 7 and 9. Voice 1 uses the second,
    // which is the duration of the NOTE at 8. Its return address, 14 + 3 = 17, is written there at
    // tick 0, so the note read at tick 5 lasts 17 ticks, not 10.
    EXPECT_EQ(summary(r.before), "C4@5+17");
    EXPECT_TRUE(has_remark(r.remarks_out, "voice 0: 1 notes read from bytes that a CALL's return slots wrote over (first at 0x0008)"))
        << joined(r.remarks_out);
    EXPECT_TRUE(has_remark(r.remarks_out, "the song does not end: exported up to the run's bound (262144 ticks)"))
        << joined(r.remarks_out);

    // G#8 is 190, and TRANS 60 lifts it to 250 quarter tones above A0, which is MIDI key 21 + 125
    // = 146, beyond the last key, 127. The same ten ticks run at tempo 0.
    const char* const odd =
        "voice 0\n    NOTE C4 10\n    STOP\n"
        "voice 1\n    NOTE C4 10\n    STOP\n"
        "voice 2\n    VOICE 0 3\n    NOTE C4 10\n    NOTE D4 10\n    STOP\n"
        "voice 3\n    TEMPO 0\n    TRANS 60\n    NOTE G#8 10\n    TEMPO 4096\n    TRANS 0\n    NOTE A4 10\n"
        "    VOICE 0 0\n    NOTE B4 5\n    DONE\n";
    r = round_trip(assemble_ok(odd));
    EXPECT_TRUE(has_remark(r.remarks_out, "voice 2: 2 notes on the silent channel 3 left out")) << joined(r.remarks_out);
    EXPECT_TRUE(has_remark(r.remarks_out, "1 notes above MIDI key 127")) << joined(r.remarks_out);
    EXPECT_TRUE(has_remark(r.remarks_out, "10 ticks at tempo 0 take no time")) << joined(r.remarks_out);
    // Voice 3 moves onto voice 0's channel at tick 20: voice 0 has stopped by then.
    EXPECT_FALSE(has_remark(r.remarks_out, "same chip channel")) << joined(r.remarks_out);
    // The notes on the silent channel and the one above the key range are gone. The ten ticks at
    // tempo 0 still count as ticks, so A4 keeps its start at 10.
    EXPECT_EQ(summary(r.after), "C4@0+10 | C4@0+10 | A4@10+10 B4@20+5");

    // Both voices play on chip 0, channel 0. E4 sounds from tick 5 to 15 and overlaps C4, which
    // ends at 10, as well as D4, which starts there.
    const char* const shared =
        "voice 0\n    NOTE C4 10\n    NOTE D4 10\n    STOP\n"
        "voice 1\n    VOICE 0 0\n    REST 5\n    NOTE E4 10\n    REST 10\n    DONE\n";
    r = round_trip(assemble_ok(shared));
    EXPECT_TRUE(has_remark(r.remarks_out,
                           "voices 0 and 1: 2 notes while the other sounds on the same chip channel, where only the last one "
                           "written is heard"))
        << joined(r.remarks_out);
}

// The plug-in tests' songs: the default tempo, the longest tick, tempo 969,
// ticks that take almost no time, PERC, a song that never ends.
TEST(MidiRoundTrip, TestSongsGiveBackTheirNotes) {
    const struct {
        const char* name;
        SongBuilder song;
    } songs[] = {{"tune", tune_song()},         {"long", long_song()},
                 {"fast", fast_song()},         {"tempo 969", tempo_969_song()},
                 {"silent ticks", silent_ticks_song()}, {"perc", perc_song()},
                 {"endless", endless_song()}};
    for (const auto& c : songs) {
        SCOPED_TRACE(c.name);
        const RoundTrip r = round_trip(c.song.bytes);
        expect_same_notes(r.before, r.after);
        EXPECT_EQ(r.after.tempos.size(), r.before.tempos.size());
        if (!r.before.ended) {
            EXPECT_TRUE(has_remark(r.remarks_out, "the song does not end")) << joined(r.remarks_out);
            continue;
        }
        EXPECT_EQ(r.after.end_tick, r.before.end_tick);
        EXPECT_NEAR(r.after.song_s, r.before.song_s, longest_tick_s(r.before));
        EXPECT_TRUE(only_expression_lost(r.remarks_in)) << joined(r.remarks_in);
    }
}

// A song that loops has the loop marked in the tempo track: "loopStart" at
// the loop's first tick, "loopEnd" where its first time round ends (MIDI
// ticks are ticks). Songs that end, or fall silent, have no markers.
TEST(MidiLoop, MarkersAtTheLoopsTicks) {
    constexpr uint8_t C4 = 96;
    struct Case {
        const char* name;
        SongBuilder song;
        int64_t start, end;  // the markers' ticks; -1: none
    };
    std::vector<Case> cases;
    {
        // Intro of 12 ticks, then a loop of 16 entered through CALL J (a
        // subroutine of RETURN J alone): it repeats from boundary 13.
        SongBuilder s(1);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).note(C4, 7).note(C4 + 4, 5).cmd(SONG_OP_CALL, j);
        s.note(C4 + 7, 10).note(C4 + 2, 6).cmd(SONG_OP_RETURN, j);
        cases.push_back({"intro then a call back", s, 13, 13 + 16});
    }
    {
        // Voices looping every 12 (from 1), 18 (from 6) and 8 ticks (from 1):
        // the song's loop is their common multiple, 72, from boundary 6.
        SongBuilder s(3);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        s.voice(0).cmd(SONG_OP_CALL, j).note(C4, 12).cmd(SONG_OP_RETURN, j);
        s.voice(1).note(C4, 5).cmd(SONG_OP_CALL, j).note(C4 + 3, 9).note(C4 + 5, 9).cmd(SONG_OP_RETURN, j);
        s.voice(2).cmd(SONG_OP_CALL, j).note(C4 - 24, 3).note(C4 - 12, 5).cmd(SONG_OP_RETURN, j);
        cases.push_back({"three loops", s, 6, 6 + 72});
    }
    {
        // A subroutine S called twice a round from two places: its return
        // slot changes within each round. The tool runs the plug-in's engine,
        // whose load has run the song once already, leaving the slot as a
        // round leaves it: the notes exported, and so the markers, repeat
        // from boundary 1 (a fresh start, as vmusplay's, repeats from 5).
        SongBuilder s(1);
        const uint16_t j = s.subroutine();
        s.cmd(SONG_OP_RETURN, j);
        const uint16_t sub = s.subroutine();
        s.note(C4 + 12, 3).cmd(SONG_OP_RETURN, sub);
        s.voice(0).cmd(SONG_OP_CALL, j).note(C4, 4).cmd(SONG_OP_CALL, sub).note(C4 + 2, 6).cmd(SONG_OP_CALL, sub);
        s.cmd(SONG_OP_RETURN, j);
        cases.push_back({"a loop that rewrites a return slot each time round", s, 1, 1 + 16});
    }
    {
        SongBuilder s(1);
        s.voice(0).note(C4, 20).done();
        cases.push_back({"a song that ends", s, -1, -1});
    }
    {
        // A note, then every voice rests on STOP with its volume released.
        SongBuilder s(1);
        s.voice(0).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_RELEASE, 0xFFFF);
        s.note(C4, 10).cmd(SONG_OP_STOP);
        cases.push_back({"a song that falls silent", s, -1, -1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> midi;
        std::vector<std::string> remarks;
        std::string error;
        ASSERT_EQ(tool_song_to_midi(c.song.bytes, &midi, &remarks, &error), 0) << error;
        MidiFile f;
        ASSERT_EQ(midi_read(midi.data(), midi.size(), &f, &error), 0) << error;
        ASSERT_FALSE(f.tracks.empty());
        std::string markers;
        for (size_t t = 0; t < f.tracks.size(); ++t)
            for (const MidiEvent& e : f.tracks[t].events)
                if (e.status == MIDI_META && e.data1 == MIDI_META_MARKER)
                    markers += std::to_string(t) + ":" + e.payload + "@" + std::to_string(e.tick) + " ";
        const std::string want = c.start < 0 ? ""
                                             : "0:loopStart@" + std::to_string(c.start) + " 0:loopEnd@" +
                                                   std::to_string(c.end) + " ";
        EXPECT_EQ(markers, want);
    }
}

// The parameter is a demo song's name without extension, which the tests turn into the path of the
// built .vmus and into names for temporary files.
class DemoSongMidi : public ::testing::TestWithParam<std::string> {};

// Reads the assembled song from the build directory, so the demo songs must have been built before
// these tests run.
std::vector<uint8_t> demo_song(const std::string& name) {
    std::ifstream in(VMUS_SONGS_BUILD_DIR "/" + name + ".vmus", std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_P(DemoSongMidi, RoundTripGivesBackTheNotes) {
    const RoundTrip r = round_trip(demo_song(GetParam()));
    size_t notes = 0;
    for (int v = 0; v < r.before.voices; ++v) notes += r.before.notes[v].size();
    EXPECT_GT(notes, 300u);
    expect_same_notes(r.before, r.after);
    EXPECT_EQ(r.after.end_tick, r.before.end_tick);
    EXPECT_NEAR(r.after.song_s, r.before.song_s, longest_tick_s(r.before));
    EXPECT_TRUE(r.remarks_out.empty()) << joined(r.remarks_out);
    EXPECT_TRUE(only_expression_lost(r.remarks_in)) << joined(r.remarks_in);
    std::printf("%s: %zu notes in %d voices, %u ticks, %.3f s; back: %.3f s\n", GetParam().c_str(), notes,
                r.before.voices, r.before.end_tick, r.before.song_s, r.after.song_s);
}

// The example in docs/midi.md is what from-midi writes for drift's export.
TEST(MidiDocs, FromMidiExampleIsTheToolsOutput) {
    std::ifstream in(VMUS_DOCS_DIR "/midi.md");
    ASSERT_TRUE(in.good());
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command line is searched word for word and marks where the example begins, so a change
    // to it in the document has to be made here too.
    const std::string cue = "$ vmustool from-midi drift.mid -o drift2.vmt && head -20 drift2.vmt\n";
    size_t at = doc.find(cue);
    ASSERT_NE(at, std::string::npos);
    at += cue.size();
    std::string shown;
    for (int line = 0; line < 20; ++line) {
        const size_t end = doc.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string l = doc.substr(at, end - at);
        // Lines of the example are indented by four characters. A line shorter than that counts as
        // blank, so empty lines need no indent in the document.
        shown += (l.size() >= 4 ? l.substr(4) : std::string()) + "\n";  // the doc's indent
        at = end + 1;
    }
    std::vector<uint8_t> midi;
    std::vector<std::string> remarks;
    std::string error;
    // The export is made afresh from the built song, so a change to drift or to either conversion
    // fails here until the document is brought up to date.
    ASSERT_EQ(tool_song_to_midi(demo_song("drift"), &midi, &remarks, &error), 0) << error;
    std::string source;
    ASSERT_EQ(tool_midi_to_source(midi.data(), midi.size(), "drift.mid", &source, &remarks, &error), 0) << error;
    std::string head;
    // Copies the source up to and including its twentieth line break, which is what the head
    // command in the example shows.
    for (size_t i = 0, lines = 0; i < source.size() && lines < 20; ++i) {
        head += source[i];
        if (source[i] == '\n') ++lines;
    }
    EXPECT_EQ(head, shown);
}

// --- the program and Debian's MIDI tools ---------------------------------------

struct ToolRun {
    int status;
    std::string out;  // standard output and error
};

// The redirection stands after the whole command, so if cmd sends standard output elsewhere,
// standard error follows it there. The status is -1 when the shell cannot be started or is ended
// by a signal.
ToolRun run(const std::string& cmd) {
    ToolRun r{-1, ""};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string tmp(const std::string& name) {
    // The process number keeps test programs that run at the same time from using each other's
    // files.
    return ::testing::TempDir() + "vmustool_midi_" + std::to_string(getpid()) + "_" + name;
}

std::string tool() { return std::string("'") + VMUSTOOL_PATH + "'"; }

// The shell's own command -v gives status 0 only if it finds the program, and it does so without
// starting it.
bool have(const char* program) { return run(std::string("command -v ") + program + " >/dev/null").status == 0; }

TEST(MidiCli, CommandsOutputsAndErrors) {
    const std::string song = tmp("song.vmus"), mid = tmp("song.mid"), vmt = tmp("song.vmt");
    std::ofstream(song, std::ios::binary) << std::string(reinterpret_cast<const char*>(assemble_ok(ROUND_TRIP).data()),
                                                         assemble_ok(ROUND_TRIP).size());
    // Default outputs: the input's name with .mid and .vmt.
    ToolRun r = run(tool() + " midi '" + song + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    r = run(tool() + " from-midi '" + mid + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    r = run(tool() + " asm '" + vmt + "' -o -");
    EXPECT_EQ(r.status, 0) << r.out;

    const std::string bad = tmp("bad.mid");
    std::ofstream(bad, std::ios::binary) << header(1, 1, 96) + "MTrk" + be(100, 4) + "abc";
    r = run(tool() + " from-midi '" + bad + "' -o -");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmustool: " + bad + ": byte 18: track chunk of 100 bytes runs past the end of the file (3 left)\n");

    // Remarks go to standard error, and into the source as comments.
    const std::string odd = tmp("odd.mid");
    std::ofstream(odd, std::ios::binary) << one_track(x("00 90 3C 64 30 FF 01 00"));
    r = run(tool() + " from-midi '" + odd + "' -o /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vmustool: " + odd + ": 1 notes without a note-off end at their track's end\n");
    // So does what the song cannot take: a program, a bend of a sounding
    // note, a controller, each counted on a line of its own.
    const std::string untaken = tmp("untaken.mid");
    std::ofstream(untaken, std::ios::binary)
        << one_track(x("00 C0 05 00 B0 40 7F 00 90 3C 64 10 E0 00 50 10 80 3C 00 00 B0 40 00"));
    r = run(tool() + " from-midi '" + untaken + "' -o /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vmustool: " + untaken + ": 1 program changes ignored: every voice plays the chip's square wave (program 81)\n"
                     "vmustool: " + untaken + ": 1 pitch bends while a note sounds ignored: a note keeps the bend it starts with\n"
                     "vmustool: " + untaken + ": 2 controller events ignored (controller 64)\n");

    const std::string refused = tmp("refused.vmus");
    std::ofstream(refused, std::ios::binary) << std::string(1, '\0');
    r = run(tool() + " midi '" + refused + "' -o /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "vmustool: " + refused + ": song has no voices\n");
    r = run(tool() + " midi '" + tmp("missing.vmus") + "'");
    EXPECT_EQ(r.status, 1);
    r = run(tool() + " midi");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("midi needs an input file"), std::string::npos) << r.out;
    r = run(tool() + " --help");
    EXPECT_NE(r.out.find("vmustool midi SONG [-o OUT.mid]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vmustool from-midi IN.mid [-o OUT.vmt]"), std::string::npos) << r.out;
    for (const std::string& f : {song, mid, vmt, bad, odd, untaken, refused}) std::remove(f.c_str());
}

// midicsv's event list: the notes and tempos of the export, and the last
// note-off at the song's time by the file's tempo map, within one engine tick.
TEST_P(DemoSongMidi, MidicsvReadsTheExport) {
    if (!have("midicsv")) GTEST_SKIP() << "midicsv is not installed (Debian package midicsv)";
    const std::vector<uint8_t> song = demo_song(GetParam());
    const SongNotes n = notes_of(song);
    const std::string mid = tmp(GetParam() + ".mid"), csv = tmp(GetParam() + ".csv");
    // The installed song is exported by the program itself, while the expected notes come from the
    // library call above, so this covers the program's file output as well.
    ASSERT_EQ(run(tool() + " midi '" VMUS_SONGS_BUILD_DIR "/" + GetParam() + ".vmus' -o '" + mid + "'").status, 0);
    const ToolRun r = run("midicsv '" + mid + "' '" + csv + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");  // no complaint

    std::ifstream in(csv);
    std::string line;
    double division = 0;
    std::vector<std::pair<uint64_t, double>> tempo;  // tick, us a quarter
    size_t note_ons = 0;
    uint64_t last_off = 0, end_track = 0;
    while (std::getline(in, line)) {
        // A line holds the track, the tick and the type of an event, then its values. Fields after
        // a comma start with a blank, which is removed so that types can be compared directly.
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) f.push_back(field.substr(field.find_first_not_of(' ')));
        if (f.size() < 3) continue;
        const uint64_t tick = std::stoull(f[1]);
        // In the header line the values are format, number of tracks and division, so the division
        // is field 5. For a note-on, field 5 is the velocity.
        if (f[2] == "Header") division = std::stod(f[5]);
        if (f[2] == "Tempo") tempo.push_back({tick, std::stod(f[3])});
        // A note-on of velocity 0 means a note-off and is not counted.
        if (f[2] == "Note_on_c" && std::stoi(f[5]) > 0) ++note_ons;
        if (f[2] == "Note_off_c") last_off = std::max(last_off, tick);
        if (f[2] == "End_track") end_track = std::max(end_track, tick);
    }
    size_t notes = 0;
    uint64_t last_end = 0;
    for (int v = 0; v < n.voices; ++v)
        for (const HeardNote& h : n.notes[v]) ++notes, last_end = std::max<uint64_t>(last_end, h.start + h.length);
    // These counts and ticks must agree exactly; only the times in seconds below are given a
    // tolerance.
    EXPECT_EQ(note_ons, notes);
    ASSERT_EQ(tempo.size(), n.tempos.size());
    for (size_t i = 0; i < tempo.size(); ++i) EXPECT_EQ(tempo[i].first, n.tempos[i].tick);
    EXPECT_EQ(last_off, last_end);
    EXPECT_EQ(end_track, n.end_tick);

    // Seconds at a tick by the file's tempo map, and by the engine's ticks.
    auto midi_s = [&](uint64_t tick) {
        // Adds up the spans between tempo changes, each ending at the next change or at the tick
        // asked for. A span lasts its ticks times the microseconds per quarter note, divided by
        // the ticks per quarter note: 96 ticks at 500000 us and a division of 96 make 0.5 s.
        double s = 0;
        for (size_t i = 0; i < tempo.size() && tempo[i].first < tick; ++i) {
            const uint64_t to = i + 1 < tempo.size() ? std::min(tick, tempo[i + 1].first) : tick;
            s += (to - tempo[i].first) * tempo[i].second / division / 1e6;
        }
        return s;
    };
    auto engine_s = [&](uint64_t tick) {
        // The same sum in the engine's own terms, where a tempo is directly the length of a tick
        // in units of 1/1017450 s.
        double s = 0;
        for (size_t i = 0; i < n.tempos.size() && n.tempos[i].tick < tick; ++i) {
            const uint64_t to = i + 1 < n.tempos.size() ? std::min<uint64_t>(tick, n.tempos[i + 1].tick) : tick;
            s += (to - n.tempos[i].tick) * n.tempos[i].tempo / 1017450.0;
        }
        return s;
    };
    // The file's tempos are rounded to whole microseconds, so small errors add up over a song; in
    // total they must stay within one of its longest ticks.
    EXPECT_NEAR(midi_s(end_track), n.song_s, longest_tick_s(n));
    EXPECT_NEAR(midi_s(last_off), engine_s(last_end), longest_tick_s(n));
    std::remove(mid.c_str());
    std::remove(csv.c_str());
}

TEST_P(DemoSongMidi, TimidityRendersTheExport) {
    if (!have("timidity")) GTEST_SKIP() << "timidity is not installed (Debian packages timidity and freepats)";
    const std::string mid = tmp(GetParam() + "_t.mid"), wav = tmp(GetParam() + ".wav");
    ASSERT_EQ(run(tool() + " midi '" VMUS_SONGS_BUILD_DIR "/" + GetParam() + ".vmus' -o '" + mid + "'").status, 0);
    // The freepats configuration is named only if it is installed; otherwise the program uses its
    // own default.
    const std::string config = std::ifstream("/etc/timidity/freepats.cfg").good() ? " -c /etc/timidity/freepats.cfg" : "";
    const ToolRun r = run("timidity" + config + " -Ow -o '" + wav + "' '" + mid + "'");
    EXPECT_EQ(r.status, 0) << r.out;
    // Leaving out the first letter finds the word with a capital as well as a small e. The output
    // is searched because the exit status alone might not show a complaint.
    EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
    std::ifstream in(wav, std::ios::binary | std::ios::ate);
    // The file is opened at its end, so the position is its size. A second of 16-bit stereo at
    // 44100 Hz takes 44100 x 4 bytes. A file that is missing gives -1 and fails here too.
    EXPECT_GT(static_cast<long>(in.tellg()), 44100L * 4 * 10) << "less than ten seconds of audio";
    std::remove(mid.c_str());
    std::remove(wav.c_str());
}

// Runs each of the DemoSongMidi tests above once for every name that demo_songs returns.
INSTANTIATE_TEST_SUITE_P(DemoSongs, DemoSongMidi, ::testing::ValuesIn(demo_songs()));

}  // namespace
