/* SPDX-License-Identifier: MIT */
/* vmusdec: a VMUS song (audio/x-vmus) in, interleaved stereo out, S16LE or
 * F32LE at any rate from 8000 to 192000 Hz.
 *
 * The sink pad collects the file; the upstream EOS asks downstream which
 * format and rate it takes (44100 Hz and S16LE where it takes those: then the
 * bytes of `vmusplay SONG OUT.raw`), opens the song with libvmus at that rate
 * (VMUS_BEHAVIOUR_RENDER) and starts a task on the source pad, which renders
 * buffers of up to GST_VMUS_DEC_BUFFER_FRAMES frames (F32LE: each sample the
 * 16-bit one / 32768, vmus_render_float), so that no resampler or converter
 * is needed. The format stays as chosen for the song. Buffer times come from
 * frame counts (frame * GST_SECOND / rate, rounded down), so a time converts back to its
 * frame exactly (rounded up) and a seek lands on the frame an unbroken render
 * would give at that time.
 *
 * Seeks (TIME, flushing or not, with a stop position or as a segment seek)
 * pause the task, take the source pad's stream lock and leave the frame to
 * seek to for the task, so the song is rendered and sought from the
 * streaming thread alone. A seek whose start lands after its stop gives an
 * empty segment that ends at once, as GStreamer's sources do. A file
 * libvmus refuses posts an error message whose text is the library's
 * reason.
 *
 * The mute property is a list of voices, 0-based as the trace numbers them,
 * in vmusplay's --mute syntax ("0,3,5-8"; "" mutes none). The task hands it
 * to the song (vmus_set_muted_voices) before its next render, so a change
 * while playing is heard from the next tick none of whose frames the element
 * has rendered, and a seek gives the frames an unbroken render with the mask
 * gives. A bad list is refused: the property keeps the list it had, and a
 * warning says why (on the bus when the element is in a pipeline, else in
 * GLib's log).
 *
 * The loops and fade properties are vmusplay's --loops and --fade, with its
 * defaults (2 loops, 10000 ms): a song that loops plays its loops, then the
 * fade, and ends there, so it has a duration (the library's length with those
 * options); a song that falls silent ends at its silence point; a song that
 * ends is unchanged. loops 0 plays a song that does not end to the library's
 * run limit, without a duration. Both are read when the song is opened. */
#include "gstvmusdec.h"

#include <gst/audio/audio.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(vmus_dec_debug);
#define GST_CAT_DEFAULT vmus_dec_debug

enum { GST_VMUS_DEC_BUFFER_FRAMES = 1024 }; /* frames per output buffer: 23.2 ms at 44100 Hz */
enum { GST_VMUS_DEC_FRAME_BYTES = 2 * 2 };  /* S16LE: left and right, 16 bits each */
enum { GST_VMUS_DEC_FLOAT_FRAME_BYTES = 2 * 4 };  /* F32LE */

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-vmus"));
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { S16LE, F32LE }, layout = (string) interleaved, "
                    "rate = (int) [ 8000, 192000 ], channels = (int) 2"));

G_DEFINE_TYPE(GstVmusDec, gst_vmus_dec, GST_TYPE_ELEMENT)

enum { PROP_0, PROP_MUTE, PROP_LOOPS, PROP_FADE };

enum { GST_VMUS_DEC_DEFAULT_LOOPS = 2, GST_VMUS_DEC_DEFAULT_FADE_MS = 10000 }; /* vmusplay's */
enum { GST_VMUS_DEC_FADE_MS_MAX = 600000 };                                     /* ten minutes */

/* Frame to time, rounded down; time to frame, rounded up, so that
 * time_to_frame(self, frame_to_time(self, f)) == f. */
static GstClockTime frame_to_time(const GstVmusDec* self, gint64 frame) {
    return gst_util_uint64_scale_int((guint64)frame, GST_SECOND, self->rate);
}
static gint64 time_to_frame(const GstVmusDec* self, GstClockTime time) {
    return (gint64)gst_util_uint64_scale_int_ceil(time, self->rate, GST_SECOND);
}

/* The title: the first title line that is not blank, without its leading and
 * trailing spaces; the comment: the four lines without trailing spaces, one
 * per line. Both as the console shows the bytes (code page 437 glyphs). */
static GstTagList* song_tags(const vmus_song* song) {
    GstTagList* tags = gst_tag_list_new(GST_TAG_AUDIO_CODEC, "VMUS chip music", NULL);
    GString* comment = g_string_new(NULL);
    gboolean titled = FALSE;
    gboolean commented = FALSE;
    for (int line = 0; line < VMUS_TITLE_LINES; ++line) {
        gchar* text = g_strdup(vmus_title_utf8(song, line));
        g_strchomp(text);
        if (line > 0) g_string_append_c(comment, '\n');
        g_string_append(comment, text);
        if (text[0] != '\0') commented = TRUE;
        g_strchug(text);
        if (!titled && text[0] != '\0') {
            gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, text, NULL);
            titled = TRUE;
        }
        g_free(text);
    }
    if (commented) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_COMMENT, comment->str, NULL);
    g_string_free(comment, TRUE);
    return tags;
}

/* Posts the error for a refused file: the library's reason as the text. The
 * song-format refusals say the bytes are no playable song (WRONG_TYPE);
 * anything else is a failure to decode. */
static void refuse(GstVmusDec* self, vmus_result result, gsize size) {
    const char* reason = vmus_error_string(result);
    if (result == VMUS_ERR_EMPTY || result == VMUS_ERR_TOO_LARGE || result == VMUS_ERR_NO_VOICES ||
        result == VMUS_ERR_TOO_MANY_VOICES || result == VMUS_ERR_TABLE_CUT_SHORT)
        GST_ELEMENT_ERROR(self, STREAM, WRONG_TYPE, ("%s", reason),
                          ("libvmus %s refused %" G_GSIZE_FORMAT " bytes", vmus_version(), size));
    else
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("%s", reason),
                          ("libvmus %s could not open %" G_GSIZE_FORMAT " bytes", vmus_version(), size));
}

/* Ends the output: EOS, or SEGMENT_DONE after a segment seek. */
static void push_end(GstVmusDec* self) {
    GstEvent* event;
    if (self->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
        const gint64 position = (gint64)self->segment.position;
        GstMessage* message = gst_message_new_segment_done(GST_OBJECT(self), GST_FORMAT_TIME, position);
        if (self->seek_seqnum != GST_SEQNUM_INVALID) gst_message_set_seqnum(message, self->seek_seqnum);
        gst_element_post_message(GST_ELEMENT(self), message);
        event = gst_event_new_segment_done(GST_FORMAT_TIME, position);
    } else {
        event = gst_event_new_eos();
    }
    if (self->seek_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, self->seek_seqnum);
    gst_pad_push_event(self->srcpad, event);
}

/* Stream-start on the source pad unless upstream's has come through. */
static void push_stream_start(GstVmusDec* self) {
    GstEvent* start = gst_pad_get_sticky_event(self->srcpad, GST_EVENT_STREAM_START, 0);
    if (start) {
        gst_event_unref(start);
        return;
    }
    gchar* id = gst_pad_create_stream_id(self->srcpad, GST_ELEMENT(self), NULL);
    start = gst_event_new_stream_start(id);
    gst_event_set_group_id(start, gst_util_group_id_next());
    g_free(id);
    gst_pad_push_event(self->srcpad, start);
}

/* The sticky events before the first buffer after the start or a seek:
 * stream-start, caps, the segment, the tags. */
static void push_segment(GstVmusDec* self) {
    push_stream_start(self);
    GstEvent* caps_event = gst_pad_get_sticky_event(self->srcpad, GST_EVENT_CAPS, 0);
    if (caps_event) {
        gst_event_unref(caps_event);
    } else {
        GstAudioInfo info;
        gst_audio_info_set_format(&info, self->as_float ? GST_AUDIO_FORMAT_F32LE : GST_AUDIO_FORMAT_S16LE, self->rate,
                                  VMUS_CHANNELS, NULL);
        GstCaps* caps = gst_audio_info_to_caps(&info);
        gst_pad_push_event(self->srcpad, gst_event_new_caps(caps));
        gst_caps_unref(caps);
    }
    GstEvent* segment = gst_event_new_segment(&self->segment);
    if (self->seek_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(segment, self->seek_seqnum);
    gst_pad_push_event(self->srcpad, segment);
    self->need_segment = FALSE;
    if (self->tags) {
        gst_pad_push_event(self->srcpad, gst_event_new_tag(self->tags));
        self->tags = NULL;
    }
}

static void gst_vmus_dec_loop(gpointer user_data) {
    GstVmusDec* self = GST_VMUS_DEC(user_data);
    GST_OBJECT_LOCK(self);
    const gboolean mute_changed = self->mute_changed;
    const guint32 mute_mask = self->mute_mask;
    self->mute_changed = FALSE;
    GST_OBJECT_UNLOCK(self);
    if (mute_changed) vmus_set_muted_voices(self->song, mute_mask);
    if (self->seek_frame >= 0) {
        vmus_seek_frames(self->song, self->seek_frame);
        self->seek_frame = -1;
    }
    const gboolean discont = self->need_segment; /* the first buffer after the start or a seek */
    if (self->need_segment) push_segment(self);

    const gint64 at = vmus_position_frames(self->song);
    gint64 frames = GST_VMUS_DEC_BUFFER_FRAMES;
    if (GST_CLOCK_TIME_IS_VALID(self->segment.stop)) {
        const gint64 stop = time_to_frame(self, self->segment.stop); /* frames before it are in the segment */
        if (at >= stop) goto end;
        frames = MIN(frames, stop - at);
    }
    const gsize frame_bytes = self->as_float ? GST_VMUS_DEC_FLOAT_FRAME_BYTES : GST_VMUS_DEC_FRAME_BYTES;
    GstBuffer* buffer = gst_buffer_new_allocate(NULL, (gsize)frames * frame_bytes, NULL);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("out of memory"), ("no buffer of %" G_GINT64_FORMAT " frames", frames));
        gst_pad_pause_task(self->srcpad);
        gst_pad_push_event(self->srcpad, gst_event_new_eos());
        return;
    }
    const gsize rendered = self->as_float ? vmus_render_float(self->song, (float*)map.data, (size_t)frames)
                                          : vmus_render(self->song, (int16_t*)map.data, (size_t)frames);
#if G_BYTE_ORDER == G_BIG_ENDIAN
    if (self->as_float)
        for (gsize i = 0; i < 2 * rendered; ++i) ((guint32*)map.data)[i] = GUINT32_SWAP_LE_BE(((guint32*)map.data)[i]);
    else
        for (gsize i = 0; i < 2 * rendered; ++i) ((guint16*)map.data)[i] = GUINT16_SWAP_LE_BE(((guint16*)map.data)[i]);
#endif
    gst_buffer_unmap(buffer, &map);
    if (rendered == 0) {
        gst_buffer_unref(buffer);
        goto end;
    }
    gst_buffer_set_size(buffer, rendered * frame_bytes);
    const gint64 next = at + (gint64)rendered;
    GST_BUFFER_PTS(buffer) = frame_to_time(self, at);
    GST_BUFFER_DURATION(buffer) = frame_to_time(self, next) - frame_to_time(self, at);
    GST_BUFFER_OFFSET(buffer) = (guint64)at;
    GST_BUFFER_OFFSET_END(buffer) = (guint64)next;
    if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    self->segment.position = frame_to_time(self, next);
    GST_OBJECT_LOCK(self);
    self->frame = next;
    GST_OBJECT_UNLOCK(self);

    const GstFlowReturn flow = gst_pad_push(self->srcpad, buffer);
    if (flow == GST_FLOW_OK) return;
    GST_DEBUG_OBJECT(self, "pausing: %s", gst_flow_get_name(flow));
    gst_pad_pause_task(self->srcpad);
    if (flow == GST_FLOW_EOS) {
        push_end(self);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        GST_ELEMENT_FLOW_ERROR(self, flow);
        gst_pad_push_event(self->srcpad, gst_event_new_eos());
    }
    return;

end:
    GST_DEBUG_OBJECT(self, "end of the output at frame %" G_GINT64_FORMAT, at);
    gst_pad_pause_task(self->srcpad);
    push_end(self);
}

/* After the error of a refused file: EOS in an empty segment, so that the
 * elements after this one finish (a sink completes its preroll) while the
 * application handles the error. */
static void push_eos_after_error(GstVmusDec* self) {
    push_stream_start(self);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(self->srcpad, gst_event_new_segment(&segment));
    gst_pad_push_event(self->srcpad, gst_event_new_eos());
}

/* The format and rate downstream takes: 44100 Hz and S16LE where it takes
 * them, else the rate nearest 44100 and the first format it lists. */
static void choose_format(GstVmusDec* self, gint* rate, gboolean* as_float) {
    *rate = VMUS_RATE_HZ;
    *as_float = FALSE;
    GstCaps* templ = gst_pad_get_pad_template_caps(self->srcpad);
    GstCaps* peer = gst_pad_peer_query_caps(self->srcpad, templ);
    gst_caps_unref(templ);
    if (!peer) return;
    if (!gst_caps_is_empty(peer) && !gst_caps_is_any(peer)) {
        GstCaps* caps = gst_caps_truncate(peer); /* the first structure: downstream's preference */
        peer = NULL;
        caps = gst_caps_make_writable(caps);
        GstStructure* st = gst_caps_get_structure(caps, 0);
        gst_structure_fixate_field_nearest_int(st, "rate", VMUS_RATE_HZ);
        /* S16LE when it is among the formats offered, else the first. */
        const GValue* formats = gst_structure_get_value(st, "format");
        gboolean s16 = FALSE;
        if (formats && GST_VALUE_HOLDS_LIST(formats)) {
            for (guint i = 0; i < gst_value_list_get_size(formats); ++i) {
                const GValue* f = gst_value_list_get_value(formats, i);
                if (G_VALUE_HOLDS_STRING(f) && strcmp(g_value_get_string(f), "S16LE") == 0) s16 = TRUE;
            }
            if (s16) gst_structure_set(st, "format", G_TYPE_STRING, "S16LE", NULL);
        }
        gst_structure_fixate_field_string(st, "format", "S16LE");
        const gchar* format = gst_structure_get_string(st, "format");
        gint r = 0;
        if (gst_structure_get_int(st, "rate", &r) && r >= VMUS_RATE_MIN_HZ && r <= VMUS_RATE_MAX_HZ) *rate = r;
        *as_float = format && strcmp(format, "F32LE") == 0;
        gst_caps_unref(caps);
    }
    if (peer) gst_caps_unref(peer);
}

/* Opens the first size collected bytes and starts the task. Called from the
 * upstream thread; FALSE after posting the error. */
static gboolean open_song(GstVmusDec* self, gsize size) {
    const void* data = size > 0 ? gst_adapter_map(self->adapter, size) : NULL;
    vmus_song* song = NULL;
    gint rate;
    gboolean as_float;
    choose_format(self, &rate, &as_float);
    vmus_options options;
    vmus_options_init(&options);
    options.rate_hz = rate;
    GST_OBJECT_LOCK(self);
    options.loops = self->loops;
    /* Frames from ms as vmusplay converts them; the library's bound is ten
     * minutes at 44100 Hz, under ten minutes at higher rates. */
    options.fade_frames = MIN((int64_t)self->fade_ms * rate / 1000, (int64_t)VMUS_FADE_FRAMES_MAX);
    GST_OBJECT_UNLOCK(self);
    const vmus_result result = vmus_open_memory(data, size, &options, &song);
    if (data) gst_adapter_unmap(self->adapter);
    gst_adapter_clear(self->adapter);
    if (result != VMUS_OK) {
        refuse(self, result, size);
        push_eos_after_error(self);
        return FALSE;
    }

    GST_PAD_STREAM_LOCK(self->srcpad);
    self->song = song;
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
    self->seek_seqnum = GST_SEQNUM_INVALID;
    self->need_segment = TRUE;
    self->seek_frame = -1;
    self->tags = song_tags(song);
    GST_OBJECT_LOCK(self);
    self->opened = TRUE;
    self->rate = rate;
    self->as_float = as_float;
    self->length_frames = vmus_length_frames(song);
    self->frame = 0;
    self->mute_changed = TRUE; /* a new song starts with the property's mask */
    GST_OBJECT_UNLOCK(self);
    GST_INFO_OBJECT(self, "%d voices, %" G_GINT64_FORMAT " frames", vmus_voice_count(song), self->length_frames);
    const gboolean started = gst_pad_start_task(self->srcpad, gst_vmus_dec_loop, self, NULL);
    GST_PAD_STREAM_UNLOCK(self->srcpad);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_duration_changed(GST_OBJECT(self)));
    return started;
}

static GstFlowReturn gst_vmus_dec_chain(GstPad* pad, GstObject* parent, GstBuffer* buffer) {
    (void)pad;
    GstVmusDec* self = GST_VMUS_DEC(parent);
    if (self->refused) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    }
    if (self->song) { /* the whole file has been read */
        gst_buffer_unref(buffer);
        return GST_FLOW_EOS;
    }
    gst_adapter_push(self->adapter, buffer);
    /* One byte more than a song may hold is enough for the library to refuse it. */
    if (gst_adapter_available(self->adapter) > VMUS_MAX_FILE_BYTES) {
        self->refused = TRUE;
        open_song(self, VMUS_MAX_FILE_BYTES + 1);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

static gboolean gst_vmus_dec_sink_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstVmusDec* self = GST_VMUS_DEC(parent);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS: /* the whole file is here */
        gst_event_unref(event);
        if (self->song || self->refused) return TRUE;
        /* A refused file has its error posted and EOS sent on: the event is handled. */
        if (!open_song(self, gst_adapter_available(self->adapter))) self->refused = TRUE;
        return TRUE;
    case GST_EVENT_FLUSH_STOP: /* upstream starts over */
        if (!self->song) gst_adapter_clear(self->adapter);
        gst_event_unref(event);
        return TRUE;
    case GST_EVENT_FLUSH_START: /* the output's flushes are the element's own */
    case GST_EVENT_CAPS:        /* the source pad's caps are fixed */
    case GST_EVENT_SEGMENT:     /* a segment in bytes; the output has its own in time */
        gst_event_unref(event);
        return TRUE;
    default:
        return gst_pad_event_default(pad, parent, event);
    }
}

/* A seek whose start lands after its stop (a stop before the start, or the
 * stop of an earlier seek kept by a stop of type NONE that the new start
 * passes) is taken as GStreamer's sources take it: an empty segment at the
 * start, which ends at once. gst_segment_do_seek refuses such a seek with a
 * critical, so the stop is moved to the start first. The start and stop are
 * worked out by gst_segment_do_seek's own rules (NONE keeps the segment's,
 * END counts from the duration, both kept within 0 and the duration). */
static void empty_if_reversed(const GstSegment* segment, GstSeekType start_type, gint64 start,
                              GstSeekType* stop_type, gint64* stop) {
    const gint64 duration = GST_CLOCK_TIME_IS_VALID(segment->duration) ? (gint64)segment->duration : -1;
    const gint64 old_stop = GST_CLOCK_TIME_IS_VALID(segment->stop) ? (gint64)segment->stop : -1;
    gint64 first = (gint64)segment->start;
    if (start_type == GST_SEEK_TYPE_SET) first = start == -1 ? 0 : start;
    if (start_type == GST_SEEK_TYPE_END && duration >= 0) first = duration + start;
    first = duration >= 0 ? CLAMP(first, 0, duration) : MAX(first, 0);
    gint64 last = old_stop;
    if (*stop_type == GST_SEEK_TYPE_SET) last = *stop;
    if (*stop_type == GST_SEEK_TYPE_END && duration >= 0) last = duration + *stop;
    if (last == -1) return; /* no stop */
    last = duration >= 0 ? CLAMP(last, 0, duration) : MAX(last, 0);
    if (first <= last) return;
    *stop_type = GST_SEEK_TYPE_SET;
    *stop = first;
}

static gboolean do_seek(GstVmusDec* self, GstEvent* event) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (format != GST_FORMAT_TIME) {
        GST_DEBUG_OBJECT(self, "seek refused: only TIME, not %s", gst_format_get_name(format));
        return FALSE;
    }
    if (rate <= 0.0) {
        GST_DEBUG_OBJECT(self, "seek refused: no reverse playback");
        return FALSE;
    }
    GST_OBJECT_LOCK(self);
    const gboolean opened = self->opened;
    const gint64 length = self->length_frames;
    GST_OBJECT_UNLOCK(self);
    if (!opened) {
        GST_DEBUG_OBJECT(self, "seek refused: the song is not open yet");
        return FALSE;
    }

    const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    const guint32 seqnum = gst_event_get_seqnum(event);
    if (flush) {
        GstEvent* flush_start = gst_event_new_flush_start();
        gst_event_set_seqnum(flush_start, seqnum);
        gst_pad_push_event(self->srcpad, flush_start);
    } else {
        gst_pad_pause_task(self->srcpad);
    }
    GST_PAD_STREAM_LOCK(self->srcpad);

    GstSegment segment = self->segment;
    if (length >= 0) segment.duration = frame_to_time(self, length);
    empty_if_reversed(&segment, start_type, start, &stop_type, &stop);
    gboolean update;
    const gboolean ok = gst_segment_do_seek(&segment, rate, format, flags, start_type, (guint64)start, stop_type,
                                            (guint64)stop, &update);
    if (flush) {
        GstEvent* flush_stop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flush_stop, seqnum);
        gst_pad_push_event(self->srcpad, flush_stop);
    }
    if (ok) {
        gint64 frame = time_to_frame(self, segment.position);
        if (length >= 0 && frame > length) frame = length;
        segment.position = frame_to_time(self, frame);
        self->segment = segment;
        self->seek_seqnum = seqnum;
        self->seek_frame = frame;
        self->need_segment = TRUE;
        GST_OBJECT_LOCK(self);
        self->frame = frame;
        GST_OBJECT_UNLOCK(self);
        GST_DEBUG_OBJECT(self, "seek to frame %" G_GINT64_FORMAT, frame);
        if (flags & GST_SEEK_FLAG_SEGMENT) {
            GstMessage* message = gst_message_new_segment_start(GST_OBJECT(self), GST_FORMAT_TIME, (gint64)segment.position);
            gst_message_set_seqnum(message, seqnum);
            gst_element_post_message(GST_ELEMENT(self), message);
        }
    }
    /* After a refused seek the song plays on from where it was, in a segment
     * sent again after a flush. */
    if (flush) self->need_segment = TRUE;
    gst_pad_start_task(self->srcpad, gst_vmus_dec_loop, self, NULL);
    GST_PAD_STREAM_UNLOCK(self->srcpad);
    return ok;
}

static gboolean gst_vmus_dec_src_event(GstPad* pad, GstObject* parent, GstEvent* event) {
    GstVmusDec* self = GST_VMUS_DEC(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        const gboolean ok = do_seek(self, event);
        gst_event_unref(event);
        return ok;
    }
    if (GST_EVENT_TYPE(event) == GST_EVENT_QOS || GST_EVENT_TYPE(event) == GST_EVENT_LATENCY ||
        GST_EVENT_TYPE(event) == GST_EVENT_NAVIGATION) {
        gst_event_unref(event); /* nothing upstream acts on them */
        return TRUE;
    }
    return gst_pad_event_default(pad, parent, event);
}

static gboolean gst_vmus_dec_src_query(GstPad* pad, GstObject* parent, GstQuery* query) {
    GstVmusDec* self = GST_VMUS_DEC(parent);
    GstFormat format;
    GST_OBJECT_LOCK(self);
    const gboolean opened = self->opened;
    const gint64 length = self->length_frames;
    const gint64 frame = self->frame;
    GST_OBJECT_UNLOCK(self);
    switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION:
        gst_query_parse_duration(query, &format, NULL);
        if (!opened || (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT)) break;
        /* A song that does not end has no duration. */
        if (length < 0)
            gst_query_set_duration(query, format, -1);
        else
            gst_query_set_duration(query, format, format == GST_FORMAT_TIME ? (gint64)frame_to_time(self, length) : length);
        return TRUE;
    case GST_QUERY_POSITION:
        gst_query_parse_position(query, &format, NULL);
        if (!opened || (format != GST_FORMAT_TIME && format != GST_FORMAT_DEFAULT)) break;
        gst_query_set_position(query, format, format == GST_FORMAT_TIME ? (gint64)frame_to_time(self, frame) : frame);
        return TRUE;
    case GST_QUERY_CAPS: {
        /* Any of the template's until the song opens; then the format chosen. */
        GstCaps* filter = NULL;
        gst_query_parse_caps(query, &filter);
        GstCaps* caps = opened ? gst_pad_get_current_caps(pad) : NULL;
        if (!caps) caps = gst_pad_get_pad_template_caps(pad);
        if (filter) {
            GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(caps);
            caps = both;
        }
        gst_query_set_caps_result(query, caps);
        gst_caps_unref(caps);
        return TRUE;
    }
    case GST_QUERY_SEEKING:
        gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
        if (format != GST_FORMAT_TIME) break;
        gst_query_set_seeking(query, format, opened, 0, opened && length >= 0 ? (gint64)frame_to_time(self, length) : -1);
        return TRUE;
    default:
        break;
    }
    return gst_pad_query_default(pad, parent, query);
}

static gboolean gst_vmus_dec_src_activate_mode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active) {
    (void)parent;
    if (mode != GST_PAD_MODE_PUSH) return FALSE;
    return active ? TRUE : gst_pad_stop_task(pad);
}

static void reset(GstVmusDec* self) {
    gst_adapter_clear(self->adapter);
    vmus_close(self->song);
    self->song = NULL;
    self->refused = FALSE;
    if (self->tags) gst_tag_list_unref(self->tags);
    self->tags = NULL;
    gst_segment_init(&self->segment, GST_FORMAT_TIME);
    self->seek_seqnum = GST_SEQNUM_INVALID;
    self->need_segment = TRUE;
    self->seek_frame = -1;
    GST_OBJECT_LOCK(self);
    self->opened = FALSE;
    self->rate = VMUS_RATE_HZ;
    self->as_float = FALSE;
    self->length_frames = -1;
    self->frame = 0;
    GST_OBJECT_UNLOCK(self);
}

static GstStateChangeReturn gst_vmus_dec_change_state(GstElement* element, GstStateChange transition) {
    GstVmusDec* self = GST_VMUS_DEC(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) reset(self);
    const GstStateChangeReturn result = GST_ELEMENT_CLASS(gst_vmus_dec_parent_class)->change_state(element, transition);
    /* The pads are inactive by now and the task has stopped. */
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) reset(self);
    return result;
}

static void gst_vmus_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstVmusDec* self = GST_VMUS_DEC(object);
    if (id == PROP_LOOPS || id == PROP_FADE) {
        GST_OBJECT_LOCK(self);
        if (id == PROP_LOOPS)
            self->loops = g_value_get_int(value);
        else
            self->fade_ms = g_value_get_uint(value);
        GST_OBJECT_UNLOCK(self);
        return;
    }
    if (id != PROP_MUTE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const gchar* text = g_value_get_string(value);
    if (!text) text = "";
    guint32 mask = 0;
    const char* reason = NULL;
    if (vmus_parse_voice_list(text, &mask, &reason) != VMUS_OK) {
        GST_OBJECT_LOCK(self);
        gchar* kept = g_strdup(self->mute);
        GST_OBJECT_UNLOCK(self);
        if (GST_OBJECT_PARENT(self))
            GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("mute \"%s\": %s", text, reason),
                                ("the voices muted stay \"%s\"", kept));
        else
            g_warning("vmusdec: mute \"%s\": %s; the voices muted stay \"%s\"", text, reason, kept);
        g_free(kept);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_free(self->mute);
    self->mute = g_strdup(text);
    self->mute_mask = mask;
    self->mute_changed = TRUE;
    GST_OBJECT_UNLOCK(self);
    GST_DEBUG_OBJECT(self, "mute \"%s\": mask 0x%03x", text, mask);
}

static void gst_vmus_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstVmusDec* self = GST_VMUS_DEC(object);
    if (id != PROP_MUTE && id != PROP_LOOPS && id != PROP_FADE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(self);
    if (id == PROP_MUTE) g_value_set_string(value, self->mute);
    if (id == PROP_LOOPS) g_value_set_int(value, self->loops);
    if (id == PROP_FADE) g_value_set_uint(value, self->fade_ms);
    GST_OBJECT_UNLOCK(self);
}

static void gst_vmus_dec_finalize(GObject* object) {
    GstVmusDec* self = GST_VMUS_DEC(object);
    g_free(self->mute);
    vmus_close(self->song);
    if (self->tags) gst_tag_list_unref(self->tags);
    g_object_unref(self->adapter);
    G_OBJECT_CLASS(gst_vmus_dec_parent_class)->finalize(object);
}

static void gst_vmus_dec_class_init(GstVmusDecClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GST_DEBUG_CATEGORY_INIT(vmus_dec_debug, "vmusdec", 0, "VMUS song decoder");
    object_class->finalize = gst_vmus_dec_finalize;
    object_class->set_property = gst_vmus_dec_set_property;
    object_class->get_property = gst_vmus_dec_get_property;
    g_object_class_install_property(
        object_class, PROP_MUTE,
        g_param_spec_string("mute", "Muted voices",
                            "Voices to silence, 0-based as in vmusplay --mute: a list such as \"0,3,5-8\"; "
                            "empty for none. A change while playing is heard from the next tick.",
                            "", G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING));
    g_object_class_install_property(
        object_class, PROP_LOOPS,
        g_param_spec_int("loops", "Loops",
                         "Times a song that loops plays its loop before the fade, as vmusplay --loops; a song that "
                         "falls silent ends there. 0: as if neither were found (no duration, the run limit's end). "
                         "Read when the song opens.",
                         0, VMUS_LOOPS_MAX, GST_VMUS_DEC_DEFAULT_LOOPS,
                         G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    g_object_class_install_property(
        object_class, PROP_FADE,
        g_param_spec_uint("fade", "Fade (ms)",
                          "The fade after a looping song's loops, in milliseconds, as vmusplay --fade; 0: none. Read "
                          "when the song opens.",
                          0, GST_VMUS_DEC_FADE_MS_MAX, GST_VMUS_DEC_DEFAULT_FADE_MS,
                          G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    element_class->change_state = GST_DEBUG_FUNCPTR(gst_vmus_dec_change_state);
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "VMUS song decoder", "Codec/Decoder/Audio",
        "Plays VMUS chip-music songs (twelve voices on four emulated square-wave sound chips) with libvmus",
        "vmus developers <vmus@localhost>");
}

static void gst_vmus_dec_init(GstVmusDec* self) {
    self->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
    gst_pad_set_chain_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_vmus_dec_chain));
    gst_pad_set_event_function(self->sinkpad, GST_DEBUG_FUNCPTR(gst_vmus_dec_sink_event));
    gst_element_add_pad(GST_ELEMENT(self), self->sinkpad);

    self->srcpad = gst_pad_new_from_static_template(&src_template, "src");
    gst_pad_set_event_function(self->srcpad, GST_DEBUG_FUNCPTR(gst_vmus_dec_src_event));
    gst_pad_set_query_function(self->srcpad, GST_DEBUG_FUNCPTR(gst_vmus_dec_src_query));
    gst_pad_set_activatemode_function(self->srcpad, GST_DEBUG_FUNCPTR(gst_vmus_dec_src_activate_mode));
    gst_element_add_pad(GST_ELEMENT(self), self->srcpad);

    self->adapter = gst_adapter_new();
    self->song = NULL;
    self->mute = g_strdup("");
    self->mute_mask = 0;
    self->tags = NULL;
    self->loops = GST_VMUS_DEC_DEFAULT_LOOPS;
    self->fade_ms = GST_VMUS_DEC_DEFAULT_FADE_MS;
    reset(self);
}
