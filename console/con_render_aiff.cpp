// SPDX-License-Identifier: MIT
// The AIFF sink: 16-bit stereo through libsndfile, with the title, the title
// lines as an annotation and the encoder in the strings libsndfile keeps for
// AIFF. libsndfile has no place for the loudness tags.
#include <sndfile.h>

#include <cstdio>

#include "console/con_render.h"

namespace {

SNDFILE* g_aiff;

int write_aiff(ConSink&, const ConPiece& p) {
    return sf_writef_short(g_aiff, p.pcm, static_cast<sf_count_t>(p.frames)) == static_cast<sf_count_t>(p.frames) ? 0
                                                                                                                 : 1;
}

int finish_aiff(ConSink&, uint64_t) {
    const int failed = sf_close(g_aiff) == 0 ? 0 : 1;
    g_aiff = nullptr;
    return failed;
}

}  // namespace

int con_sink_aiff_open(ConSink& s, const char* path, const ConSinkSetup& setup) {
    s.error[0] = 0;
    s.out = nullptr;
    s.rate_hz = setup.rate_hz;
    SF_INFO info = {};
    info.samplerate = setup.rate_hz;
    info.channels = 2;
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    g_aiff = sf_open(path, SFM_WRITE, &info);
    if (!g_aiff) {
        // A file that cannot be created is said by errno, as for the other types.
        if (sf_error(nullptr) != SF_ERR_SYSTEM) std::snprintf(s.error, sizeof s.error, "%s", sf_strerror(nullptr));
        return 1;
    }
    if (setup.tags) {
        if (setup.tags->title && setup.tags->title[0]) sf_set_string(g_aiff, SF_STR_TITLE, setup.tags->title);
        if (setup.tags->comment && setup.tags->comment[0]) sf_set_string(g_aiff, SF_STR_COMMENT, setup.tags->comment);
        if (setup.tags->encoder) sf_set_string(g_aiff, SF_STR_SOFTWARE, setup.tags->encoder);
    }
    s.takes_float = 0;
    s.write = write_aiff;
    s.finish = finish_aiff;
    return 0;
}
