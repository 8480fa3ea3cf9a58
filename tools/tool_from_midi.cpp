// SPDX-License-Identifier: MIT
// vmustool from-midi: a MIDI file as song source. The file's monophonic
// lines become voices, its tempo map TEMPO commands, its drum channel noise
// voices; what does not fit is listed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "format/song_format.h"
#include "tools/midi_file.h"
#include "tools/tool.h"
#include "tools/tool_midi.h"

namespace {

constexpr uint64_t MAX_ENGINE_TICK = 1u << 24;    // notes later than this are dropped
constexpr double TEMPO_UNITS_PER_US = SONG_TEMPO_UNITS_PER_SECOND / 1e6;  // 1.01745
constexpr double MAX_TICK_US = 32767.5 / TEMPO_UNITS_PER_US;  // the longest tick TEMPO can give, rounded

struct InNote {
    uint64_t on, off;  // MIDI ticks
    int op;            // note number 0..191
    bool drum;
    int velocity;      // 1..127
};

struct Group {
    int track;
    int channel;       // the first note's channel
    std::string name;  // the track's name
    std::vector<InNote> notes;
};

struct QNote {
    uint32_t start, length;  // engine ticks
    int op;
    bool drum;
    int volume;              // 1..15
};

struct Line {
    std::vector<QNote> notes;
    size_t group;
    int index;  // within its group, from 0
};

struct TempoPoint {
    uint64_t tick;  // MIDI ticks
    uint32_t us;    // microseconds per quarter note
};

std::string printable(const std::string& s, size_t limit) {
    std::string out;
    for (char c : s) {
        if (out.size() >= limit) break;
        const unsigned char u = static_cast<unsigned char>(c);
        out += u >= 32 && u < 127 ? c : '?';
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A title line in the text format's quotes: at most 40 bytes, quotes and
// backslashes escaped, bytes outside printable ASCII as \xHH.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size() && i < static_cast<size_t>(TITLE_COLUMNS); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string hex16(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

// What reading the tracks counts for the remarks.
struct ReadCounts {
    uint32_t out_of_range = 0, unended = 0;
    // Events that the song cannot take: programs other than the square lead,
    // bends that change a note already sounding, controllers other than the
    // bend range's (registered parameter 0 through data entry) and other than
    // channel volume or expression at 127, the full loudness that the notes'
    // velocities are taken at.
    uint32_t programs = 0, late_bends = 0, controls = 0;
    bool control_seen[128] = {};
};

// One channel's pitch bend and its range while a track is read.
struct BendState {
    int bend = MIDI_BEND_CENTRE;         // 0..16383
    int range_cents = 200;               // registered parameter 0
    int rpn_msb = 127, rpn_lsb = 127;    // the registered parameter selected
};

// A controller event: the bend range's parameter, or one not taken.
void read_control(const MidiEvent& ev, BendState& b, ReadCounts& n) {
    const bool full = (ev.data1 == MIDI_CONTROL_VOLUME || ev.data1 == MIDI_CONTROL_EXPRESSION) && ev.data2 == 127;
    if (ev.data1 != 101 && ev.data1 != 100 && ev.data1 != 6 && ev.data1 != 38 && !full) {
        ++n.controls;
        n.control_seen[ev.data1 & 0x7F] = true;
    }
    if (ev.data1 == 101) b.rpn_msb = ev.data2;
    if (ev.data1 == 100) b.rpn_lsb = ev.data2;
    if (ev.data1 == 6 && b.rpn_msb == 0 && b.rpn_lsb == 0) b.range_cents = ev.data2 * 100 + b.range_cents % 100;
    if (ev.data1 == 38 && b.rpn_msb == 0 && b.rpn_lsb == 0)
        b.range_cents = b.range_cents / 100 * 100 + std::min<int>(ev.data2, 99);
}

// The notes of one track by channel: note-on with velocity 0 is a note-off,
// a second note-on of a sounding key ends the first, pitch bends (with the
// range set by registered parameter 0) move notes to the nearest quarter
// tone; a note without a note-off ends at the track's last event.
void read_track(const MidiTrack& t, std::vector<InNote> notes[16], ReadCounts& n) {
    std::vector<size_t> open[16][128];  // indices into notes[channel] of sounding notes, oldest first
    BendState bends[16];
    uint64_t last_tick = 0;
    for (const MidiEvent& ev : t.events) {
        last_tick = ev.tick;
        if (ev.status < 0x80 || ev.status >= 0xF0) continue;
        const int kind = ev.status & 0xF0, c = ev.status & 0x0F;
        BendState& b = bends[c];
        if (kind == MIDI_CONTROL) {
            read_control(ev, b, n);
        } else if (kind == MIDI_PROGRAM) {
            if (ev.data1 != MIDI_EXPORT_PROGRAM) ++n.programs;
        } else if (kind == MIDI_PITCH_BEND) {
            const int value = ev.data1 | ev.data2 << 7;
            if (value != b.bend && c != MIDI_DRUM_CHANNEL &&
                std::any_of(std::begin(open[c]), std::end(open[c]), [](const std::vector<size_t>& o) { return !o.empty(); }))
                ++n.late_bends;
            b.bend = value;
        } else if (kind == MIDI_NOTE_ON || kind == MIDI_NOTE_OFF) {
            const int key = ev.data1;
            std::vector<size_t>& sounding = open[c][key];
            const bool on = kind == MIDI_NOTE_ON && ev.data2 > 0;
            if (!on) {
                if (!sounding.empty()) {
                    notes[c][sounding.front()].off = ev.tick;
                    sounding.erase(sounding.begin());
                }
                continue;
            }
            // One key, one note: a new note-on ends the one still sounding.
            for (size_t i : sounding) notes[c][i].off = ev.tick;
            sounding.clear();
            const bool drum = c == MIDI_DRUM_CHANNEL;
            // Quarter-tone steps of the bend: bend / 8192 * range in cents, 50 cents a step.
            const int steps =
                drum ? 0 : static_cast<int>(std::lround((b.bend - MIDI_BEND_CENTRE) * b.range_cents / 8192.0 / 50.0));
            const int op = drum ? midi_drum_note(key) : (key - MIDI_KEY_A0) * 2 + steps;
            if (op < 0 || op > SONG_OP_NOTE_LAST) {
                ++n.out_of_range;
                continue;
            }
            sounding.push_back(notes[c].size());
            notes[c].push_back(InNote{ev.tick, UINT64_MAX, op, drum, ev.data2});
        }
    }
    for (int c = 0; c < 16; ++c)
        for (InNote& note : notes[c])
            if (note.off == UINT64_MAX) {
                note.off = std::max(last_tick, note.on);
                ++n.unended;
            }
}

// The remarks for what reading the tracks dropped or did not take.
void remark_reading(const ReadCounts& n, std::vector<std::string>* remarks) {
    if (n.out_of_range)
        remarks->push_back(std::to_string(n.out_of_range) + " notes outside A0 .. G#8+ (MIDI keys 21 to 116) dropped");
    if (n.unended) remarks->push_back(std::to_string(n.unended) + " notes without a note-off end at their track's end");
    if (n.programs)
        remarks->push_back(std::to_string(n.programs) +
                           " program changes ignored: every voice plays the chip's square wave (program 81)");
    if (n.late_bends)
        remarks->push_back(std::to_string(n.late_bends) +
                           " pitch bends while a note sounds ignored: a note keeps the bend it starts with");
    if (n.controls) {
        std::string which;
        int kinds = 0;
        for (int k = 0; k < 128; ++k)
            if (n.control_seen[k]) which += (kinds++ ? ", " : "") + std::to_string(k);
        remarks->push_back(std::to_string(n.controls) + " controller events ignored (controller" +
                           (kinds > 1 ? "s " : " ") + which + ")");
    }
}

// The notes of every track in groups: a track's channels apart, except that
// a track with one melodic channel keeps its drum notes in the same group (a
// voice that switches to noise and back). Also the first track's name and
// text events, for the title.
void collect_notes(const MidiFile& f, std::vector<Group>* groups, std::vector<std::string>* remarks,
                   std::vector<std::string>* texts, std::string* first_name) {
    ReadCounts counts;
    for (size_t ti = 0; ti < f.tracks.size(); ++ti) {
        const MidiTrack& t = f.tracks[ti];
        std::string name;
        for (const MidiEvent& ev : t.events) {
            if (ev.status != MIDI_META) continue;
            if (ev.data1 == MIDI_META_TRACK_NAME && name.empty()) name = ev.payload;
            if (ev.data1 == MIDI_META_TRACK_NAME && ti == 0 && first_name->empty()) *first_name = ev.payload;
            if (ev.data1 == MIDI_META_TEXT && ti == 0) texts->push_back(ev.payload);
        }
        std::vector<InNote> notes[16];
        read_track(t, notes, counts);
        int melodic = 0, only = -1;
        for (int c = 0; c < 16; ++c)
            if (c != MIDI_DRUM_CHANNEL && !notes[c].empty()) ++melodic, only = c;
        if (melodic == 1 && !notes[MIDI_DRUM_CHANNEL].empty()) {
            notes[only].insert(notes[only].end(), notes[MIDI_DRUM_CHANNEL].begin(), notes[MIDI_DRUM_CHANNEL].end());
            notes[MIDI_DRUM_CHANNEL].clear();
        }
        for (int c = 0; c < 16; ++c)
            if (!notes[c].empty()) groups->push_back(Group{static_cast<int>(ti), c, name, std::move(notes[c])});
    }
    remark_reading(counts, remarks);
}

// The engine's tick grid: engine ticks = MIDI ticks * num / den, rounded.
struct Grid {
    uint64_t num = 1, den = 1;
    double division = 1;  // MIDI ticks per quarter note (or per second's worth, with SMPTE)
};

// The engine tick of MIDI tick m; MAX_ENGINE_TICK + 1 for any later one.
uint64_t grid_engine_tick(const Grid& g, uint64_t m) {
    if (static_cast<long double>(m) * g.num / g.den > MAX_ENGINE_TICK) return MAX_ENGINE_TICK + 1;
    return (m * g.num + g.den / 2) / g.den;
}

// An engine tick's length in microseconds at a tempo of us microseconds a quarter note.
double grid_tick_us(const Grid& g, uint32_t us) { return us * static_cast<double>(g.den) / (g.division * g.num); }

// A tempo change in engine ticks, with TEMPO's value (operand = 2 * tempo).
struct EngineTempo {
    uint64_t tick;
    unsigned tempo;  // units of 1/1017450 s per tick
    double bpm;
};

// One command of a voice's stream.
struct Cmd {
    uint64_t tick;      // when it is fetched
    std::string text;
    uint64_t rest = 0;  // REST: its duration
};

// Tempo changes that waited for a voice's next command: how many, the
// first, and the longest wait.
struct Moved {
    uint64_t count = 0, first_tick = 0, first_to = 0, longest = 0;
};

// What the song is made of once the notes are on the engine's grid, and the
// commands of its voices as last built.
struct ImportSong {
    std::vector<Line> lines;
    int voice_line[SONG_MAX_VOICES];  // index into lines of each voice's line, or -1
    int voices = 0;
    std::vector<EngineTempo> etempo;
    uint64_t end = 0;                 // engine tick at which the song ends
    bool conductor = false;           // the last voice is a silent one that holds every TEMPO
    std::vector<Cmd> cmds[SONG_MAX_VOICES];
    Moved moved;
};

// The time base and the tempo map in MIDI ticks, starting at tick 0.
std::vector<TempoPoint> read_tempo_map(const MidiFile& f, Grid* grid, std::vector<std::string>* remarks) {
    std::vector<TempoPoint> tempos;
    if (f.division & 0x8000) {
        const int fps = midi_smpte_fps(f.division), tpf = midi_smpte_ticks_per_frame(f.division);
        // 29 stands for 29.97 frames a second: 30 frames take 1.001 s.
        grid->division = (fps == 29 ? 30 : fps) * tpf;
        tempos.push_back({0, fps == 29 ? 1001000u : 1000000u});
        remarks->push_back("SMPTE time division: " + std::to_string(fps) + " frames a second of " + std::to_string(tpf) +
                           " ticks; tempo events ignored");
        return tempos;
    }
    grid->division = f.division;
    tempos.push_back({0, MIDI_DEFAULT_TEMPO_US});
    std::vector<TempoPoint> found;
    for (const MidiTrack& t : f.tracks)
        for (const MidiEvent& ev : t.events)
            if (ev.status == MIDI_META && ev.data1 == MIDI_META_TEMPO && ev.payload.size() == 3) {
                const auto* p = reinterpret_cast<const uint8_t*>(ev.payload.data());
                found.push_back({ev.tick, std::max<uint32_t>(1, static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]))});
            }
    std::stable_sort(found.begin(), found.end(), [](const TempoPoint& a, const TempoPoint& b) { return a.tick < b.tick; });
    for (const TempoPoint& p : found) {
        if (p.tick == tempos.back().tick) tempos.back().us = p.us;
        else if (p.us != tempos.back().us) tempos.push_back(p);
    }
    return tempos;
}

// The last End of Track of any track, in MIDI ticks.
uint64_t last_end_of_track(const MidiFile& f) {
    uint64_t end_of_track = 0;
    for (const MidiTrack& t : f.tracks)
        for (const MidiEvent& ev : t.events)
            if (ev.status == MIDI_META && ev.data1 == MIDI_META_END_OF_TRACK) end_of_track = std::max(end_of_track, ev.tick);
    return end_of_track;
}

// Engine ticks per quarter note: the file's own ticks where they make
// ticks of 0.5 ms or more (fewer when every time in the file allows it
// exactly), coarser below 0.25 ms, at the tempo in effect longest in time
// (up to the last note's end); finer where the longest tick would be
// longer than TEMPO allows. The players measure a song only within their
// run bound on ticks: a longer song gets coarser ticks, as far as TEMPO
// allows.
void choose_grid(const std::vector<Group>& groups, const std::vector<TempoPoint>& tempos, uint64_t end_of_track,
                 Grid* grid, std::vector<std::string>* remarks) {
    uint64_t last_off = 0;
    for (const Group& gr : groups)
        for (const InNote& n : gr.notes) last_off = std::max(last_off, n.off);
    uint32_t main_us = tempos[0].us, max_us = 0;
    double main_span = 0;
    for (size_t i = 0; i < tempos.size(); ++i) {
        max_us = std::max(max_us, tempos[i].us);
        const uint64_t to = i + 1 < tempos.size() ? tempos[i + 1].tick : std::max(last_off, tempos[i].tick);
        const double span = static_cast<double>(to - tempos[i].tick) * tempos[i].us;
        if (span > main_span || (span == main_span && tempos[i].us > main_us)) main_span = span, main_us = tempos[i].us;
    }
    uint64_t g = static_cast<uint64_t>(grid->division);
    for (const Group& gr : groups)
        for (const InNote& n : gr.notes) g = std::gcd(g, std::gcd(n.on, n.off));
    g = std::gcd(g, end_of_track);
    for (const TempoPoint& p : tempos) g = std::gcd(g, p.tick);
    while (grid_tick_us(*grid, main_us) < 500) {
        uint64_t p = 0;
        for (uint64_t q = 2; q < 100 && !p; ++q)
            if ((g / grid->den) % q == 0) p = q;
        if (!p) break;
        grid->den *= p;
    }
    while (grid_tick_us(*grid, main_us) < 250 && grid->den < (1u << 20)) grid->den *= 2;
    while (grid_tick_us(*grid, max_us) > MAX_TICK_US && grid->num < (1u << 20)) {
        if (grid->den % 2 == 0) grid->den /= 2;
        else grid->num *= 2;
    }
    const uint64_t file_end = std::max(last_off, end_of_track);
    bool coarser = false;
    while (grid_engine_tick(*grid, file_end) > MIDI_IMPORT_MAX_TICKS && grid_tick_us(*grid, max_us) * 2 <= MAX_TICK_US) {
        if (grid->num % 2 == 0) grid->num /= 2;
        else grid->den *= 2;
        coarser = true;
    }
    if (coarser)
        remarks->push_back("ticks made coarser so that the song stays within the players' bound of " +
                           std::to_string(MIDI_IMPORT_MAX_TICKS) + " ticks");
}

// Notes on the engine's grid, and the monophonic lines of each group: each
// note into the first line that is free at its start.
std::vector<Line> split_lines(const std::vector<Group>& groups, const Grid& grid, std::vector<std::string>* remarks) {
    std::vector<Line> lines;
    uint32_t too_late = 0, clipped = 0, crowded = 0;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        std::vector<QNote> q;
        for (const InNote& n : groups[gi].notes) {
            const uint64_t s = grid_engine_tick(grid, n.on), e = grid_engine_tick(grid, n.off);
            if (s > MAX_ENGINE_TICK) {
                ++too_late;
                continue;
            }
            uint64_t len = e > s ? e - s : 1;
            if (len > 65535) {
                len = 65535;
                ++clipped;
            }
            q.push_back(QNote{static_cast<uint32_t>(s), static_cast<uint32_t>(len), n.op, n.drum,
                              std::max(1, (n.velocity * 15 + 63) / 127)});
        }
        std::stable_sort(q.begin(), q.end(), [](const QNote& a, const QNote& b) {
            return a.start != b.start ? a.start < b.start : a.op > b.op;
        });
        std::vector<size_t> mine;  // indices into lines
        for (const QNote& n : q) {
            size_t into = SIZE_MAX;
            for (size_t li : mine) {
                const QNote& last = lines[li].notes.back();
                if (last.start + last.length <= n.start) {
                    into = li;
                    break;
                }
            }
            if (into == SIZE_MAX) {
                // A group's thirteenth line could never be a voice.
                if (mine.size() == static_cast<size_t>(SONG_MAX_VOICES)) {
                    ++crowded;
                    continue;
                }
                into = lines.size();
                lines.push_back(Line{{}, gi, static_cast<int>(mine.size())});
                mine.push_back(into);
            }
            lines[into].notes.push_back(n);
        }
    }
    if (crowded) remarks->push_back(std::to_string(crowded) + " notes beyond twelve lines sounding at once dropped");
    if (too_late) remarks->push_back(std::to_string(too_late) + " notes later than 2^24 engine ticks dropped");
    if (clipped) remarks->push_back(std::to_string(clipped) + " notes longer than 65535 ticks cut to that length");
    return lines;
}

// Voices: every group's first line before any group's second, and so on;
// lines with drum notes on voices of different chips. Sets song.voice_line
// and song.voices (at least 1).
void assign_voices(ImportSong& song, std::vector<std::string>* remarks) {
    const std::vector<Line>& lines = song.lines;
    std::vector<size_t> order(lines.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return lines[a].index != lines[b].index ? lines[a].index < lines[b].index : lines[a].group < lines[b].group;
    });
    std::fill(std::begin(song.voice_line), std::end(song.voice_line), -1);
    bool chip_has_drums[4] = {};  // PERC writes a chip's whole mixer: one noise voice per chip
    uint32_t dropped_lines = 0, dropped_notes = 0, dropped_drum_lines = 0;
    for (size_t li : order) {
        const bool drums = std::any_of(lines[li].notes.begin(), lines[li].notes.end(), [](const QNote& n) { return n.drum; });
        int v = -1;
        for (int c = 0; c < SONG_MAX_VOICES && v < 0; ++c)
            if (song.voice_line[c] < 0 && !(drums && chip_has_drums[c & 3])) v = c;
        if (v < 0) {
            ++(drums ? dropped_drum_lines : dropped_lines);
            dropped_notes += static_cast<uint32_t>(lines[li].notes.size());
            continue;
        }
        song.voice_line[v] = static_cast<int>(li);
        if (drums) chip_has_drums[v & 3] = true;
    }
    if (dropped_lines || dropped_drum_lines)
        remarks->push_back(std::to_string(dropped_lines + dropped_drum_lines) + " lines beyond twelve voices" +
                           (dropped_drum_lines ? " (" + std::to_string(dropped_drum_lines) +
                                                     " with drums: at most one noise voice per chip)"
                                               : std::string()) +
                           " dropped, " + std::to_string(dropped_notes) + " notes");
    song.voices = 0;
    for (int v = 0; v < SONG_MAX_VOICES; ++v)
        if (song.voice_line[v] >= 0) song.voices = v + 1;
    if (song.voices == 0) {
        song.voices = 1;
        remarks->push_back("the file has no notes: the song is one silent voice");
    }
}

// Tempo changes in engine ticks, with TEMPO's value.
std::vector<EngineTempo> engine_tempos(const std::vector<TempoPoint>& tempos, const Grid& grid,
                                       std::vector<std::string>* remarks) {
    std::vector<EngineTempo> etempo;
    uint32_t clamped = 0;
    for (const TempoPoint& p : tempos) {
        const uint64_t t = grid_engine_tick(grid, p.tick);
        if (t > MAX_ENGINE_TICK) break;
        long v = std::lround(grid_tick_us(grid, p.us) * TEMPO_UNITS_PER_US);
        if (v < 1 || v > 32767) ++clamped;
        v = std::clamp<long>(v, 1, 32767);
        const double bpm = 60e6 / p.us;
        if (!etempo.empty() && etempo.back().tick == t) etempo.back() = {t, static_cast<unsigned>(v), bpm};
        else if (etempo.empty() || etempo.back().tempo != static_cast<unsigned>(v)) etempo.push_back({t, static_cast<unsigned>(v), bpm});
    }
    if (clamped) remarks->push_back(std::to_string(clamped) + " tempos beyond what TEMPO can give (1 to 32767) clamped");
    return etempo;
}

// The song's end: the last note's end, or the last End of Track if later.
uint64_t song_end_tick(const ImportSong& song, const Grid& grid, uint64_t end_of_track) {
    const uint64_t eot = grid_engine_tick(grid, end_of_track);
    uint64_t end = std::max<uint64_t>(1, eot <= MAX_ENGINE_TICK ? eot : 0);
    for (int v = 0; v < song.voices; ++v)
        if (song.voice_line[v] >= 0)
            for (const QNote& n : song.lines[static_cast<size_t>(song.voice_line[v])].notes)
                end = std::max<uint64_t>(end, n.start + n.length);
    return end;
}

std::string tempo_text(const EngineTempo& t) {
    char text[96];
    std::snprintf(text, sizeof text, "TEMPO %-22u; %.2f beats a minute", 2 * t.tempo, t.bpm);
    return text;
}

// Appends RESTs of at most 65535 ticks from *at up to tick to.
void rest_to(std::vector<Cmd>& c, uint64_t* at, uint64_t to) {
    while (*at < to) {
        const uint64_t d = std::min<uint64_t>(to - *at, 65535);
        c.push_back({*at, "REST " + std::to_string(d), d});
        *at += d;
    }
}

// The silent last voice that holds every TEMPO, each at its tick.
void conductor_commands(const ImportSong& song, uint64_t song_end, std::vector<Cmd>& c) {
    c.push_back({0, "VOICE 0 3                   ; silent: this voice keeps the file's tempo map"});
    uint64_t at = 0;
    for (const EngineTempo& t : song.etempo) {
        if (t.tick >= song_end && t.tick > 0) break;
        rest_to(c, &at, t.tick);
        c.push_back({at, tempo_text(t)});
    }
    rest_to(c, &at, song_end);
    c.push_back({at, "DONE"});
}

// A voice's envelope and notes up to cut (notes that start later are
// dropped), each note cut at song_end; the last voice rests up to the
// song's end and ends with DONE, the others with STOP.
void voice_commands(const ImportSong& song, int v, uint64_t cut, uint64_t song_end, std::vector<Cmd>& c) {
    const std::vector<QNote>* ns =
        song.voice_line[v] >= 0 ? &song.lines[static_cast<size_t>(song.voice_line[v])].notes : nullptr;
    const bool drums_only = ns && std::all_of(ns->begin(), ns->end(), [](const QNote& n) { return n.drum; });
    const bool quarter = ns && std::any_of(ns->begin(), ns->end(), [](const QNote& n) { return n.op & 1; });
    if (quarter) c.push_back({0, "TRANS 0, 0xFF               ; quarter tones"});
    c.push_back({0, drums_only ? "ATTACK 0xF000" : "ATTACK 0x3000"});
    c.push_back({0, drums_only ? "DECAY 0x0C00" : "DECAY 0x0100"});
    c.push_back({0, drums_only ? "RELEASE 0x1000" : "RELEASE 0x0600"});
    c.push_back({0, "GAP 0                       ; ticks before a note's end at which its release starts"});
    int volume = -1;
    bool noise = false;
    uint64_t at = 0;
    if (ns)
        for (const QNote& n : *ns) {
            if (n.start >= cut) break;
            rest_to(c, &at, n.start);
            if (n.volume != volume) {
                volume = n.volume;
                const unsigned level = static_cast<unsigned>(volume) << 12;
                c.push_back({at, "VOLUME " + hex16(level)});
                c.push_back({at, "SUSTAIN " + hex16(drums_only ? 0 : level * 5 / 8)});
            }
            if (n.drum != noise) {
                noise = n.drum;
                c.push_back({at, noise ? "PERC noise" : "PERC tone"});
            }
            const uint64_t len = std::min<uint64_t>(n.length, song_end - n.start);
            c.push_back({at, "NOTE " + tool_note_name(static_cast<uint8_t>(n.op)) + " " + std::to_string(len)});
            at += len;
        }
    if (v == song.voices - 1) {
        rest_to(c, &at, song_end);
        c.push_back({at, "DONE"});
    } else {
        c.push_back({at, "STOP"});
    }
}

// TEMPO where some voice fetches at that tick: a voice whose command
// starts there, else one resting across it (the rest is split), else the
// next tick at which one fetches. The commands are placed first and merged
// into the streams once; song.moved counts the ones that wait.
void place_tempos(ImportSong& song, uint64_t song_end) {
    struct Placed {
        uint64_t tick;
        std::string text;
    };
    const int voices = song.voices;
    std::vector<std::vector<Placed>> before[SONG_MAX_VOICES], inside[SONG_MAX_VOICES];
    for (int v = 0; v < voices; ++v)
        before[v].assign(song.cmds[v].size() + 1, {}), inside[v].assign(song.cmds[v].size(), {});
    for (const EngineTempo& t : song.etempo) {
        if (t.tick >= song_end && t.tick > 0) break;
        int best_v = -1;
        size_t best_i = 0;
        uint64_t best_tick = UINT64_MAX;
        bool split = false;
        for (int v = 0; v < voices && best_tick != t.tick; ++v) {
            const std::vector<Cmd>& c = song.cmds[v];
            const size_t i = static_cast<size_t>(
                std::lower_bound(c.begin(), c.end(), t.tick, [](const Cmd& k, uint64_t tk) { return k.tick < tk; }) -
                c.begin());
            if (i < c.size() && c[i].tick < best_tick) best_v = v, best_i = i, best_tick = c[i].tick;
            if (best_tick == t.tick || i == 0) continue;
            const Cmd& prior = c[i - 1];
            if (prior.rest && prior.tick + prior.rest > t.tick) best_v = v, best_i = i - 1, best_tick = t.tick, split = true;
        }
        if (best_v < 0) continue;
        (split ? inside : before)[best_v][best_i].push_back({best_tick, tempo_text(t)});
        if (best_tick != t.tick) {
            if (song.moved.count++ == 0) song.moved.first_tick = t.tick, song.moved.first_to = best_tick;
            song.moved.longest = std::max(song.moved.longest, best_tick - t.tick);
        }
    }
    for (int v = 0; v < voices; ++v) {
        std::vector<Cmd> merged;
        const std::vector<Cmd>& c = song.cmds[v];
        for (size_t i = 0; i <= c.size(); ++i) {
            for (Placed& p : before[v][i]) merged.push_back({p.tick, std::move(p.text), 0});
            if (i == c.size()) break;
            if (inside[v][i].empty()) {
                merged.push_back(c[i]);
                continue;
            }
            uint64_t from = c[i].tick;
            for (Placed& p : inside[v][i]) {
                merged.push_back({from, "REST " + std::to_string(p.tick - from), p.tick - from});
                merged.push_back({p.tick, std::move(p.text), 0});
                from = p.tick;
            }
            const uint64_t last = c[i].tick + c[i].rest - from;
            merged.push_back({from, "REST " + std::to_string(last), last});
        }
        song.cmds[v] = std::move(merged);
    }
}

// Every voice's commands up to cut; returns the song's size in bytes.
size_t build_voices(ImportSong& song, uint64_t cut) {
    const uint64_t song_end = std::min(song.end, cut);
    for (int v = 0; v < song.voices; ++v) {
        song.cmds[v].clear();
        if (song.conductor && v == song.voices - 1) conductor_commands(song, song_end, song.cmds[v]);
        else voice_commands(song, v, cut, song_end, song.cmds[v]);
    }
    song.moved = Moved{};
    if (!song.conductor) place_tempos(song, song_end);
    size_t total = 0;
    for (int v = 0; v < song.voices; ++v) total += song.cmds[v].size();
    return 1 + 2 * static_cast<size_t>(song.voices) + SONG_COMMAND_BYTES * total + 1 + TITLE_LINES * TITLE_COLUMNS;
}

// The players also stop a run after an hour of song time: a song that
// would last longer ends at the last tick that starts before
// MIDI_IMPORT_MAX_SECONDS by the tempo map, less a second's margin for the
// tempo changes that wait for a fetch and for the engines' rounding.
// UINT64_MAX when the whole song fits.
uint64_t hour_end_tick(const ImportSong& song) {
    uint64_t hour_end = UINT64_MAX;
    double at_s = 0;
    for (size_t i = 0; i < song.etempo.size() && hour_end == UINT64_MAX; ++i) {
        const EngineTempo& t = song.etempo[i];
        const double tick_s = t.tempo / static_cast<double>(SONG_TEMPO_UNITS_PER_SECOND);
        const uint64_t to = i + 1 < song.etempo.size() ? song.etempo[i + 1].tick : song.end + 1;
        const double room_s = MIDI_IMPORT_MAX_SECONDS - 1 - at_s;
        // Ticks [t.tick, to) take (to - t.tick) * tick_s; the song's ticks
        // 0 .. end, its last one included, must fit.
        if (static_cast<double>(to - t.tick) * tick_s > room_s) {
            const uint64_t fit_ticks = static_cast<uint64_t>(std::max(0.0, room_s / tick_s));
            hour_end = t.tick + fit_ticks > 0 ? t.tick + fit_ticks - 1 : 0;
        }
        at_s += static_cast<double>(to - t.tick) * tick_s;
    }
    return hour_end >= song.end ? UINT64_MAX : hour_end;
}

// Builds the song at the latest cut at which it fits the file format and
// the hour (limit), and returns that cut: limit when the song fits whole.
uint64_t build_within(ImportSong& song, uint64_t limit) {
    if (build_voices(song, limit) <= TOOL_MAX_FILE) return limit;
    uint64_t lo = 0, hi = std::min(song.end, limit);  // build(lo) fits, build(hi) does not
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (build_voices(song, mid) <= TOOL_MAX_FILE ? lo : hi) = mid;
    }
    build_voices(song, lo);
    return lo;
}

// What the cut, the tick bound and the moved tempo changes left out.
void remark_cut(const ImportSong& song, uint64_t cut, uint64_t hour_end, std::vector<std::string>* remarks) {
    if (cut != UINT64_MAX && cut < hour_end)
        remarks->push_back("notes from engine tick " + std::to_string(cut) +
                           " on dropped: the song would be larger than 65535 bytes");
    else if (cut != UINT64_MAX)
        remarks->push_back("notes from engine tick " + std::to_string(cut) +
                           " on dropped: the players stop a song after one hour of song time");
    if (std::min(song.end, cut) > MIDI_IMPORT_MAX_TICKS)
        remarks->push_back("the song is longer than the players' bound of " + std::to_string(MIDI_IMPORT_MAX_TICKS) +
                           " ticks: they play it, but measure no length and render only that far");
    const Moved& moved = song.moved;
    if (moved.count == 1)
        remarks->push_back("the tempo change at engine tick " + std::to_string(moved.first_tick) + " moved to tick " +
                           std::to_string(moved.first_to) + ", where a voice fetches its next command");
    else if (moved.count > 1)
        remarks->push_back(std::to_string(moved.count) +
                           " tempo changes moved to the next tick at which a voice fetches a command (the first from tick " +
                           std::to_string(moved.first_tick) + " to " + std::to_string(moved.first_to) + ", at most " +
                           std::to_string(moved.longest) + " ticks later)");
}

// The file's name without its directories and extension.
std::string file_stem(const std::string& name) {
    std::string stem = name;
    if (const size_t slash = stem.find_last_of("/\\"); slash != std::string::npos) stem = stem.substr(slash + 1);
    if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
    return stem;
}

// The title: the first track's name (or the file's name), then that
// track's text events (the first left out when it repeats the name),
// blank ones kept as blank lines between others.
std::vector<std::string> title_lines(const std::string& stem, const std::string& first_name,
                                     const std::vector<std::string>& texts) {
    std::vector<std::string> title;
    title.push_back(printable(first_name.empty() ? stem : first_name, TITLE_COLUMNS));
    for (size_t i = 0; i < texts.size() && title.size() < static_cast<size_t>(TITLE_LINES); ++i) {
        const std::string line = printable(texts[i], TITLE_COLUMNS);
        if (i == 0 && line == title[0]) continue;
        title.push_back(line);
    }
    while (title.size() > 1 && title.back().empty()) title.pop_back();
    return title;
}

// The source text: a header of comments with the remarks, the title, then
// each voice's commands under a line naming where they came from.
std::string write_source(const MidiFile& f, const std::string& stem, const Grid& grid,
                         const std::vector<std::string>& remarks, const std::vector<std::string>& title,
                         const std::vector<Group>& groups, const ImportSong& song) {
    std::string s;
    char buf[160];
    s += "; " + printable(stem, 60) + ": from a MIDI file (format " + std::to_string(f.format) + ", " +
         std::to_string(f.tracks.size()) + (f.tracks.size() == 1 ? " track" : " tracks") + ")\n";
    std::snprintf(buf, sizeof buf, "; %.6g engine ticks a quarter note; TEMPO follows the file's tempo map.\n",
                  grid.division * grid.num / grid.den);
    s += buf;
    if (!remarks.empty()) {
        s += ";\n; What did not come over:\n";
        for (const std::string& r : remarks) s += ";   " + printable(r, 200) + "\n";
    }
    s += "\n";
    for (const std::string& t : title) s += "title " + quoted(t) + "\n";
    for (int v = 0; v < song.voices; ++v) {
        s += "\nvoice " + std::to_string(v);
        if (song.voice_line[v] >= 0) {
            const Line& l = song.lines[static_cast<size_t>(song.voice_line[v])];
            const Group& g = groups[l.group];
            std::snprintf(buf, sizeof buf, "%*s; track %d", std::max(1, 32 - static_cast<int>(std::to_string(v).size()) - 6),
                          "", g.track);
            s += buf;
            if (!g.name.empty()) s += " \"" + printable(g.name, 40) + "\"";
            s += ", channel " + std::to_string(g.channel + 1);
            if (l.index > 0) s += ", line " + std::to_string(l.index + 1);
        }
        s += "\n";
        for (const Cmd& c : song.cmds[v]) s += "    " + c.text + "\n";
    }
    return s;
}

}  // namespace

int tool_midi_to_source(const uint8_t* data, size_t size, const std::string& name, std::string* source,
                        std::vector<std::string>* remarks, std::string* error) {
    MidiFile f;
    if (midi_read(data, size, &f, error) != 0) return 1;
    remarks->clear();
    for (const std::string& w : f.warnings) remarks->push_back("the file: " + w);
    if (f.format == 2) remarks->push_back("format 2: the tracks, separate patterns, are played together");

    std::vector<Group> groups;
    std::vector<std::string> texts;
    std::string first_name;
    collect_notes(f, &groups, remarks, &texts, &first_name);

    Grid grid;
    const std::vector<TempoPoint> tempos = read_tempo_map(f, &grid, remarks);
    const uint64_t end_of_track = last_end_of_track(f);
    choose_grid(groups, tempos, end_of_track, &grid, remarks);

    ImportSong song;
    song.lines = split_lines(groups, grid, remarks);
    assign_voices(song, remarks);
    song.etempo = engine_tempos(tempos, grid, remarks);
    song.end = song_end_tick(song, grid, end_of_track);

    const uint64_t hour_end = hour_end_tick(song);
    uint64_t cut = build_within(song, hour_end);
    // Tempo changes that no voice's commands meet get a voice of their own
    // while one is free, so that they take effect at their tick.
    if (song.moved.count > 0 && song.voices < SONG_MAX_VOICES) {
        song.conductor = true;
        ++song.voices;
        cut = build_within(song, hour_end);
    }
    remark_cut(song, cut, hour_end, remarks);

    const std::string stem = file_stem(name);
    *source = write_source(f, stem, grid, *remarks, title_lines(stem, first_name, texts), groups, song);
    return 0;
}
