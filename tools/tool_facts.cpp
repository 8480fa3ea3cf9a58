// SPDX-License-Identifier: MIT
// A song's facts, from a run of the plug-in's engine.
//
// The load itself measures the length with the plug-in's dry run and leaves
// the song rewound; a second run, tick by tick under the same bounds, records
// the tempo changes and the exact song time.
#include <cstdio>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "tools/tool.h"

static constexpr double TEMPO_UNITS_PER_MS = SONG_TEMPO_UNITS_PER_SECOND / 1000.0;  // 1017.45

// Records each tempo change with the tick and song time it starts at.
struct TempoWatch {
    SongRunReport* facts;
    uint16_t tempo;  // in effect before the tick just run
    double start_s;  // song time at the start of the tick just run
};

static int watch_tempo(void* ctx, Engine& e, int, const SongRun& run) {
    TempoWatch& w = *static_cast<TempoWatch*>(ctx);
    if (e.tempo != w.tempo) {
        w.tempo = e.tempo;
        if (++w.facts->tempo_changes <= static_cast<uint32_t>(TOOL_MAX_TEMPO_CHANGES))
            w.facts->tempos.push_back(TempoChange{run.ticks - 1, w.start_s, w.tempo});
    }
    w.start_s = run.elapsed_s;
    return 1;
}

int tool_song_check(const std::vector<uint8_t>& file, std::string* error) {
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    song_reset(*e);
    if (song_load_memory(*e, file.data(), file.size()) == 0) return 0;
    *error = e->error ? e->error : "the song cannot be loaded";
    return 1;
}

int tool_song_facts(const std::vector<uint8_t>& file, SongRunReport* facts, std::string* error) {
    *facts = SongRunReport{};
    auto e = std::make_unique<Engine>();
    mix_init(*e);
    song_reset(*e);
    if (song_load_memory(*e, file.data(), file.size()) != 0) {
        *error = e->error ? e->error : "the song cannot be loaded";
        return 1;
    }
    facts->file_size = file.size();
    facts->voices = e->voice_count;
    for (int l = 0; l < TITLE_LINES; ++l) facts->title[l] = e->title.lines[l];
    facts->length_ms = song_length_ms(*e);
    facts->length_bounded = e->length_bounded != 0;
    tool_count_commands(file, facts->counts);

    TempoWatch w = {facts, e->tempo, 0.0};
    facts->tempos.push_back(TempoChange{0, 0.0, w.tempo});
    SongRun run;
    song_run_bounded(*e, 0, run, watch_tempo, &w);
    facts->song_s = run.elapsed_s;
    facts->ticks = run.ticks;
    facts->fetched = e->fetched;
    return 0;
}

std::string tool_format_facts(const SongRunReport& f, const std::string& name) {
    char buf[256];
    std::string s = name + ": " + std::to_string(f.file_size) + " bytes, " + std::to_string(f.voices) +
                    (f.voices == 1 ? " voice\n" : " voices\n");
    s += "title:\n";
    for (const std::string& line : f.title) {
        std::string shown;
        for (char c : line) shown += (c >= 32 && c < 127) ? c : '?';
        s += "  |" + shown + "|\n";
    }
    std::snprintf(buf, sizeof buf, "length: %d s (song time %.6f s in %u ticks%s)\n", f.length_ms / 1000, f.song_s,
                  static_cast<unsigned>(f.ticks),
                  f.length_bounded ? "; the song does not end: measured up to the run's bound" : "");
    s += buf;
    // Tempos as the source's TEMPO operand: twice the engine's tempo (the operand's lowest bit is dropped).
    std::snprintf(buf, sizeof buf, "tempo: TEMPO %u (%.3f ms per tick)", 2u * f.tempos[0].tempo,
                  f.tempos[0].tempo / TEMPO_UNITS_PER_MS);
    s += buf;
    s += f.tempo_changes == 0   ? std::string(", no changes\n")
         : f.tempo_changes == 1 ? std::string("; 1 change:\n")
                                : "; " + std::to_string(f.tempo_changes) + " changes:\n";
    for (size_t i = 1; i < f.tempos.size(); ++i) {
        const TempoChange& t = f.tempos[i];
        std::snprintf(buf, sizeof buf, "  at %.3f s (tick %u): TEMPO %u (%.3f ms per tick)\n", t.at_s,
                      static_cast<unsigned>(t.tick), 2u * t.tempo, t.tempo / TEMPO_UNITS_PER_MS);
        s += buf;
    }
    if (f.tempo_changes >= f.tempos.size())
        s += "  ... " + std::to_string(f.tempo_changes - (f.tempos.size() - 1)) + " more\n";
    s += "commands used (reachable from the voices):";
    uint32_t by_name[17] = {};  // NOTE, REST .. PERC, DONE, ???
    const char* names[17];  // the format's command table in opcode order, then the opcodes that do nothing
    for (int i = 0; i < SONG_COMMAND_COUNT; ++i) names[i] = SONG_COMMANDS[i].name;
    names[16] = "???";
    for (int op = 0; op < 256; ++op) {
        const int k = op <= SONG_OP_NOTE_LAST ? 0 : op <= SONG_OP_PERC ? 1 + op - SONG_OP_REST : op == SONG_OP_DONE ? 15 : 16;
        by_name[k] += f.counts[op];
    }
    bool any = false;
    for (int k = 0; k < 17; ++k) {
        if (!by_name[k]) continue;
        s += std::string(any ? ", " : " ") + names[k] + " " + std::to_string(by_name[k]);
        any = true;
    }
    s += any ? "\n" : " none\n";
    s += "commands fetched in the run: " + std::to_string(f.fetched) + "\n";
    return s;
}
