// SPDX-License-Identifier: MIT
// Reads arbitrary bytes as a MIDI file: the reader must answer with events or
// an error that names a byte offset inside the file; the writer's bytes of
// what was read must read back to the same events; and the song source
// from-midi makes of it must assemble.
//
// A broken invariant aborts, so libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/midi_file.h"
#include "tools/tool.h"
#include "tools/tool_midi.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "midi_fuzzer: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// The events that matter for a comparison: the writer bridges delta times
// beyond 28 bits with empty text events, which are left out here.
std::vector<const MidiEvent*> significant(const MidiTrack& t) {
    std::vector<const MidiEvent*> out;
    for (const MidiEvent& e : t.events)
        if (!(e.status == MIDI_META && e.data1 == MIDI_META_TEXT && e.payload.empty())) out.push_back(&e);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFile f;
    std::string error;
    if (midi_read(data, size, &f, &error) != 0) {
        // "byte N: ..." with N within the file (N == size: it ended there).
        if (error.compare(0, 5, "byte ") != 0) fail("error without a byte offset", error);
        const unsigned long at = std::strtoul(error.c_str() + 5, nullptr, 10);
        if (at > size) fail("error offset beyond the file", error);
        if (!f.tracks.empty()) fail("tracks left after an error", error);
        return 0;
    }

    const std::vector<uint8_t> written = midi_write(f);
    MidiFile back;
    if (midi_read(written.data(), written.size(), &back, &error) != 0) fail("the writer's file does not read", error);
    if (back.tracks.size() != f.tracks.size() || back.format != f.format || back.division != f.division)
        fail("the writer's file has another header", "");
    for (size_t t = 0; t < f.tracks.size(); ++t) {
        const std::vector<const MidiEvent*> a = significant(f.tracks[t]), b = significant(back.tracks[t]);
        // The writer adds an End of Track where the file had none.
        const bool added = b.size() == a.size() + 1 && b.back()->status == MIDI_META &&
                           b.back()->data1 == MIDI_META_END_OF_TRACK;
        if (a.size() != b.size() && !added) fail("the writer's track has other events", std::to_string(t));
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i]->tick != b[i]->tick || a[i]->status != b[i]->status || a[i]->data1 != b[i]->data1 ||
                a[i]->data2 != b[i]->data2 || a[i]->payload != b[i]->payload)
                fail("the writer's event differs", std::to_string(t) + ":" + std::to_string(i));
    }

    std::string source;
    std::vector<std::string> remarks;
    if (tool_midi_to_source(data, size, "fuzz.mid", &source, &remarks, &error) != 0)
        fail("from-midi refuses a file the reader read", error);
    std::vector<uint8_t> song;
    std::string errors;
    if (tool_assemble(source, "fuzz.vmt", &song, &errors) != 0) fail("from-midi's source does not assemble", errors + source);
    if (song.size() > TOOL_MAX_FILE) fail("from-midi's song is too large", std::to_string(song.size()));
    return 0;
}
