// SPDX-License-Identifier: MIT
// The MP3 sink: libmp3lame's variable bit rate on float samples, --quality
// the VBR level 0 (best) to 9 (default 2), and an ID3v2.4 tag of UTF-8 text
// frames before the audio: TIT2 (title), COMM (the title lines), TSSE (the
// encoder) and a TXXX frame for each loudness value, under the names the
// Vorbis comments use. MP3 holds 8000 to 48000 Hz; LAME
// resamples a higher rate to 48000 Hz. LAME's first frame, an empty VBR
// header, is filled in once the frames are written.
#include <lame/lame.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/con_render.h"

namespace {

constexpr double MP3_DEFAULT_LEVEL = 2.0;

struct Mp3Sink {
    FILE* file;
    lame_global_flags* lame;
};

Mp3Sink g_mp3;

// The 28 bits of an ID3v2.4 size, seven to a byte.
void put_synchsafe(std::string& out, uint32_t v) {
    for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<char>((v >> shift) & 0x7F));
}

void add_frame(std::string& tag, const char* id, const std::string& body) {
    tag.append(id, 4);
    put_synchsafe(tag, static_cast<uint32_t>(body.size()));
    tag.append(2, '\0');  // no frame flags
    tag += body;
}

}  // namespace

// The whole ID3v2.4 tag for the tags (empty values left out). No loop
// points: an MP3's frames do not start where the render's do (the encoder's
// delay and padding), so a loop in frames would be off by them.
std::string con_mp3_id3_tag(const ConTags* t) {
    std::string frames;
    ConTagList tags;
    ConTags unlooped;
    if (t) {
        unlooped = *t;
        unlooped.loop_start = unlooped.loop_frames = -1;
        t = &unlooped;
    }
    con_tags_list(t, 0, tags);
    const std::string utf8(1, '\x03');  // text encoding: UTF-8
    for (int i = 0; i < tags.count; ++i) {
        const std::string name = tags.name[i], value = tags.value[i];
        if (name == "TITLE") add_frame(frames, "TIT2", utf8 + value);
        else if (name == "ENCODER") add_frame(frames, "TSSE", utf8 + value);
        else if (name == "COMMENT") add_frame(frames, "COMM", utf8 + "eng" + std::string(1, '\0') + value);
        else add_frame(frames, "TXXX", utf8 + name + std::string(1, '\0') + value);
    }
    if (frames.empty()) return frames;
    std::string tag = "ID3";
    tag.push_back(4);  // version 2.4.0
    tag.push_back(0);
    tag.push_back(0);  // no flags
    put_synchsafe(tag, static_cast<uint32_t>(frames.size()));
    return tag + frames;
}

namespace {

int write_mp3(ConSink&, const ConPiece& p) {
    // LAME's bound on its output: 1.25 x the samples plus 7200 bytes.
    unsigned char out[CON_RENDER_PIECE_FRAMES * 5 / 4 + 7200];
    size_t done = 0;
    while (done < p.frames) {
        const size_t n = p.frames - done < CON_RENDER_PIECE_FRAMES ? p.frames - done : CON_RENDER_PIECE_FRAMES;
        const int bytes = lame_encode_buffer_interleaved_ieee_float(g_mp3.lame, p.f + 2 * done, static_cast<int>(n),
                                                                    out, static_cast<int>(sizeof out));
        if (bytes < 0 || std::fwrite(out, 1, static_cast<size_t>(bytes), g_mp3.file) != static_cast<size_t>(bytes))
            return 1;
        done += n;
    }
    return 0;
}

int finish_mp3(ConSink&, uint64_t) {
    unsigned char out[7200];
    const int bytes = lame_encode_flush(g_mp3.lame, out, static_cast<int>(sizeof out));
    int failed = bytes < 0 || std::fwrite(out, 1, static_cast<size_t>(bytes), g_mp3.file) != static_cast<size_t>(bytes);
    if (std::fflush(g_mp3.file) != 0) failed = 1;
    lame_mp3_tags_fid(g_mp3.lame, g_mp3.file);  // the VBR header's frame count and seek table, after the ID3 tag
    lame_close(g_mp3.lame);
    g_mp3.lame = nullptr;
    if (std::fflush(g_mp3.file) != 0 || std::ferror(g_mp3.file)) failed = 1;
    if (std::fclose(g_mp3.file) != 0) failed = 1;
    g_mp3.file = nullptr;
    return failed;
}

}  // namespace

int con_sink_mp3_open(ConSink& s, const char* path, const ConSinkSetup& setup) {
    s.error[0] = 0;
    s.out = nullptr;
    s.rate_hz = setup.rate_hz;
    const double level = setup.quality == setup.quality ? setup.quality : MP3_DEFAULT_LEVEL;
    if (level < 0 || level > 9) {
        std::snprintf(s.error, sizeof s.error, "MP3 takes a VBR level of 0 to 9, not %g", level);
        return 1;
    }
    Mp3Sink& m = g_mp3;
    m.lame = lame_init();
    if (!m.lame) {
        std::snprintf(s.error, sizeof s.error, "out of memory for the MP3 encoder");
        return 1;
    }
    lame_set_in_samplerate(m.lame, setup.rate_hz);
    if (setup.rate_hz > 48000) lame_set_out_samplerate(m.lame, 48000);
    lame_set_num_channels(m.lame, 2);
    lame_set_VBR(m.lame, vbr_default);
    lame_set_VBR_quality(m.lame, static_cast<float>(level));
    lame_set_write_id3tag_automatic(m.lame, 0);
    lame_set_bWriteVbrTag(m.lame, 1);
    if (lame_init_params(m.lame) < 0) {
        std::snprintf(s.error, sizeof s.error, "the MP3 encoder takes no %d Hz", static_cast<int>(setup.rate_hz));
        lame_close(m.lame);
        m.lame = nullptr;
        return 1;
    }
    m.file = std::fopen(path, "w+b");  // read back by the VBR header's rewrite
    if (!m.file) {
        const int err = errno;
        lame_close(m.lame);
        m.lame = nullptr;
        errno = err;
        return 1;
    }
    std::setvbuf(m.file, s.buffer, _IOFBF, sizeof s.buffer);
    const std::string tag = con_mp3_id3_tag(setup.tags);
    std::fwrite(tag.data(), 1, tag.size(), m.file);
    s.takes_float = 1;
    s.write = write_mp3;
    s.finish = finish_mp3;
    return 0;
}
