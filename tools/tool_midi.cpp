// SPDX-License-Identifier: MIT
// vmustool midi: a song's notes from a run of the plug-in's engine, and the
// format 1 MIDI file that says them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "engine/engine.h"
#include "tools/midi_file.h"
#include "tools/tool_midi.h"

static_assert(MIDI_IMPORT_MAX_TICKS == SONG_RUN_LIMIT_TICKS, "from-midi keeps songs within the run bound");
static_assert(MIDI_IMPORT_MAX_SECONDS == SONG_RUN_LIMIT_SECONDS, "from-midi keeps songs within the run bound");

namespace {

// What the hooks and the tick visitor share during the run.
struct NoteWatch {
    SongNotes* out;
    const std::vector<uint8_t>* file;
    uint32_t tick = 0;                 // the tick being run
    int pending[SEQ_VOICES];           // index into out->notes[v] of a note started in this tick, or -1
    uint16_t tempo = 0;
    uint32_t silent_channel[SEQ_VOICES] = {};
    uint32_t silent_mixer[SEQ_VOICES] = {};
    uint32_t rewritten[SEQ_VOICES] = {};
    int rewritten_at[SEQ_VOICES];
    uint32_t tone_and_noise[SEQ_VOICES] = {};
    uint32_t zero_tempo_ticks = 0;
    Engine* e = nullptr;
    LoopFinder loop{};                 // the loop search riding on the run
};

uint8_t file_byte(const std::vector<uint8_t>& f, uint16_t offset) { return offset < f.size() ? f[offset] : 0; }

void on_note(void* ctx, int voice) {
    NoteWatch& w = *static_cast<NoteWatch*>(ctx);
    Engine& e = *w.e;
    const Voice& v = e.voices[voice];
    // The command has been read: the voice's offset is already past it.
    const uint16_t at = static_cast<uint16_t>(e.voice_pc[voice] - 3);
    for (int i = 0; i < 3; ++i) {
        const uint16_t o = static_cast<uint16_t>(at + i);
        if (song_peek(e, o) != file_byte(*w.file, o)) {
            if (w.rewritten[voice]++ == 0) w.rewritten_at[voice] = at;
            break;
        }
    }
    HeardNote n{};
    n.start = w.tick;
    n.length = song_peek16(e, static_cast<uint16_t>(at + 1));
    n.pitch = seq_heard_note(v);
    n.peak = (v.peak_level >> 12) & 15;
    n.chip = v.chip & 3;
    n.channel = v.channel;
    std::vector<HeardNote>& list = w.out->notes[voice];
    // A later NOTE in the same tick replaces one of duration 0 before it.
    if (w.pending[voice] >= 0) list.resize(static_cast<size_t>(w.pending[voice]));
    w.pending[voice] = static_cast<int>(list.size());
    list.push_back(n);
}

void on_level(void* ctx, int voice, int level) {
    NoteWatch& w = *static_cast<NoteWatch*>(ctx);
    const int peak = (w.e->voices[voice].peak_level >> 12) & 15;
    w.out->volumes[voice].push_back(VolumeChange{w.tick, level, peak});
}

// After each tick: the notes of the tick are settled (the chips' mixers are
// what this tick left them), the tempo is the one the tick ran at.
int after_tick(void* ctx, Engine& e, int going, const SongRun&) {
    NoteWatch& w = *static_cast<NoteWatch*>(ctx);
    if (going) {
        for (int v = 0; v < e.voice_count; ++v) {
            if (w.pending[v] < 0) continue;
            std::vector<HeardNote>& list = w.out->notes[v];
            HeardNote& n = list[static_cast<size_t>(w.pending[v])];
            w.pending[v] = -1;
            const uint8_t mixer = e.chips[n.chip].regs[7];
            const bool tone = n.channel < 3 && !(mixer & (1u << n.channel));
            const bool noise = n.channel < 3 && !(mixer & (8u << n.channel));
            if (n.length == 0) {
                list.pop_back();  // a voice that stopped or stalled after a NOTE of duration 0
            } else if (n.channel >= 3) {
                ++w.silent_channel[v];
                list.pop_back();
            } else if (!tone && !noise) {
                ++w.silent_mixer[v];
                list.pop_back();
            } else {
                n.noise = !tone;
                if (tone && noise) ++w.tone_and_noise[v];
            }
        }
        if (e.tempo != w.tempo || w.out->tempos.empty()) {
            w.tempo = e.tempo;
            w.out->tempos.push_back(HeardTempo{w.tick, e.tempo});
        }
        if (e.tempo == 0) ++w.zero_tempo_ticks;
    } else {
        // The ending tick renders nothing: notes its voices started are not heard.
        for (int v = 0; v < e.voice_count; ++v)
            if (w.pending[v] >= 0) w.out->notes[v].resize(static_cast<size_t>(w.pending[v]));
    }
    loop_find_tick(w.loop, e, going);
    ++w.tick;
    return 1;
}

const char CHANNEL_LETTERS[] = "ABC-";

}  // namespace

int tool_song_notes(const std::vector<uint8_t>& song, SongNotes* notes, std::string* error) {
    *notes = SongNotes{};
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    song_reset(*e);
    if (song_load_memory(*e, song.data(), song.size()) != 0) {
        *error = e->error ? e->error : "the song cannot be loaded";
        return 1;
    }
    notes->voices = e->voice_count;
    for (int l = 0; l < TITLE_LINES; ++l) notes->title[l] = e->title.lines[l];

    NoteWatch w;
    w.out = notes;
    w.file = &song;
    w.e = e.get();
    for (int v = 0; v < SEQ_VOICES; ++v) w.pending[v] = -1, w.rewritten_at[v] = 0;
    e->seq_note_hook = on_note;
    e->seq_level_hook = on_level;
    e->hook_ctx = &w;
    SongRun run;
    loop_find_start(w.loop, *e);
    song_run_bounded(*e, 0, run, after_tick, &w);
    loop_find_free(w.loop);
    if (w.loop.loop_start >= 0 && w.loop.loop_ticks > 0) {
        notes->loop_start = w.loop.loop_start;
        notes->loop_ticks = w.loop.loop_ticks;
    }
    e->seq_note_hook = nullptr;
    e->seq_level_hook = nullptr;
    notes->ended = run.ended != 0;
    notes->end_tick = run.ended ? run.ticks - 1 : run.ticks;
    notes->song_s = run.elapsed_s;

    // Notes end at the next command or at the song's end, whichever is first;
    // volume changes in the ending tick are not heard either.
    for (int v = 0; v < notes->voices; ++v) {
        for (HeardNote& n : notes->notes[v])
            if (n.start + static_cast<uint64_t>(n.length) > notes->end_tick) n.length = notes->end_tick - n.start;
        auto& vol = notes->volumes[v];
        vol.erase(std::remove_if(vol.begin(), vol.end(), [&](const VolumeChange& c) { return c.tick >= notes->end_tick; }),
                  vol.end());
    }

    std::vector<std::string>& r = notes->remarks;
    const std::string ticks = std::to_string(notes->end_tick);
    if (!notes->ended)
        r.push_back("the song does not end: exported up to the run's bound (" + ticks + " ticks)");
    for (int v = 0; v < notes->voices; ++v) {
        const std::string name = "voice " + std::to_string(v) + ": ";
        if (w.silent_channel[v])
            r.push_back(name + std::to_string(w.silent_channel[v]) + " notes on the silent channel 3 left out");
        if (w.silent_mixer[v])
            r.push_back(name + std::to_string(w.silent_mixer[v]) +
                        " notes on a channel whose mixer has tone and noise off left out");
        if (w.tone_and_noise[v])
            r.push_back(name + std::to_string(w.tone_and_noise[v]) + " notes of tone and noise together given as tone");
        if (w.rewritten[v]) {
            char at[8];
            std::snprintf(at, sizeof at, "0x%04X", static_cast<unsigned>(w.rewritten_at[v]));
            r.push_back(name + std::to_string(w.rewritten[v]) +
                        " notes read from bytes that a CALL's return slots wrote over (first at " + at +
                        "): exported as they played");
        }
    }
    // Two voices on one chip channel at once: the chip plays the period and
    // volume written last, while MIDI sounds both.
    {
        struct Span {
            uint32_t start, end;
            int voice;
        };
        std::vector<Span> by_channel[MIX_CHIPS * 3];
        for (int v = 0; v < notes->voices; ++v)
            for (const HeardNote& n : notes->notes[v])
                if (n.length && n.channel < 3) by_channel[n.chip * 3 + n.channel].push_back({n.start, n.start + n.length, v});
        uint32_t shared[SEQ_VOICES][SEQ_VOICES] = {};
        for (auto& spans : by_channel) {
            std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
            std::vector<Span> sounding;
            for (const Span& sp : spans) {
                sounding.erase(std::remove_if(sounding.begin(), sounding.end(), [&](const Span& o) { return o.end <= sp.start; }),
                               sounding.end());
                for (const Span& o : sounding)
                    if (o.voice != sp.voice) ++shared[std::min(o.voice, sp.voice)][std::max(o.voice, sp.voice)];
                sounding.push_back(sp);
            }
        }
        for (int a = 0; a < SEQ_VOICES; ++a)
            for (int b = a + 1; b < SEQ_VOICES; ++b)
                if (shared[a][b])
                    r.push_back("voices " + std::to_string(a) + " and " + std::to_string(b) + ": " +
                                std::to_string(shared[a][b]) +
                                " notes while the other sounds on the same chip channel, where only the last one written is heard");
    }
    if (w.zero_tempo_ticks)
        r.push_back(std::to_string(w.zero_tempo_ticks) +
                    " ticks at tempo 0 take no time; MIDI has no such tempo: given the shortest one (1 us a quarter note)");
    return 0;
}

namespace {

// Order of events at one tick: note-offs first, then settings, then note-ons.
struct Timed {
    uint64_t tick;
    int order;
    MidiEvent ev;
};

MidiEvent channel_event(uint8_t kind, int channel, int d1, int d2) {
    MidiEvent ev{};
    ev.status = static_cast<uint8_t>(kind | channel);
    ev.data1 = static_cast<uint8_t>(d1 & 0x7F);
    ev.data2 = static_cast<uint8_t>(d2 & 0x7F);
    return ev;
}

MidiEvent meta_event(uint8_t type, const std::string& payload) {
    MidiEvent ev{};
    ev.status = MIDI_META;
    ev.data1 = type;
    ev.payload = payload;
    return ev;
}

// Title text as plain ASCII: trailing spaces dropped, DEL as '?'.
std::string plain(const std::string& line) {
    std::string s;
    for (char c : line) s += (c >= 32 && c < 127) ? c : '?';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int velocity_of(int peak) { return std::max(1, (peak * 127 + 7) / 15); }

int expression_of(int volume, int peak) {
    if (peak <= 0) return volume > 0 ? 127 : 0;
    return std::min(127, (volume * 127 + peak / 2) / peak);
}

// A voice's MIDI channel: voices 0..8 on channels 0..8, 9..11 on 10..12,
// leaving channel 9 to the drums.
int channel_of(int voice) { return voice < MIDI_DRUM_CHANNEL ? voice : voice + 1; }

// MIDI ticks per quarter note. A MIDI tick is an engine tick; the quarter
// note is the commonest note length, doubled or halved to the one that lasts
// closest to half a second at the first tempo, so that a sequencer's beats
// come out near the song's; and small enough that every tempo the song uses
// fits the 24-bit tempo event (a tick lasts at most 32767 / 1017450 s).
uint16_t choose_division(const SongNotes& s) {
    uint32_t longest_tick_units = 1;
    for (const HeardTempo& t : s.tempos) longest_tick_units = std::max<uint32_t>(longest_tick_units, t.tempo);
    std::vector<uint32_t> lengths;
    for (int v = 0; v < s.voices; ++v)
        for (const HeardNote& n : s.notes[v]) lengths.push_back(n.length);
    std::sort(lengths.begin(), lengths.end());
    uint32_t common = 0;
    size_t best = 0;
    for (size_t i = 0; i < lengths.size();) {
        size_t j = i;
        while (j < lengths.size() && lengths[j] == lengths[i]) ++j;
        if (j - i > best) best = j - i, common = lengths[i];
        i = j;
    }
    const double tick_s = (s.tempos.empty() ? 2048 : std::max<int>(1, s.tempos[0].tempo)) / static_cast<double>(SONG_TEMPO_UNITS_PER_SECOND);
    const uint64_t limit = std::min<uint64_t>(32767, 0xFFFFFFull * SONG_TEMPO_UNITS_PER_SECOND / (1000000ull * longest_tick_units));
    uint64_t q = common ? common : static_cast<uint64_t>(std::max(1.0, 0.5 / tick_s));
    auto off = [&](uint64_t x) { return std::fabs(std::log(x * tick_s / 0.5)); };
    while (q * 2 <= limit && off(q * 2) < off(q)) q *= 2;
    while (q % 2 == 0 && off(q / 2) < off(q)) q /= 2;
    return static_cast<uint16_t>(std::max<uint64_t>(1, std::min(q, limit)));
}

}  // namespace

int tool_song_to_midi(const std::vector<uint8_t>& song, std::vector<uint8_t>* midi, std::vector<std::string>* remarks,
                      std::string* error) {
    SongNotes s;
    if (tool_song_notes(song, &s, error) != 0) return 1;
    *remarks = s.remarks;
    MidiFile f{};
    f.format = 1;
    f.division = choose_division(s);

    // The tempo track: the title and every tempo.
    // The track's name is the first title line (or the first that is not
    // blank); the text events are the lines up to the last that is not.
    std::vector<Timed> conductor;
    std::string first;
    int last_line = -1;
    for (int l = 0; l < TITLE_LINES; ++l) {
        if (plain(s.title[l]).empty()) continue;
        if (first.empty()) first = plain(s.title[l]);
        last_line = l;
    }
    conductor.push_back({0, 1, meta_event(MIDI_META_TRACK_NAME, first.empty() ? "vmus song" : first)});
    for (int l = 0; l <= last_line; ++l) conductor.push_back({0, 1, meta_event(MIDI_META_TEXT, plain(s.title[l]))});
    uint32_t out_of_range = 0;
    for (const HeardTempo& t : s.tempos) {
        const uint64_t us = (static_cast<uint64_t>(f.division) * t.tempo * 1000000 + SONG_TEMPO_UNITS_PER_SECOND / 2) / SONG_TEMPO_UNITS_PER_SECOND;
        const uint32_t v = static_cast<uint32_t>(std::clamp<uint64_t>(us, 1, 0xFFFFFF));
        std::string p = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
        conductor.push_back({t.tick, 1, meta_event(MIDI_META_TEMPO, p)});
    }
    // The loop as the markers game engines and sequencers look for: its
    // first tick, and the end of its first time round (a MIDI tick is a tick).
    if (s.loop_start >= 0) {
        conductor.push_back({static_cast<uint64_t>(s.loop_start), 1, meta_event(MIDI_META_MARKER, "loopStart")});
        conductor.push_back(
            {static_cast<uint64_t>(s.loop_start + s.loop_ticks), 1, meta_event(MIDI_META_MARKER, "loopEnd")});
    }

    std::vector<std::vector<Timed>> tracks;
    tracks.push_back(conductor);
    for (int v = 0; v < s.voices; ++v) {
        if (s.notes[v].empty()) continue;
        std::vector<Timed> t;
        const int ch = channel_of(v);
        const HeardNote& n0 = s.notes[v][0];
        char name[64];
        std::snprintf(name, sizeof name, "voice %d: chip %d channel %c", v, n0.chip, CHANNEL_LETTERS[n0.channel & 3]);
        t.push_back({0, 1, meta_event(MIDI_META_TRACK_NAME, name)});
        t.push_back({0, 1, channel_event(MIDI_PROGRAM, ch, MIDI_EXPORT_PROGRAM, 0)});
        t.push_back({0, 1, channel_event(MIDI_CONTROL, ch, MIDI_CONTROL_VOLUME, 127)});
        // Pitch bend range: two semitones (registered parameter 0), then the
        // parameter number reset so that no later data entry changes it.
        static const int RANGE_SETUP[6][2] = {{101, 0}, {100, 0}, {6, 2}, {38, 0}, {101, 127}, {100, 127}};
        for (const auto& cc : RANGE_SETUP) t.push_back({0, 1, channel_event(MIDI_CONTROL, ch, cc[0], cc[1])});
        int bend = MIDI_BEND_CENTRE;
        int chip = n0.chip, channel = n0.channel;
        for (const HeardNote& n : s.notes[v]) {
            if (n.length == 0) continue;
            const int key = n.noise ? midi_drum_key(n.pitch) : MIDI_KEY_A0 + n.pitch / 2;
            if (key > 127) {
                ++out_of_range;
                continue;
            }
            if (n.chip != chip || n.channel != channel) {
                chip = n.chip, channel = n.channel;
                std::snprintf(name, sizeof name, "chip %d channel %c", chip, CHANNEL_LETTERS[channel & 3]);
                t.push_back({n.start, 1, meta_event(MIDI_META_TEXT, name)});
            }
            const int nch = n.noise ? MIDI_DRUM_CHANNEL : ch;
            if (!n.noise) {
                const int want = MIDI_BEND_CENTRE + (n.pitch & 1) * MIDI_BEND_QUARTER_TONE;
                if (want != bend) {
                    bend = want;
                    MidiEvent pb{};
                    pb.status = static_cast<uint8_t>(MIDI_PITCH_BEND | ch);
                    pb.data1 = static_cast<uint8_t>(bend & 0x7F);
                    pb.data2 = static_cast<uint8_t>(bend >> 7);
                    t.push_back({n.start, 1, pb});
                }
            }
            t.push_back({n.start, 2, channel_event(MIDI_NOTE_ON, nch, key, velocity_of(n.peak))});
            t.push_back({static_cast<uint64_t>(n.start) + n.length, 0, channel_event(MIDI_NOTE_OFF, nch, key, 64)});
        }
        // The volume's course on the voice's own channel; the drum channel,
        // shared by the noise voices, has the notes' velocities only.
        int last = -1;
        for (const VolumeChange& c : s.volumes[v]) {
            const int x = expression_of(c.volume, c.peak);
            if (x == last) continue;
            last = x;
            t.push_back({c.tick, 1, channel_event(MIDI_CONTROL, ch, MIDI_CONTROL_EXPRESSION, x)});
        }
        tracks.push_back(std::move(t));
    }
    if (out_of_range)
        remarks->push_back(std::to_string(out_of_range) + " notes above MIDI key 127 (note number 214 and up) left out");
    if (tracks.size() == 1) remarks->push_back("no voice plays a note: the file has the tempo track only");

    for (auto& t : tracks) {
        std::stable_sort(t.begin(), t.end(),
                         [](const Timed& a, const Timed& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });
        MidiTrack mt;
        for (Timed& x : t) {
            x.ev.tick = x.tick;
            mt.events.push_back(std::move(x.ev));
        }
        MidiEvent end = meta_event(MIDI_META_END_OF_TRACK, "");
        end.tick = std::max<uint64_t>(s.end_tick, mt.events.empty() ? 0 : mt.events.back().tick);
        mt.events.push_back(end);
        f.tracks.push_back(std::move(mt));
    }
    *midi = midi_write(f);
    return 0;
}
