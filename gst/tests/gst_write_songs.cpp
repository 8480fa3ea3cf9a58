// SPDX-License-Identifier: MIT
// Writes the element's test files into a directory: every case of the hostile
// table as a file named after the case, a manifest of them (cases.txt:
// "FILE<TAB>reason or -<TAB>case name" per line), and titled.vmus, a short song whose first title line
// is blank and whose second has spaces around it and a code page 437 glyph,
// looping.vmus, a song of an intro of 12 ticks and a loop of 16 (from tick 13)
// that never ends, and silent.vmus, one note and then every voice resting on STOP.
// Usage: gst_write_songs DIR
#include <cstdio>
#include <string>
#include <vector>

#include "tests/hostile_cases.h"

static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// "CALL to the image end" -> call_to_the_image_end.vmus
static std::string file_name(const char* name) {
    std::string f;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        if (c >= 'A' && c <= 'Z')
            f += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            f += c;
        else
            f += '_';
    }
    return f + ".vmus";
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gst_write_songs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string manifest;
    for (const HostileCase& c : hostile_cases()) {
        const std::string name = file_name(c.name);
        if (!write_file(dir + "/" + name, c.bytes)) {
            std::fprintf(stderr, "gst_write_songs: cannot write %s/%s\n", dir.c_str(), name.c_str());
            return 1;
        }
        manifest += name + "\t" + (c.error ? c.error : "-") + "\t" + c.name + "\n";
    }

    // Two voices of a few notes, 0.3 s; the title after voice 1's end command.
    SongBuilder s(2);
    s.voice(0).cmd(SONG_OP_TEMPO, 2 * DEFAULT_TEMPO).note(60, 20).note(64, 20).note(67, 20).stop();
    s.voice(1).note(48, 30).note(55, 30).done();
    s.title("", "  \x7f Second Line  ", "third", "");
    // The loop entered by CALL J, J a subroutine of RETURN J alone.
    SongBuilder loop(1);
    const uint16_t j = loop.subroutine();
    loop.cmd(SONG_OP_RETURN, j);
    loop.voice(0).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_SUSTAIN, 0xC000);
    loop.note(60, 7).note(64, 5).cmd(SONG_OP_CALL, j).note(67, 10).note(62, 6).cmd(SONG_OP_RETURN, j);
    loop.title("LOOPING");
    SongBuilder silent(1);
    silent.voice(0).cmd(SONG_OP_ATTACK, 0xFFFF).cmd(SONG_OP_VOLUME, 0xF000).cmd(SONG_OP_RELEASE, 0xFFFF);
    silent.note(60, 200).cmd(SONG_OP_STOP);
    silent.title("SILENT");
    if (!write_file(dir + "/titled.vmus", s.bytes) || !write_file(dir + "/looping.vmus", loop.bytes) ||
        !write_file(dir + "/silent.vmus", silent.bytes) ||
        !write_file(dir + "/cases.txt", std::vector<uint8_t>(manifest.begin(), manifest.end()))) {
        std::fprintf(stderr, "gst_write_songs: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
