// SPDX-License-Identifier: MIT
// The FLAC sink: 16-bit stereo through libFLAC's stream encoder at
// compression level 5, the tags in a Vorbis comment block written before the
// frames (the loudness is measured before the render starts).
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstdio>

#include "console/con_render.h"

namespace {

// The encoder and its two metadata blocks live in one file-wide instance, because ConSink has no
// field for them and the write and finish functions reach them there. So only one FLAC render can
// be open at a time. libFLAC keeps using the blocks it was given until the encoder finishes, so
// they must outlive the encoding.
struct FlacSink {
    FLAC__StreamEncoder* encoder;
    FLAC__StreamMetadata* blocks[2];  // the Vorbis comment and a padding block
};

FlacSink g_flac;

// Accepts a half-built or already released sink: null pointers are skipped and freed ones set to
// null. The encoder goes first, since deleting one that is still running finishes it, which may
// still touch the blocks.
void release(FlacSink& f) {
    if (f.encoder) FLAC__stream_encoder_delete(f.encoder);
    for (FLAC__StreamMetadata*& b : f.blocks) {
        if (b) FLAC__metadata_object_delete(b);
        b = nullptr;
    }
    f.encoder = nullptr;
}

int write_flac(ConSink&, const ConPiece& p) {
    // libFLAC takes each sample as a 32-bit integer even at 16 bits, so the piece is widened
    // through this fixed buffer. A piece larger than the buffer is split: 1000 frames go as 576
    // and then 424, the second run reading from p.pcm[1152].
    FLAC__int32 samples[2 * CON_RENDER_PIECE_FRAMES];
    size_t done = 0;
    while (done < p.frames) {
        const size_t n = p.frames - done < CON_RENDER_PIECE_FRAMES ? p.frames - done : CON_RENDER_PIECE_FRAMES;
        for (size_t i = 0; i < 2 * n; ++i) samples[i] = p.pcm[2 * done + i];
        if (!FLAC__stream_encoder_process_interleaved(g_flac.encoder, samples, static_cast<uint32_t>(n))) return 1;
        done += n;
    }
    return 0;
}

int finish_flac(ConSink&, uint64_t) {
    // Encodes the frames still held back, completes the stream header and closes the file. The
    // result has to be taken before release deletes the encoder.
    const int failed = FLAC__stream_encoder_finish(g_flac.encoder) ? 0 : 1;
    release(g_flac);
    return failed;
}

}  // namespace

int con_sink_flac_open(ConSink& s, const char* path, const ConSinkSetup& setup) {
    s.error[0] = 0;
    s.out = nullptr;
    s.rate_hz = setup.rate_hz;
    // Drops whatever an earlier open left behind without a finish; on a fresh sink this does
    // nothing.
    release(g_flac);
    FlacSink& f = g_flac;
    f.encoder = FLAC__stream_encoder_new();
    f.blocks[0] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    f.blocks[1] = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
    if (!f.encoder || !f.blocks[0] || !f.blocks[1]) {
        std::snprintf(s.error, sizeof s.error, "out of memory for the FLAC encoder");
        release(f);
        return 1;
    }
    ConTagList tags;
    con_tags_list(setup.tags, 0, tags);
    for (int i = 0; i < tags.count; ++i) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        // The entry's text is allocated here, and the false passes it to the comment block without
        // a copy, so it is freed with the block. One refused tag fails the whole open, before any
        // file is created.
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, tags.name[i], tags.value[i]) ||
            !FLAC__metadata_object_vorbiscomment_append_comment(f.blocks[0], entry, false)) {
            std::snprintf(s.error, sizeof s.error, "cannot store the %s tag", tags.name[i]);
            release(f);
            return 1;
        }
    }
    f.blocks[1]->length = 1024;  // room for a tagger to add tags without rewriting the file
    // The settings and metadata have to be in place before the init call below, as libFLAC refuses
    // changes once the encoder is initialised.
    FLAC__stream_encoder_set_channels(f.encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(f.encoder, 16);
    FLAC__stream_encoder_set_sample_rate(f.encoder, static_cast<uint32_t>(setup.rate_hz));
    FLAC__stream_encoder_set_compression_level(f.encoder, 5);
    FLAC__stream_encoder_set_metadata(f.encoder, f.blocks, 2);
    const FLAC__StreamEncoderInitStatus st = FLAC__stream_encoder_init_file(f.encoder, path, nullptr, nullptr);
    if (st != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        // Any other status is about the settings or the encoder's state, so its text goes into
        // s.error. For an encoder error s.error stays empty, which sends the caller to errno.
        if (st != FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
            std::snprintf(s.error, sizeof s.error, "the FLAC encoder refused: %s",
                          FLAC__StreamEncoderInitStatusString[st]);
        const int err = errno;  // an encoder error is the file's: errno tells
        release(f);
        // The frees in release may change errno, so the saved value is put back last.
        errno = err;
        return 1;
    }
    s.takes_float = 0;
    s.write = write_flac;
    s.finish = finish_flac;
    return 0;
}
