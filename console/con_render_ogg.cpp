// SPDX-License-Identifier: MIT
// The Ogg Vorbis sink: libvorbis's variable bit rate encoder on float
// samples, quality -1 to 10 (default 5, about 160 kbit/s for stereo at
// 44100 Hz), the tags in the comment header. A fixed stream serial number
// keeps a render the same from run to run.
#include <vorbis/vorbisenc.h>

#include <cstdio>

#include "console/con_render.h"

namespace {

constexpr int OGG_SERIAL = 0x766D7573;  // "vmus"
constexpr double OGG_DEFAULT_QUALITY = 5.0;

struct OggSink {
    FILE* file;
    ogg_stream_state os;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    int started;  // 1 once vd and vb are initialised
};

OggSink g_ogg;

int write_page(const ogg_page& page) {
    return std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), g_ogg.file) ==
                       static_cast<size_t>(page.header_len) &&
                   std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), g_ogg.file) ==
                       static_cast<size_t>(page.body_len)
               ? 0
               : 1;
}

// Takes the blocks the encoder has ready and writes every page they fill.
int drain() {
    OggSink& o = g_ogg;
    int failed = 0;
    while (vorbis_analysis_blockout(&o.vd, &o.vb) == 1) {
        vorbis_analysis(&o.vb, nullptr);
        vorbis_bitrate_addblock(&o.vb);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&o.vd, &packet) == 1) {
            ogg_stream_packetin(&o.os, &packet);
            ogg_page page;
            while (ogg_stream_pageout(&o.os, &page) != 0) failed |= write_page(page);
        }
    }
    return failed;
}

void release() {
    OggSink& o = g_ogg;
    if (o.started) {
        ogg_stream_clear(&o.os);
        vorbis_block_clear(&o.vb);
        vorbis_dsp_clear(&o.vd);
    }
    vorbis_comment_clear(&o.vc);
    vorbis_info_clear(&o.vi);
    o.started = 0;
}

int write_ogg(ConSink&, const ConPiece& p) {
    float** buffer = vorbis_analysis_buffer(&g_ogg.vd, static_cast<int>(p.frames));
    for (size_t i = 0; i < p.frames; ++i) {
        buffer[0][i] = p.f[2 * i];
        buffer[1][i] = p.f[2 * i + 1];
    }
    vorbis_analysis_wrote(&g_ogg.vd, static_cast<int>(p.frames));
    return drain();
}

int finish_ogg(ConSink&, uint64_t) {
    vorbis_analysis_wrote(&g_ogg.vd, 0);  // the end of the stream
    int failed = drain();
    ogg_page page;
    while (ogg_stream_flush(&g_ogg.os, &page) != 0) failed |= write_page(page);
    release();
    if (std::fflush(g_ogg.file) != 0 || std::ferror(g_ogg.file)) failed = 1;
    if (std::fclose(g_ogg.file) != 0) failed = 1;
    g_ogg.file = nullptr;
    return failed;
}

}  // namespace

int con_sink_ogg_open(ConSink& s, const char* path, const ConSinkSetup& setup) {
    s.error[0] = 0;
    s.out = nullptr;
    s.rate_hz = setup.rate_hz;
    OggSink& o = g_ogg;
    vorbis_info_init(&o.vi);
    vorbis_comment_init(&o.vc);
    const double q = setup.quality == setup.quality ? setup.quality : OGG_DEFAULT_QUALITY;
    if (vorbis_encode_init_vbr(&o.vi, 2, setup.rate_hz, static_cast<float>(q / 10.0)) != 0) {
        std::snprintf(s.error, sizeof s.error, "the Vorbis encoder takes no quality %g at %d Hz", q,
                      static_cast<int>(setup.rate_hz));
        release();
        return 1;
    }
    ConTagList tags;
    con_tags_list(setup.tags, 0, tags);
    for (int i = 0; i < tags.count; ++i) vorbis_comment_add_tag(&o.vc, tags.name[i], tags.value[i]);
    o.file = std::fopen(path, "wb");
    if (!o.file) {
        release();
        return 1;
    }
    std::setvbuf(o.file, s.buffer, _IOFBF, sizeof s.buffer);
    vorbis_analysis_init(&o.vd, &o.vi);
    vorbis_block_init(&o.vd, &o.vb);
    ogg_stream_init(&o.os, OGG_SERIAL);
    o.started = 1;
    ogg_packet id, comments, codebooks;
    vorbis_analysis_headerout(&o.vd, &o.vc, &id, &comments, &codebooks);
    ogg_stream_packetin(&o.os, &id);
    ogg_stream_packetin(&o.os, &comments);
    ogg_stream_packetin(&o.os, &codebooks);
    ogg_page page;
    while (ogg_stream_flush(&o.os, &page) != 0) write_page(page);  // the audio starts on a page of its own
    s.takes_float = 1;
    s.write = write_ogg;
    s.finish = finish_ogg;
    return 0;
}
