// SPDX-License-Identifier: MIT
// Songs for the Windows host test and the PCM that in_veltor.dll must write
// for them, rendered natively by the plug-in's engine.
//
//   vmus_plugin_reference DIR               writes DIR/NAME.vmus, DIR/NAME.raw and
//                                            DIR/NAME.info (the text of the song's
//                                            info box: its four title lines) for
//                                            each built-in test song, and
//                                            DIR/endless.vmus, a song that never ends
//   vmus_plugin_reference SONG.vmus OUT.raw  renders a song file
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin_songs.h"

// The text the plug-in's info box shows for the song: its title lines, one per line.
static std::vector<uint8_t> info_box_text(const SongBuilder& song) {
    auto e = fresh_engine();
    if (load(*e, song) != 0) return {};
    std::string text;
    for (int i = 0; i < TITLE_LINES; ++i) text += std::string(i ? "\n" : "") + e->title.lines[i];
    return std::vector<uint8_t>(text.begin(), text.end());
}

static int write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "vmus_plugin_reference: cannot create %s\n", path.c_str());
        return 1;
    }
    const size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    const bool ok = std::fclose(f) == 0 && n == bytes.size();
    if (!ok) std::fprintf(stderr, "vmus_plugin_reference: cannot write %s\n", path.c_str());
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 2) {
        const std::string dir = argv[1];
        const struct {
            const char* name;
            SongBuilder song;
        } songs[] = {{"tune", tune_song()}, {"fast", fast_song()}, {"t969", tempo_969_song()}, {"long", long_song()}, {"perc", perc_song()}};
        for (const auto& s : songs) {
            if (write_file(dir + "/" + s.name + ".vmus", s.song.bytes) != 0) return 1;
            if (write_file(dir + "/" + s.name + ".raw", reference_pcm(s.song)) != 0) return 1;
            if (write_file(dir + "/" + s.name + ".info", info_box_text(s.song)) != 0) return 1;
        }
        return write_file(dir + "/endless.vmus", endless_song().bytes);
    }
    if (argc == 3) {
        auto e = fresh_engine();
        if (song_load(*e, argv[1]) != 0) {
            std::fprintf(stderr, "vmus_plugin_reference: %s: %s\n", argv[1], e->error ? e->error : "cannot load");
            return 1;
        }
        if (e->length_bounded) {
            std::fprintf(stderr, "vmus_plugin_reference: %s does not end\n", argv[1]);
            return 1;
        }
        return write_file(argv[2], render_reference(*e));
    }
    std::fprintf(stderr, "usage: %s DIR | %s SONG.vmus OUT.raw\n", argv[0], argv[0]);
    return 2;
}
