// SPDX-License-Identifier: MIT
// vmustool midi and from-midi: songs to Standard MIDI Files and MIDI files to
// song source.
//
// Export runs the song in the plug-in's engine and writes what is heard:
// every NOTE with a positive duration at its tick, for its whole duration,
// with the pitch after the voice's note mask and transposition; one MIDI tick
// is one engine tick and the tempo track follows every TEMPO. Import reads
// any MIDI file as hostile input and writes source in the text format that
// assembles and plays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// MIDI key of note number n (after mask and transposition): A0 (n 0) is key
// 21, two steps a semitone; an odd n is a quarter tone above key_of(n - 1).
constexpr int MIDI_KEY_A0 = 21;
// Pitch bend of a quarter tone with the bend range the export sets (two
// semitones either way over 8192 steps).
constexpr int MIDI_BEND_CENTRE = 8192;
constexpr int MIDI_BEND_QUARTER_TONE = 2048;
constexpr int MIDI_EXPORT_PROGRAM = 80;  // General MIDI "square lead", for the tone channels

// Noise has no pitch (the noise period is the same for every note), so a
// noise voice's note number only tells which drum it stands for: low notes
// (below C4) are a bass drum, up to B5 a snare, higher a closed hi-hat, the
// General MIDI drum keys 36, 38 and 42.
constexpr int midi_drum_key(int pitch) {
    const int key = MIDI_KEY_A0 + pitch / 2;
    return key < 60 ? 36 : key < 84 ? 38 : 42;
}

// The note number a noise voice plays for General MIDI drum key key: C3 for
// the bass drums (35, 36), C7 for hi-hats and cymbals (42, 44, 46, 49, 51 to
// 53, 55, 57, 59), C5 for every other drum (snares, claps, toms, the rest).
// midi_drum_key gives back the drum's kind: 36, 38 or 42.
constexpr int midi_drum_note(int key) {
    if (key == 35 || key == 36) return 54;  // C3
    if (key == 42 || key == 44 || key == 46 || key == 49 || key == 51 || key == 52 || key == 53 || key == 55 ||
        key == 57 || key == 59)
        return 150;  // C7
    return 102;      // C5
}
static_assert(midi_drum_key(midi_drum_note(36)) == 36 && midi_drum_key(midi_drum_note(38)) == 38 &&
                  midi_drum_key(midi_drum_note(42)) == 42,
              "a drum comes back as the same kind");

// The engine's bound on the ticks of a run (SONG_RUN_LIMIT_TICKS): from-midi
// keeps a song within it where the tempos allow, since the players measure
// no length beyond it and render no further.
constexpr uint32_t MIDI_IMPORT_MAX_TICKS = 262144;
// The engine's bound on the song time of a run (SONG_RUN_LIMIT_SECONDS):
// from-midi ends a longer song before it.
constexpr double MIDI_IMPORT_MAX_SECONDS = 3600.0;

// One note as heard: from the engine run of a song.
struct HeardNote {
    uint32_t start;    // engine tick of its NOTE
    uint32_t length;   // ticks up to the next command or the song's end, >= 1
    int pitch;         // note number after mask and transposition, 0..255
    bool noise;        // the channel played noise only (PERC noise)
    int peak;          // the envelope's peak volume when it started, 0..15
    uint8_t chip;      // where it sounded
    uint8_t channel;
};

struct VolumeChange {
    uint32_t tick;
    int volume;        // 0..15
    int peak;          // the voice's peak volume at the time, 0..15
};

struct HeardTempo {
    uint32_t tick;     // in effect from this tick on
    uint16_t tempo;    // units of 1/1017450 s per tick
};

struct SongNotes {
    int voices = 0;
    std::vector<HeardNote> notes[12];
    std::vector<VolumeChange> volumes[12];
    std::vector<HeardTempo> tempos;     // the tempo of tick 0, then every change
    uint32_t end_tick = 0;              // the tick in which the song ended (or the run bound stopped it)
    bool ended = false;                 // false: the song does not end; cut at the run bound
    double song_s = 0;                  // song time up to end_tick
    int64_t loop_start = -1;            // the song's loop (the engine's loop finder): its first tick; -1: none
    int64_t loop_ticks = -1;            // and its length in ticks
    std::string title[4];               // as the player decodes them
    std::vector<std::string> remarks;   // what the MIDI file cannot say
};

// Runs the song (a file of up to 65535 bytes) in a fresh plug-in engine and
// collects what it plays. 0 on success; 1 when the engine refuses the file,
// with *error saying why.
int tool_song_notes(const std::vector<uint8_t>& song, SongNotes* notes, std::string* error);

// The song as a format 1 MIDI file (tempo track, then one track per voice
// that plays). 0 on success; 1 with *error when the song is refused.
// *remarks receives what cannot be said in MIDI, one line each.
int tool_song_to_midi(const std::vector<uint8_t>& song, std::vector<uint8_t>* midi,
                      std::vector<std::string>* remarks, std::string* error);

// Song source for the MIDI file in data[0, size); name (the file's name)
// gives the title when the file has no track name. 0 on success, with
// *remarks listing what was dropped or changed (also written as comments at
// the top of the source); 1 with *error ("byte N: ...") when the file cannot
// be read.
int tool_midi_to_source(const uint8_t* data, size_t size, const std::string& name, std::string* source,
                        std::vector<std::string>* remarks, std::string* error);
