// SPDX-License-Identifier: MIT
// Standard MIDI Files: a reader that takes any bytes as hostile input and a
// writer of format 1 files.
//
// The reader accepts formats 0, 1 and 2, ticks per quarter note and SMPTE
// time division, running status (kept across meta and system-exclusive
// events, as files in the wild expect), and skips chunks it does not know. It
// refuses, with the byte offset, what it cannot read safely: a header that is
// not there or cut short, a chunk that runs past the end of the file, an event
// cut short by the end of its chunk, a delta time of more than four bytes, a
// data byte without a status, a status byte where a data byte belongs, and
// status bytes that have no place in a file (0xF1 to 0xFE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t MIDI_NOTE_OFF = 0x80;
constexpr uint8_t MIDI_NOTE_ON = 0x90;
constexpr uint8_t MIDI_CONTROL = 0xB0;
constexpr uint8_t MIDI_PROGRAM = 0xC0;
constexpr uint8_t MIDI_PITCH_BEND = 0xE0;
constexpr uint8_t MIDI_SYSEX = 0xF0;
constexpr uint8_t MIDI_SYSEX_CONTINUE = 0xF7;
constexpr uint8_t MIDI_META = 0xFF;
// Meta event types.
constexpr uint8_t MIDI_META_TEXT = 0x01;
constexpr uint8_t MIDI_META_TRACK_NAME = 0x03;
constexpr uint8_t MIDI_META_MARKER = 0x06;
constexpr uint8_t MIDI_META_END_OF_TRACK = 0x2F;
constexpr uint8_t MIDI_META_TEMPO = 0x51;
constexpr uint8_t MIDI_CONTROL_VOLUME = 7;       // channel volume
constexpr uint8_t MIDI_CONTROL_EXPRESSION = 11;  // a fraction of the channel volume
constexpr uint8_t MIDI_DRUM_CHANNEL = 9;  // the tenth channel, counted from 0
constexpr uint32_t MIDI_DEFAULT_TEMPO_US = 500000;  // microseconds per quarter note before any tempo event

struct MidiEvent {
    uint64_t tick;       // from the start of its track, in the file's ticks
    uint8_t status;      // 0x80..0xEF a channel message; MIDI_META; MIDI_SYSEX or MIDI_SYSEX_CONTINUE
    uint8_t data1;       // channel message: first data byte (0..127); meta: its type
    uint8_t data2;       // channel message: second data byte (0..127, 0 for one-byte messages)
    std::string payload;  // meta and system-exclusive events: the bytes after the length
    size_t offset;       // reader: byte offset of the event's status (or first data) byte in the file
};

struct MidiTrack {
    std::vector<MidiEvent> events;  // in file order; ticks never decrease
};

struct MidiFile {
    int format;                     // 0, 1 or 2
    uint16_t division;              // as in the header: ticks per quarter note (1..32767), or SMPTE when bit 15 is set
    std::vector<MidiTrack> tracks;
    std::vector<std::string> warnings;  // reader: what was odd but readable ("byte N: ...")
};

// Frames per second of an SMPTE division (24, 25, 29 for 29.97 drop-frame, 30) and
// ticks per frame; 0 for both when the division counts ticks per quarter note.
int midi_smpte_fps(uint16_t division);
int midi_smpte_ticks_per_frame(uint16_t division);

// Reads a Standard MIDI File from size bytes. 0 on success; 1 with *error
// saying "byte N: what is wrong" and *out left empty.
int midi_read(const uint8_t* data, size_t size, MidiFile* out, std::string* error);

// The bytes of a Standard MIDI File: the header with file.format, the
// track count and file.division, then one chunk per track. Events are written
// in the order given, without running status (an event whose tick is below
// the one before it is written at that earlier event's tick); nothing after
// an End of Track is written, and one is added where a track has none.
std::vector<uint8_t> midi_write(const MidiFile& file);
