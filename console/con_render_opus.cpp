// SPDX-License-Identifier: MIT
// The Ogg Opus sink: libopusenc on float samples. Opus codes at 48000 Hz:
// the encoder resamples any other rate, and the header keeps the input rate.
// --quality is the bit rate in kbit/s (6 to 256, default 128). The loudness
// goes into R128_TRACK_GAIN with the header's output gain left at 0; Ogg
// Opus uses that tag in place of the REPLAYGAIN ones.
#include <opus/opusenc.h>

#include <cerrno>
#include <cstdio>

#include "console/con_render.h"

namespace {

constexpr int OPUS_SERIAL = 0x766D7573;  // "vmus": the same file from run to run
constexpr double OPUS_DEFAULT_KBPS = 128.0;
constexpr int64_t OPUS_RATE_HZ = 48000;  // the rate every Opus decoder outputs

OggOpusEnc* g_opus;

int write_opus(ConSink&, const ConPiece& p) {
    return ope_encoder_write_float(g_opus, p.f, static_cast<int>(p.frames)) == OPE_OK ? 0 : 1;
}

int finish_opus(ConSink&, uint64_t) {
    const int failed = ope_encoder_drain(g_opus) == OPE_OK ? 0 : 1;
    ope_encoder_destroy(g_opus);
    g_opus = nullptr;
    return failed;
}

}  // namespace

int con_sink_opus_open(ConSink& s, const char* path, const ConSinkSetup& setup) {
    s.error[0] = 0;
    s.out = nullptr;
    s.rate_hz = setup.rate_hz;
    const double kbps = setup.quality == setup.quality ? setup.quality : OPUS_DEFAULT_KBPS;
    if (kbps < 6 || kbps > 256) {
        std::snprintf(s.error, sizeof s.error, "Opus takes a bit rate of 6 to 256 kbit/s, not %g", kbps);
        return 1;
    }
    OggOpusComments* comments = ope_comments_create();
    if (!comments) {
        std::snprintf(s.error, sizeof s.error, "out of memory for the Opus encoder");
        return 1;
    }
    // The loop in the frames an Opus decoder gives (always 48000 Hz, the
    // header's pre-skip removed), rounded where the render's rate is another.
    ConTags scaled;
    const ConTags* t = setup.tags;
    if (t && t->loop_frames > 0 && setup.rate_hz != OPUS_RATE_HZ) {
        scaled = *t;
        const auto at48k = [&setup](int64_t frames) {
            return (frames * OPUS_RATE_HZ + setup.rate_hz / 2) / setup.rate_hz;
        };
        scaled.loop_frames = at48k(t->loop_start + t->loop_frames) - at48k(t->loop_start);
        scaled.loop_start = at48k(t->loop_start);
        t = &scaled;
    }
    ConTagList tags;
    con_tags_list(t, 1, tags);
    for (int i = 0; i < tags.count; ++i) ope_comments_add(comments, tags.name[i], tags.value[i]);
    int err = OPE_OK;
    errno = 0;
    g_opus = ope_encoder_create_file(path, comments, setup.rate_hz, 2, 0, &err);
    ope_comments_destroy(comments);
    if (!g_opus) {
        if (err != OPE_CANNOT_OPEN)
            std::snprintf(s.error, sizeof s.error, "the Opus encoder refused: %s", ope_strerror(err));
        return 1;
    }
    ope_encoder_ctl(g_opus, OPE_SET_SERIALNO(OPUS_SERIAL));
    ope_encoder_ctl(g_opus, OPE_SET_HEADER_GAIN(0));
    ope_encoder_ctl(g_opus, OPUS_SET_BITRATE(static_cast<opus_int32>(kbps * 1000)));
    s.takes_float = 1;
    s.write = write_opus;
    s.finish = finish_opus;
    return 0;
}
