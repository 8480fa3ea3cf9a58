// SPDX-License-Identifier: MIT
// The file types vmusplay writes, by extension, and the sink that opens
// each. FLAC, Ogg Vorbis, Ogg Opus, MP3 and AIFF come with their libraries:
// CMake defines VMUS_SINK_* for each one it found, and only this table
// reads them.
#include <cctype>
#include <cstring>

#include "console/con_options.h"
#include "console/con_render.h"

#if !defined(VMUS_SINK_FLAC)
// Maps a file name's extension to an output type, and an output type to the function that opens
// its sink, both through the table TYPES. A VMUS_SINK_* macro left undefined counts as 0: the row
// stays in the table with built 0, and its opener shrinks to a stub, so the library's sink is not
// referenced. Standard output has no row and is handled before the table is searched.
#define VMUS_SINK_FLAC 0
#endif
#if !defined(VMUS_SINK_OGG)
#define VMUS_SINK_OGG 0
#endif
#if !defined(VMUS_SINK_OPUS)
#define VMUS_SINK_OPUS 0
#endif
#if !defined(VMUS_SINK_MP3)
#define VMUS_SINK_MP3 0
#endif
#if !defined(VMUS_SINK_AIFF)
#define VMUS_SINK_AIFF 0
#endif

namespace {

using SinkOpen = int (*)(ConSink& s, const char* path, const ConSinkSetup& setup);

struct OutputType {
    const char* extension;  // lower case, with its dot
    ConOutput output;
    int built;   // 1 when this build writes it
    int lossy;   // 1 when the format takes --quality
    SinkOpen open;
};

int open_flac(ConSink& s, const char* path, const ConSinkSetup& setup) {
#if VMUS_SINK_FLAC
    return con_sink_flac_open(s, path, setup);
#else
    (void)s, (void)path, (void)setup;
    // con_sink_open passes over rows with built 0, so the stub only gives the table a function to
    // point at.
    return 1;
#endif
}
int open_ogg(ConSink& s, const char* path, const ConSinkSetup& setup) {
#if VMUS_SINK_OGG
    return con_sink_ogg_open(s, path, setup);
#else
    (void)s, (void)path, (void)setup;
    return 1;
#endif
}
int open_opus(ConSink& s, const char* path, const ConSinkSetup& setup) {
#if VMUS_SINK_OPUS
    return con_sink_opus_open(s, path, setup);
#else
    (void)s, (void)path, (void)setup;
    return 1;
#endif
}
int open_mp3(ConSink& s, const char* path, const ConSinkSetup& setup) {
#if VMUS_SINK_MP3
    return con_sink_mp3_open(s, path, setup);
#else
    (void)s, (void)path, (void)setup;
    return 1;
#endif
}
int open_aiff(ConSink& s, const char* path, const ConSinkSetup& setup) {
#if VMUS_SINK_AIFF
    return con_sink_aiff_open(s, path, setup);
#else
    (void)s, (void)path, (void)setup;
    return 1;
#endif
}

// The order here is the order of con_output_list's text. No extension is the ending of another, so
// the lookup does not depend on it.
const OutputType TYPES[] = {
    {".raw", CON_OUT_RAW, 1, 0, con_sink_raw_open_setup},
    {".wav", CON_OUT_WAV, 1, 0, con_sink_wav_open_setup},
    {".flac", CON_OUT_FLAC, VMUS_SINK_FLAC, 0, open_flac},
    {".ogg", CON_OUT_OGG, VMUS_SINK_OGG, 1, open_ogg},
    {".opus", CON_OUT_OPUS, VMUS_SINK_OPUS, 1, open_opus},
    {".mp3", CON_OUT_MP3, VMUS_SINK_MP3, 1, open_mp3},
    {".aiff", CON_OUT_AIFF, VMUS_SINK_AIFF, 0, open_aiff},
    {".aif", CON_OUT_AIFF, VMUS_SINK_AIFF, 0, open_aiff},
};

int ends_with_nocase(const char* s, const char* suffix) {
    const size_t n = std::strlen(s), k = std::strlen(suffix);
    // A word that is nothing but the extension, such as ".wav", does not count as a file name.
    if (n <= k) return 0;
    // tolower is undefined for negative char values, hence the cast. Only s is lowered, so the
    // suffix must be lower case already.
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(s[n - k + i])) != suffix[i]) return 0;
    return 1;
}

}  // namespace

ConOutput con_output_of(const char* word, int* known) {
    if (known) *known = 0;
    for (const OutputType& t : TYPES)
        if (ends_with_nocase(word, t.extension)) {
            if (known) *known = 1;
            // known = 1 together with CON_OUT_PLAY tells a type this build cannot write from a
            // word with no known extension.
            return t.built ? t.output : CON_OUT_PLAY;
        }
    return CON_OUT_PLAY;
}

const char* con_output_list() {
    static char list[128];
    // Built on the first call and kept. With all rows built the text has 52 characters, well
    // within the array.
    if (list[0]) return list;
    // The count comes first because the last separator differs: three types read ".raw, .wav and
    // .flac".
    int count = 0;
    for (const OutputType& t : TYPES) count += t.built;
    int i = 0;
    for (const OutputType& t : TYPES) {
        if (!t.built) continue;
        if (i > 0) std::strcat(list, i == count - 1 ? " and " : ", ");
        std::strcat(list, t.extension);
        ++i;
    }
    return list;
}

int con_output_lossy(ConOutput out) {
    for (const OutputType& t : TYPES)
        if (t.output == out) return t.lossy;
    // Outputs without a row, such as standard output, take no quality.
    return 0;
}

int con_sink_open(ConSink& s, int out, const char* path, const ConSinkSetup& setup) {
    // A raw file that cannot be opened returns 1 with this still empty; a type not built returns 1
    // with a text.
    s.error[0] = 0;
    if (out == CON_OUT_STDOUT) return con_sink_stdout_open_setup(s, setup);
    for (const OutputType& t : TYPES)
        if (t.output == out && t.built) return t.open(s, path, setup);
    std::strcpy(s.error, "this build does not write that type");
    return 1;
}
