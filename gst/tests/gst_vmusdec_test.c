/* SPDX-License-Identifier: MIT */
/* The vmus plug-in (libgstvmus.so) inside GStreamer: vmusdec in a harness and
 * in pipelines, the type finder, decodebin and playbin.
 *
 * Every expected frame comes from libvmus itself, rendered unbroken from the
 * song's start (the same bytes as `vmusplay --loops 0 SONG OUT.raw`; with
 * the loops option where the element's loops and fade are tested, as
 * `vmusplay SONG OUT.raw` renders, which the tool tests compare with the
 * element's output). The songs most tests use end, where both agree. The plug-in is loaded from its
 * file, in this process, so the test sees the build's copy and no other.
 *
 * Environment: VMUS_GST_PLUGIN (the plug-in file), VMUS_SONG_DIR (the demo
 * songs), VMUS_GST_SONGS (the directory gst_write_songs filled), VMUS_TEST_DATA
 * (tests/data). GST_CHECKS
 * picks one test by name. */
#include <gst/app/gstappsink.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <glib/gstdio.h>
#include <stdlib.h>
#include <string.h>
#include <vmus/vmus.h>

#define BOUND_S 120 /* no pipeline may take longer to reach its end */
#define DEC_BUFFER_FRAMES 1024 /* frames in each of vmusdec's buffers but the last */

static const char* plugin_file;
static const char* song_dir;
static const char* songs_dir;
static const char* data_dir; /* tests/data */

static GstClockTime frame_to_time(gint64 frame) {
    return gst_util_uint64_scale_int((guint64)frame, GST_SECOND, VMUS_RATE_HZ);
}

static gchar* demo_song(const char* name) { return g_strdup_printf("%s/%s.vmus", song_dir, name); }
static gchar* test_song(const char* name) { return g_strdup_printf("%s/%s", songs_dir, name); }

typedef struct {
    GByteArray* pcm; /* S16LE frames from the song's start to its end */
    gint64 frames;
    gint64 length_frames; /* vmus_length_frames: -1 when the song does not end */
} Reference;

/* The song's frames with no voice muted up to frame change_at, and with the
 * voices of mask muted after it (vmus_set_muted_voices once change_at frames
 * have been handed out): change_at 0 mutes them from the start. */
static Reference render_reference_with(const char* path, const vmus_options* options, gint64 change_at,
                                       guint32 mask) {
    vmus_song* song = NULL;
    const vmus_result r = vmus_open_file(path, options, &song);
    fail_unless(r == VMUS_OK, "%s: %s", path, vmus_error_string(r));
    Reference ref = {g_byte_array_new(), 0, vmus_length_frames(song)};
    int16_t block[2 * 4096];
    for (;;) {
        if (ref.frames == change_at) vmus_set_muted_voices(song, mask);
        const size_t want = ref.frames < change_at ? (size_t)MIN(4096, change_at - ref.frames) : 4096;
        const size_t n = vmus_render(song, block, want);
        if (n == 0) break;
        for (size_t i = 0; i < 2 * n; ++i) block[i] = GINT16_TO_LE(block[i]);
        g_byte_array_append(ref.pcm, (const guint8*)block, (guint)(4 * n));
        ref.frames += (gint64)n;
    }
    vmus_close(song);
    return ref;
}

static Reference render_reference_muted(const char* path, gint64 change_at, guint32 mask) {
    return render_reference_with(path, NULL, change_at, mask);
}

static Reference render_reference(const char* path) { return render_reference_muted(path, 0, 0); }

/* The render with a number of loops and a fade of fade_ms (frames from ms as
 * vmusplay converts them). */
static Reference render_reference_looped(const char* path, int loops, gint64 fade_ms) {
    vmus_options options;
    vmus_options_init(&options);
    options.loops = loops;
    options.fade_frames = fade_ms * VMUS_RATE_HZ / 1000;
    return render_reference_with(path, &options, 0, 0);
}

static void reference_free(Reference* ref) { g_byte_array_unref(ref->pcm); }

/* Compares a buffer with the reference's frames from `frame` on. */
static void check_frames(const Reference* ref, GstBuffer* buffer, gint64 frame, const char* what) {
    GstMapInfo map;
    fail_unless(gst_buffer_map(buffer, &map, GST_MAP_READ));
    fail_unless(map.size % 4 == 0, "%s: %" G_GSIZE_FORMAT " bytes", what, map.size);
    const gint64 frames = (gint64)map.size / 4;
    fail_unless(frame + frames <= ref->frames, "%s: frames %" G_GINT64_FORMAT "+%" G_GINT64_FORMAT " past the end %"
                G_GINT64_FORMAT, what, frame, frames, ref->frames);
    fail_unless(memcmp(map.data, ref->pcm->data + 4 * frame, map.size) == 0,
                "%s: frames from %" G_GINT64_FORMAT " differ from the unbroken render", what, frame);
    gst_buffer_unmap(buffer, &map);
}

static GBytes* read_file(const char* path) {
    gchar* data;
    gsize size;
    GError* error = NULL;
    fail_unless(g_file_get_contents(path, &data, &size, &error), "%s: %s", path, error ? error->message : "?");
    return g_bytes_new_take(data, size);
}

typedef struct {
    gchar* file;   /* in songs_dir */
    gchar* reason; /* libvmus's refusal, or null for a playable song */
    gchar* name;
} Case;

static GPtrArray* cases;    /* every case of the hostile table */
static GPtrArray* refusals; /* the refused ones */

static void read_manifest(void) {
    cases = g_ptr_array_new();
    refusals = g_ptr_array_new();
    gchar* path = test_song("cases.txt");
    gchar* text = NULL;
    if (!g_file_get_contents(path, &text, NULL, NULL)) {
        g_printerr("gst_vmusdec_test: no %s (run gst_write_songs first)\n", path);
        exit(1);
    }
    gchar** lines = g_strsplit(text, "\n", -1);
    for (gchar** line = lines; *line; ++line) {
        gchar** f = g_strsplit(*line, "\t", 3);
        if (g_strv_length(f) == 3) {
            Case* c = g_new0(Case, 1);
            c->file = g_strdup(f[0]);
            c->reason = strcmp(f[1], "-") == 0 ? NULL : g_strdup(f[1]);
            c->name = g_strdup(f[2]);
            g_ptr_array_add(cases, c);
            if (c->reason) g_ptr_array_add(refusals, c);
        }
        g_strfreev(f);
    }
    g_strfreev(lines);
    g_free(text);
    g_free(path);
}

static GstElement* launch(const char* description) {
    GError* error = NULL;
    GstElement* pipeline = gst_parse_launch(description, &error);
    fail_unless(pipeline != NULL && error == NULL, "%s: %s", description, error ? error->message : "?");
    return pipeline;
}

static void set_state(GstElement* pipeline, GstState state) {
    fail_unless(gst_element_set_state(pipeline, state) != GST_STATE_CHANGE_FAILURE);
    if (state >= GST_STATE_PAUSED) {
        fail_unless(gst_element_get_state(pipeline, NULL, NULL, BOUND_S * GST_SECOND) == GST_STATE_CHANGE_SUCCESS,
                    "no preroll within %d s", BOUND_S);
    }
}

/* Waits for the end of a pipeline: the EOS or the first error message
 * (returned; the caller unrefs). Fails after BOUND_S seconds. */
static GstMessage* wait_end(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, BOUND_S * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    fail_unless(message != NULL, "neither EOS nor an error within %d s", BOUND_S);
    return message;
}

static void check_no_error(GstMessage* message, const char* what) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error;
        gchar* debug;
        gst_message_parse_error(message, &error, &debug);
        fail("%s: error from %s: %s (%s)", what, GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error->message,
             debug ? debug : "");
    }
}

static gint64 query_duration(GstElement* element, GstFormat format) {
    gint64 duration = -2;
    fail_unless(gst_element_query_duration(element, format, &duration));
    return duration;
}

/* Position and duration straight from vmusdec's source pad. */
static gint64 dec_query(GstElement* dec, gboolean position, GstFormat format) {
    GstPad* pad = gst_element_get_static_pad(dec, "src");
    gint64 value = -2;
    const gboolean ok = position ? gst_pad_query_position(pad, format, &value) : gst_pad_query_duration(pad, format, &value);
    gst_object_unref(pad);
    fail_unless(ok, "vmusdec answers no %s query", position ? "position" : "duration");
    return value;
}

/* Feeds the file to h's vmusdec in pieces of `piece` bytes, then EOS. */
static GstHarness* harness_feed(GstHarness* h, GBytes* file, gsize piece) {
    gst_harness_set_src_caps_str(h, "audio/x-vmus");
    gsize size;
    const guint8* data = g_bytes_get_data(file, &size);
    for (gsize at = 0; at < size; at += piece) {
        const gsize n = MIN(piece, size - at);
        fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(data + at, n)), GST_FLOW_OK);
    }
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    return h;
}

/* A vmusdec with the default properties, fed the file. */
static GstHarness* harness_with(GBytes* file, gsize piece) { return harness_feed(gst_harness_new("vmusdec"), file, piece); }

/* A vmusdec with the loops and fade properties set, fed the whole file. */
static GstHarness* harness_looped(GBytes* file, gint loops, guint fade_ms) {
    GstHarness* h = gst_harness_new("vmusdec");
    g_object_set(h->element, "loops", loops, "fade", fade_ms, NULL);
    return harness_feed(h, file, 4096);
}

/* The whole output of the harness up to EOS: checks every buffer's frames,
 * offsets and times against the reference and returns the frames seen. */
static gint64 pull_to_eos(GstHarness* h, const Reference* ref) {
    gint64 frame = 0;
    GstBuffer* buffer;
    gboolean pulled;
    while ((pulled = gst_harness_pull_until_eos(h, &buffer)) && buffer) {
        fail_unless_equals_uint64(GST_BUFFER_OFFSET(buffer), frame);
        const gint64 frames = (gint64)gst_buffer_get_size(buffer) / 4;
        fail_unless(frames > 0);
        fail_unless_equals_uint64(GST_BUFFER_OFFSET_END(buffer), frame + frames);
        fail_unless_equals_uint64(GST_BUFFER_PTS(buffer), frame_to_time(frame));
        fail_unless_equals_uint64(GST_BUFFER_DURATION(buffer), frame_to_time(frame + frames) - frame_to_time(frame));
        fail_unless(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT) == (frame == 0));
        check_frames(ref, buffer, frame, "harness");
        frame += frames;
        gst_buffer_unref(buffer);
    }
    fail_unless(pulled, "no EOS within the harness's wait");
    return frame;
}

/* Counts the harness's queued events of one type and drops them all but the
 * first of that type, which *first receives when not null. */
static int count_events(GstHarness* h, GstEventType type, GstEvent** first) {
    int n = 0;
    GstEvent* event;
    while ((event = gst_harness_try_pull_event(h)) != NULL) {
        if (GST_EVENT_TYPE(event) == type) {
            if (n++ == 0 && first) {
                *first = event;
                continue;
            }
        }
        gst_event_unref(event);
    }
    return n;
}

static const char* tag_string(const GstTagList* tags, const char* tag) {
    const gchar* value = NULL;
    return gst_tag_list_peek_string_index(tags, tag, 0, &value) ? value : NULL;
}

GST_START_TEST(test_decodes_whole_song) {
    /* Pieces of 1 byte, an odd size, and the whole file at once. */
    static const gsize pieces[] = {1, 1000, 1 << 20};
    gchar* path = demo_song("march");
    Reference ref = render_reference(path);
    GBytes* file = read_file(path);
    for (size_t p = 0; p < G_N_ELEMENTS(pieces); ++p) {
        GstHarness* h = harness_with(file, pieces[p]);
        fail_unless_equals_int64(pull_to_eos(h, &ref), ref.frames);
        fail_unless_equals_int64(ref.length_frames, ref.frames);

        GstPad* src = gst_element_get_static_pad(h->element, "src");
        GstCaps* caps = gst_pad_get_current_caps(src);
        GstCaps* want = gst_caps_from_string("audio/x-raw, format=S16LE, layout=interleaved, rate=44100, channels=2");
        fail_unless(gst_caps_is_subset(caps, want), "caps %" GST_PTR_FORMAT, caps);
        gst_caps_unref(want);
        gst_caps_unref(caps);
        GstEvent* segment_event = gst_pad_get_sticky_event(src, GST_EVENT_SEGMENT, 0);
        const GstSegment* segment;
        gst_event_parse_segment(segment_event, &segment);
        fail_unless_equals_int(segment->format, GST_FORMAT_TIME);
        fail_unless_equals_uint64(segment->start, 0);
        gst_event_unref(segment_event);

        fail_unless_equals_int64(dec_query(h->element, FALSE, GST_FORMAT_TIME), (gint64)frame_to_time(ref.frames));
        fail_unless_equals_int64(dec_query(h->element, FALSE, GST_FORMAT_DEFAULT), ref.frames);
        fail_unless_equals_int64(dec_query(h->element, TRUE, GST_FORMAT_TIME), (gint64)frame_to_time(ref.frames));

        /* EOS once: the task paused before pushing it, and stays so. */
        fail_unless_equals_int(gst_pad_get_task_state(src), GST_TASK_PAUSED);
        gst_object_unref(src);

        /* Stopping the element leaves every event it pushed in the queue: one tag event. */
        gst_element_set_state(h->element, GST_STATE_NULL);
        GstEvent* tag_event = NULL;
        fail_unless_equals_int(count_events(h, GST_EVENT_TAG, &tag_event), 1);
        GstTagList* tags;
        gst_event_parse_tag(tag_event, &tags);
        fail_unless_equals_string(tag_string(tags, GST_TAG_TITLE), "CLOCKWORK MARCH");
        fail_unless_equals_string(tag_string(tags, GST_TAG_COMMENT),
                                  "CLOCKWORK MARCH\na vmus demo song\ntwelve voices, four chips\nin C major, 4/4");
        fail_unless_equals_string(tag_string(tags, GST_TAG_AUDIO_CODEC), "VMUS chip music");
        gst_event_unref(tag_event);
        gst_harness_teardown(h);
    }
    g_bytes_unref(file);
    reference_free(&ref);
    g_free(path);
}
GST_END_TEST;

GST_START_TEST(test_title_tags) {
    /* The first title line is blank: the title is the second, trimmed, with
     * its code page 437 house glyph (byte 127) in UTF-8. */
    gchar* path = test_song("titled.vmus");
    Reference ref = render_reference(path);
    GBytes* file = read_file(path);
    GstHarness* h = harness_with(file, 64);
    fail_unless_equals_int64(pull_to_eos(h, &ref), ref.frames);
    gst_element_set_state(h->element, GST_STATE_NULL);
    GstEvent* tag_event = NULL;
    fail_unless_equals_int(count_events(h, GST_EVENT_TAG, &tag_event), 1);
    GstTagList* tags;
    gst_event_parse_tag(tag_event, &tags);
    fail_unless_equals_string(tag_string(tags, GST_TAG_TITLE), "\xe2\x8c\x82 Second Line");
    fail_unless_equals_string(tag_string(tags, GST_TAG_COMMENT), "\n  \xe2\x8c\x82 Second Line\nthird\n");
    gst_event_unref(tag_event);
    gst_harness_teardown(h);
    g_bytes_unref(file);
    reference_free(&ref);
    g_free(path);
}
GST_END_TEST;

GST_START_TEST(test_song_without_end) {
    /* A song that never ends, with loops=0: no duration, and the output
     * stops at the run limit, as vmus_render does with the library's
     * defaults. (With the element's defaults a song that falls silent, as
     * this one does, ends at its silence point: test_loops_and_fade.) */
    gchar* path = g_strdup_printf("%s/hostile/never_ends.vmus", data_dir);
    Reference ref = render_reference(path);
    fail_unless_equals_int64(ref.length_frames, -1);
    fail_unless(ref.frames > 0);
    GBytes* file = read_file(path);
    GstHarness* h = harness_looped(file, 0, 10000);
    fail_unless_equals_int64(pull_to_eos(h, &ref), ref.frames);
    fail_unless_equals_int64(dec_query(h->element, FALSE, GST_FORMAT_TIME), -1);
    fail_unless_equals_int64(dec_query(h->element, TRUE, GST_FORMAT_DEFAULT), ref.frames);
    GstPad* src = gst_element_get_static_pad(h->element, "src");
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    fail_unless(gst_pad_query(src, query));
    gboolean seekable;
    gint64 end;
    gst_query_parse_seeking(query, NULL, &seekable, NULL, &end);
    fail_unless(seekable);
    fail_unless_equals_int64(end, -1);
    gst_query_unref(query);
    gst_object_unref(src);
    gst_harness_teardown(h);
    g_bytes_unref(file);
    reference_free(&ref);
    g_free(path);
}
GST_END_TEST;

GST_START_TEST(test_loops_and_fade) {
    /* The defaults are vmusplay's render: a looping song twice round and a
     * 10 s fade, one that falls silent up to its silence point, one that
     * ends as it is; each with its duration, EOS there, and the library's
     * frames with those options. Other loops and fades likewise. */
    static const struct {
        const char* song; /* in songs_dir; null: the demo song march */
        gint loops;       /* -1: the element's defaults */
        guint fade_ms;
    } cases[] = {
        {"looping.vmus", -1, 0}, {"looping.vmus", 1, 0}, {"looping.vmus", 3, 250},
        {"silent.vmus", -1, 0},  {"silent.vmus", 0, 0},  {NULL, -1, 0},
    };
    for (size_t i = 0; i < G_N_ELEMENTS(cases); ++i) {
        gchar* path = cases[i].song ? test_song(cases[i].song) : demo_song("march");
        const gint loops = cases[i].loops < 0 ? 2 : cases[i].loops;
        const guint fade_ms = cases[i].loops < 0 ? 10000 : cases[i].fade_ms;
        Reference ref = render_reference_looped(path, loops, fade_ms);
        Reference plain = render_reference(path);
        GBytes* file = read_file(path);
        GstHarness* h = cases[i].loops < 0 ? harness_with(file, 4096) : harness_looped(file, loops, fade_ms);
        fail_unless_equals_int64(pull_to_eos(h, &ref), ref.frames);
        if (loops == 0 || plain.length_frames >= 0) {
            /* As before: no loops asked for, or a song that ends. */
            fail_unless_equals_int64(ref.frames, plain.frames);
            fail_unless(memcmp(ref.pcm->data, plain.pcm->data, plain.pcm->len) == 0);
        } else {
            fail_unless_equals_int64(ref.length_frames, ref.frames);
            fail_unless(ref.frames < plain.frames, "%s: %" G_GINT64_FORMAT " frames, not fewer than the run limit's",
                        path, ref.frames);
        }
        const gint64 want = ref.length_frames >= 0 ? (gint64)frame_to_time(ref.length_frames) : -1;
        fail_unless_equals_int64(dec_query(h->element, FALSE, GST_FORMAT_TIME), want);
        fail_unless_equals_int64(dec_query(h->element, FALSE, GST_FORMAT_DEFAULT), ref.length_frames);
        fail_unless_equals_int64(dec_query(h->element, TRUE, GST_FORMAT_DEFAULT), ref.frames);
        gint got_loops = -1;
        guint got_fade = 0;
        g_object_get(h->element, "loops", &got_loops, "fade", &got_fade, NULL);
        fail_unless_equals_int(got_loops, loops);
        fail_unless_equals_int(got_fade, fade_ms);
        gst_harness_teardown(h);
        g_bytes_unref(file);
        reference_free(&ref);
        reference_free(&plain);
        g_free(path);
    }
}
GST_END_TEST;

/* A pipeline that holds at most two buffers past the decoder. */
static GstElement* seek_pipeline(const char* path, GstElement** dec, GstElement** sink) {
    gchar* description = g_strdup_printf(
        "filesrc location=\"%s\" ! typefind ! vmusdec name=dec ! appsink name=out sync=false max-buffers=2", path);
    GstElement* pipeline = launch(description);
    g_free(description);
    *dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    return pipeline;
}

static gboolean seek(GstElement* pipeline, GstSeekFlags flags, GstClockTime start, GstClockTime stop) {
    /* A stop of -1 (GST_CLOCK_TIME_NONE) set explicitly: no stop. */
    return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, (gint64)start, GST_SEEK_TYPE_SET,
                            GST_CLOCK_TIME_IS_VALID(stop) ? (gint64)stop : -1);
}

/* Pulls every sample to EOS, checking that the frames run on from `frame`
 * as the unbroken render does. Returns the frames pulled. */
static gint64 pull_samples_to_eos(GstElement* sink, const Reference* ref, gint64 frame, const char* what) {
    gint64 pulled = 0;
    GstSample* sample;
    while ((sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), BOUND_S * GST_SECOND)) != NULL) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        fail_unless_equals_uint64(GST_BUFFER_OFFSET(buffer), frame + pulled);
        fail_unless_equals_uint64(GST_BUFFER_PTS(buffer), frame_to_time(frame + pulled));
        check_frames(ref, buffer, frame + pulled, what);
        pulled += (gint64)gst_buffer_get_size(buffer) / 4;
        gst_sample_unref(sample);
    }
    fail_unless(gst_app_sink_is_eos(GST_APP_SINK(sink)), "%s: no EOS within %d s", what, BOUND_S);
    return pulled;
}

typedef struct {
    const char* what;
    gint64 first_frame; /* a first seek, before the one tested; -1: none */
    gint64 frame;       /* seek to this frame's time, plus offset_ns */
    gint64 offset_ns;   /* a time between frames seeks to the next frame */
    gint64 end_minus;   /* when >= 0, the frame is the song's length minus this */
} SeekCase;

static const SeekCase seek_cases[] = {
    {"forward to frame 1", -1, 1, 0, -1},
    {"forward to the middle", -1, 1000003, 0, -1},
    {"forward to a time between frames", -1, 441000, 1, -1},
    {"a time just before a frame", -1, 441001, -1, -1},
    {"backward from the middle", 1500000, 132307, 0, -1},
    {"backward to the start", 900000, 0, 0, -1},
    {"forward again after a forward seek", 100000, 1200000, 0, -1},
    {"to the last frame", -1, 0, 0, 1},
    {"to the end", -1, 0, 0, 0},
    {"past the end", 300000, 0, 10 * GST_SECOND, 0},
};

GST_START_TEST(test_flushing_seek) {
    const SeekCase* c = &seek_cases[__i__];
    gchar* path = demo_song("march");
    Reference ref = render_reference(path);
    GstElement *dec, *sink;
    GstElement* pipeline = seek_pipeline(path, &dec, &sink);
    set_state(pipeline, GST_STATE_PAUSED);
    fail_unless_equals_int64(query_duration(pipeline, GST_FORMAT_TIME), (gint64)frame_to_time(ref.frames));
    fail_unless_equals_int64(dec_query(dec, FALSE, GST_FORMAT_DEFAULT), ref.frames);

    const GstSeekFlags flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE;
    if (c->first_frame >= 0) {
        fail_unless(seek(pipeline, flags, frame_to_time(c->first_frame), GST_CLOCK_TIME_NONE));
        set_state(pipeline, GST_STATE_PAUSED);
        GstSample* sample = gst_app_sink_pull_preroll(GST_APP_SINK(sink));
        fail_unless_equals_uint64(GST_BUFFER_OFFSET(gst_sample_get_buffer(sample)), c->first_frame);
        gst_sample_unref(sample);
    }
    const gint64 frame = c->end_minus >= 0 ? ref.frames - c->end_minus : c->frame;
    const GstClockTime time = frame_to_time(frame) + (GstClockTime)c->offset_ns;
    /* A time between frames lands on the first frame at or after it; a time
     * past the end, on the end. */
    const gint64 expected = MIN(c->offset_ns > 0 ? frame + 1 : frame, ref.frames);
    fail_unless(seek(pipeline, flags, time, GST_CLOCK_TIME_NONE), "%s: seek refused", c->what);
    if (expected < ref.frames) {
        set_state(pipeline, GST_STATE_PAUSED);
        /* The sink holds the seek's first buffer in its preroll, so the task
         * waits in its push: vmusdec's position is the end of that buffer. */
        const gint64 held = MIN(1024, ref.frames - expected);
        fail_unless_equals_int64(dec_query(dec, TRUE, GST_FORMAT_DEFAULT), expected + held);
        fail_unless_equals_int64(dec_query(dec, TRUE, GST_FORMAT_TIME), (gint64)frame_to_time(expected + held));
    }
    set_state(pipeline, GST_STATE_PLAYING);
    fail_unless_equals_int64(pull_samples_to_eos(sink, &ref, expected, c->what), ref.frames - expected);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(dec);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    reference_free(&ref);
    g_free(path);
}
GST_END_TEST;

/* A segment seek from a to b, then at its SEGMENT_DONE a non-flushing segment
 * seek back to a: the frames of [a, b) twice, then a non-flushing seek
 * without a stop plays on from c to the end. */
GST_START_TEST(test_segment_seeks) {
    const gint64 a = 2 * VMUS_RATE_HZ + 5, b = 3 * VMUS_RATE_HZ + 11, c = 40 * VMUS_RATE_HZ + 3;
    gchar* path = demo_song("march");
    Reference ref = render_reference(path);
    GstElement *dec, *sink;
    GstElement* pipeline = seek_pipeline(path, &dec, &sink);
    GstBus* bus = gst_element_get_bus(pipeline);
    set_state(pipeline, GST_STATE_PAUSED);
    const GstSeekFlags segment = GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE;
    fail_unless(seek(pipeline, segment | GST_SEEK_FLAG_FLUSH, frame_to_time(a), frame_to_time(b)));
    set_state(pipeline, GST_STATE_PLAYING);

    /* Expected runs of frames: [a, b), [a, b), [c, end). */
    const gint64 run_start[] = {a, a, c};
    const gint64 run_end[] = {b, b, ref.frames};
    int run = 0;
    gint64 frame = a;
    int segments_done = 0;
    const gint64 deadline = g_get_monotonic_time() + BOUND_S * G_USEC_PER_SEC;
    while (!gst_app_sink_is_eos(GST_APP_SINK(sink))) {
        fail_unless(g_get_monotonic_time() < deadline, "no end within %d s", BOUND_S);
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_SEGMENT_DONE | GST_MESSAGE_ERROR);
        if (message) {
            check_no_error(message, "segment seeks");
            gst_message_unref(message);
            /* Every frame of the segment has been pushed: the position is its stop. */
            fail_unless_equals_int64(dec_query(dec, TRUE, GST_FORMAT_DEFAULT), b);
            fail_unless(++segments_done <= 2);
            if (segments_done == 1)
                fail_unless(seek(pipeline, segment, frame_to_time(a), frame_to_time(b)));
            else
                fail_unless(seek(pipeline, GST_SEEK_FLAG_ACCURATE, frame_to_time(c), GST_CLOCK_TIME_NONE));
        }
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), GST_MSECOND * 20);
        if (!sample) continue;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (frame == run_end[run]) frame = run_start[++run];
        fail_unless(run < 3);
        fail_unless_equals_uint64(GST_BUFFER_OFFSET(buffer), frame);
        check_frames(&ref, buffer, frame, "segment seeks");
        frame += (gint64)gst_buffer_get_size(buffer) / 4;
        fail_unless(frame <= run_end[run], "frames past the segment's stop");
        gst_sample_unref(sample);
    }
    fail_unless_equals_int(segments_done, 2);
    fail_unless_equals_int(run, 2);
    fail_unless_equals_int64(frame, ref.frames);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(dec);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    reference_free(&ref);
    g_free(path);
}
GST_END_TEST;

/* Seeks whose start lies after their stop are taken, with no critical, as an
 * empty segment: EOS at once, no frame. */
typedef struct {
    const char* what;
    gint64 first_start_frame, first_stop_frame; /* a first seek that sets a stop; -1: none */
    GstSeekType start_type;
    gint64 start_frame;
    GstSeekType stop_type;
    gint64 stop_frame;
} ReversedSeek;

static const ReversedSeek reversed_seeks[] = {
    {"a stop before the start", -1, -1, GST_SEEK_TYPE_SET, 2 * VMUS_RATE_HZ, GST_SEEK_TYPE_SET, VMUS_RATE_HZ},
    {"a stop of NONE keeping an earlier stop the start passes", VMUS_RATE_HZ, 2 * VMUS_RATE_HZ, GST_SEEK_TYPE_SET,
     3 * VMUS_RATE_HZ, GST_SEEK_TYPE_NONE, 0},
    {"a start of NONE after an earlier start, a stop before it", 5 * VMUS_RATE_HZ, 6 * VMUS_RATE_HZ,
     GST_SEEK_TYPE_NONE, 0, GST_SEEK_TYPE_SET, 4 * VMUS_RATE_HZ},
    {"a stop at 0 from the end", -1, -1, GST_SEEK_TYPE_END, -VMUS_RATE_HZ, GST_SEEK_TYPE_SET, 0},
};

GST_START_TEST(test_reversed_seek_ends_at_once) {
    const ReversedSeek* c = &reversed_seeks[__i__];
    gchar* path = demo_song("march");
    Reference ref = render_reference(path);
    GstElement *dec, *sink;
    GstElement* pipeline = seek_pipeline(path, &dec, &sink);
    set_state(pipeline, GST_STATE_PAUSED);
    const GstSeekFlags flags = GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE;
    if (c->first_start_frame >= 0) {
        fail_unless(seek(pipeline, flags, frame_to_time(c->first_start_frame), frame_to_time(c->first_stop_frame)));
        set_state(pipeline, GST_STATE_PAUSED);
    }
    const gint64 start = c->start_frame < 0 ? -(gint64)frame_to_time(-c->start_frame) : (gint64)frame_to_time(c->start_frame);
    fail_unless(gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, c->start_type, start, c->stop_type,
                                 (gint64)frame_to_time(c->stop_frame)),
                "%s: seek refused", c->what);
    set_state(pipeline, GST_STATE_PLAYING);
    fail_unless_equals_int64(pull_samples_to_eos(sink, &ref, 0, c->what), 0);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(dec);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    reference_free(&ref);
    g_free(path);
}
GST_END_TEST;

GST_START_TEST(test_seek_refused_before_open) {
    /* No song yet (no EOS from upstream): no seek, no duration. */
    GstHarness* h = gst_harness_new("vmusdec");
    gst_harness_set_src_caps_str(h, "audio/x-vmus");
    fail_if(gst_harness_push_upstream_event(
        h, gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1)));
    GstPad* src = gst_element_get_static_pad(h->element, "src");
    gint64 duration;
    fail_if(gst_pad_query_duration(src, GST_FORMAT_TIME, &duration));
    gst_object_unref(src);
    gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(test_refused_file) {
    const Case* c = g_ptr_array_index(refusals, __i__);
    gchar* path = test_song(c->file);
    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! vmusdec name=dec ! fakesink", path);
    GstElement* pipeline = launch(description);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage* message = wait_end(pipeline);
    fail_unless_equals_int(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
    GError* error;
    gchar* debug;
    gst_message_parse_error(message, &error, &debug);
    fail_unless_equals_string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "dec");
    fail_unless(g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_WRONG_TYPE), "%s: %s", c->name,
                error->message);
    fail_unless_equals_string(error->message, c->reason);
    g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    g_free(description);

    /* In a harness: no buffer, then EOS, so that what follows can finish. */
    GstHarness* h = gst_harness_new("vmusdec");
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    gst_harness_set_src_caps_str(h, "audio/x-vmus");
    GBytes* file = read_file(path);
    gsize size;
    const guint8* data = g_bytes_get_data(file, &size);
    /* Beyond 65535 bytes the file is refused as it arrives. */
    if (size > 0) {
        const GstFlowReturn flow = gst_harness_push(h, gst_buffer_new_memdup(data, size));
        fail_unless_equals_int(flow, size > VMUS_MAX_FILE_BYTES ? GST_FLOW_ERROR : GST_FLOW_OK);
    }
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    GstBuffer* buffer = NULL;
    fail_unless(gst_harness_pull_until_eos(h, &buffer));
    fail_unless(buffer == NULL, "%s: a buffer", c->name);
    message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    fail_unless(message != NULL, "%s: no error in the harness", c->name);
    gst_message_parse_error(message, &error, &debug);
    fail_unless_equals_string(error->message, c->reason);
    g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
    g_bytes_unref(file);
    g_free(path);
}
GST_END_TEST;

/* Our type finder alone on the bytes: what it suggests, GST_TYPE_FIND_NONE
 * when nothing. */
typedef struct {
    const guint8* data;
    gsize size;
    gboolean known_length; /* FALSE: as from a stream of unknown length */
    GstTypeFindProbability suggested;
} FinderRun;

static const guint8* finder_peek(gpointer data, gint64 offset, guint size) {
    const FinderRun* run = data;
    if (offset < 0 || (guint64)offset + size > run->size) return NULL;
    return run->data + offset;
}
static void finder_suggest(gpointer data, guint probability, GstCaps* caps) {
    FinderRun* run = data;
    fail_unless(gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-vmus"));
    run->suggested = MAX(run->suggested, (GstTypeFindProbability)probability);
}
static guint64 finder_length(gpointer data) {
    const FinderRun* run = data;
    return run->known_length ? run->size : 0;
}

static GstTypeFindProbability vmus_finder(const guint8* data, gsize size, gboolean known_length) {
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), "audio/x-vmus");
    fail_unless(feature != NULL && GST_IS_TYPE_FIND_FACTORY(feature), "no type finder audio/x-vmus");
    FinderRun run = {data, size, known_length, GST_TYPE_FIND_NONE};
    GstTypeFind find = {finder_peek, finder_suggest, &run, finder_length, {NULL}};
    gst_type_find_factory_call_function(GST_TYPE_FIND_FACTORY(feature), &find);
    gst_object_unref(feature);
    return run.suggested;
}
static GstTypeFindProbability vmus_finder_alone(const guint8* data, gsize size) { return vmus_finder(data, size, TRUE); }

/* All type finders on the bytes: whether audio/x-vmus wins. */
static gboolean found_vmus(const guint8* data, gsize size, GstTypeFindProbability* probability) {
    GstCaps* caps = gst_type_find_helper_for_data(NULL, data, size, probability);
    const gboolean vmus = caps && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-vmus");
    if (caps) gst_caps_unref(caps);
    return vmus;
}

typedef struct {
    const char* what;
    const guint8* bytes;
    gsize size;
    gboolean vmus;
} TypeCase;

static const guint8 one_voice[] = {1, 3, 0, 192, 5, 0, 255, 0, 0};
static const guint8 two_voices[] = {2, 5, 0, 8, 0, 192, 5, 0, 255, 0, 0};
static const guint8 no_voices[] = {0, 3, 0, 192, 5, 0, 255, 0, 0};
static const guint8 thirteen_voices[40] = {13, 27, 0};
static const guint8 table_cut_short[] = {3, 7, 0, 8, 0};
static const guint8 voice_in_table[] = {2, 3, 0, 5, 0, 192, 5, 0, 255, 0, 0};
static const guint8 voice_past_end[] = {2, 5, 0, 11, 0, 192, 5, 0, 255, 0, 0};
static const guint8 voice_at_last_byte[] = {2, 5, 0, 10, 0, 192, 5, 0, 255, 0, 0};

static const TypeCase type_cases[] = {
    {"one voice", one_voice, sizeof one_voice, TRUE},
    {"two voices", two_voices, sizeof two_voices, TRUE},
    {"a voice at the last byte", voice_at_last_byte, sizeof voice_at_last_byte, TRUE},
    {"no voices", no_voices, sizeof no_voices, FALSE},
    {"13 voices", thirteen_voices, sizeof thirteen_voices, FALSE},
    {"the table cut short", table_cut_short, sizeof table_cut_short, FALSE},
    {"a voice inside the table", voice_in_table, sizeof voice_in_table, FALSE},
    {"a voice past the end", voice_past_end, sizeof voice_past_end, FALSE},
};

GST_START_TEST(test_type_finder) {
    for (size_t i = 0; i < G_N_ELEMENTS(type_cases); ++i) {
        const TypeCase* c = &type_cases[i];
        const GstTypeFindProbability want = c->vmus ? GST_TYPE_FIND_POSSIBLE : GST_TYPE_FIND_NONE;
        fail_unless_equals_int(vmus_finder(c->bytes, c->size, TRUE), want);
        fail_unless_equals_int(vmus_finder(c->bytes, c->size, FALSE), want); /* the peeks alone decide */
        GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
        if (c->vmus) fail_unless(found_vmus(c->bytes, c->size, &probability), "%s", c->what);
    }
    /* The demo songs, and a song of 65536 bytes: one more than any song holds. */
    static const char* const demos[] = {"march", "waltz", "drift"};
    for (size_t i = 0; i < G_N_ELEMENTS(demos); ++i) {
        gchar* path = demo_song(demos[i]);
        GBytes* file = read_file(path);
        gsize size;
        const guint8* data = g_bytes_get_data(file, &size);
        GstTypeFindProbability probability;
        fail_unless(found_vmus(data, size, &probability), "%s", path);
        guint8* longer = g_malloc0(VMUS_MAX_FILE_BYTES + 1);
        memcpy(longer, data, size);
        fail_unless_equals_int(vmus_finder_alone(longer, VMUS_MAX_FILE_BYTES + 1), GST_TYPE_FIND_NONE);
        g_free(longer);
        g_bytes_unref(file);
        g_free(path);
    }
}
GST_END_TEST;

/* An AC-3 stream whose first bytes also pass as a song of 11 voices (sync
 * word 0x0B77) is still AC-3: the weak signature steals nothing. */
GST_START_TEST(test_type_finder_steals_nothing) {
    enum { FRAME_BYTES = 128, FRAMES = 16 }; /* 48 kHz, 32 kbit/s: 64 words a frame */
    guint8 stream[FRAME_BYTES * FRAMES];
    memset(stream, 0x30, sizeof stream);
    for (int f = 0; f < FRAMES; ++f) {
        guint8* p = stream + f * FRAME_BYTES;
        p[0] = 0x0B;
        p[1] = 0x77;
        p[2] = 0x00;        /* CRC, high byte: voice 0 at 0x0077 */
        p[3] = 0x64;        /* CRC, low byte */
        p[4] = 0x00;        /* 48 kHz, the smallest frame: voice 1 at 0x0064 */
        p[5] = 8 << 3 | 0;  /* bitstream id 8, main audio */
        p[6] = 0x00;        /* voice 2 at 0x0040 */
        for (int i = 8; i <= 22; i += 2) p[i] = 0x01; /* voices 3 to 10 at 0x0130 */
    }
    GstTypeFindProbability probability;
    GstCaps* caps = gst_type_find_helper_for_data(NULL, stream, sizeof stream, &probability);
    fail_unless(caps != NULL);
    fail_unless(gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-ac3"), "found %" GST_PTR_FORMAT,
                caps);
    gst_caps_unref(caps);
    /* though the bytes pass our type finder's checks. */
    fail_unless_equals_int(vmus_finder_alone(stream, sizeof stream), GST_TYPE_FIND_POSSIBLE);
}
GST_END_TEST;

static GstPadProbeReturn count_bytes(GstPad* pad, GstPadProbeInfo* info, gpointer user_data) {
    (void)pad;
    *(guint64*)user_data += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
    return GST_PAD_PROBE_OK;
}

/* Ends with an error or EOS within BOUND_S: an error where libvmus refuses
 * the file or the type finder does not know it; otherwise EOS, after
 * exactly the song's frames where it ends. */
GST_START_TEST(test_hostile_through_decodebin) {
    const Case* c = g_ptr_array_index(cases, __i__);
    gchar* path = test_song(c->file);
    GBytes* file = read_file(path);
    gsize size;
    const guint8* data = g_bytes_get_data(file, &size);
    GstTypeFindProbability probability;
    const gboolean typed = found_vmus(data, size, &probability);
    gint64 length = -1;
    if (!c->reason) {
        vmus_song* song;
        fail_unless(vmus_open_memory(data, size, NULL, &song) == VMUS_OK, "%s", c->name);
        length = vmus_length_frames(song);
        vmus_close(song);
    }

    gchar* description = g_strdup_printf("filesrc location=\"%s\" ! decodebin ! fakesink name=out sync=false", path);
    GstElement* pipeline = launch(description);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    guint64 bytes = 0;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, count_bytes, &bytes, NULL);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage* message = wait_end(pipeline);
    if (c->reason || !typed) {
        fail_unless_equals_int(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
        fail_unless_equals_uint64(bytes, 0);
    } else {
        check_no_error(message, c->name);
        if (length >= 0) fail_unless_equals_uint64(bytes, 4 * (guint64)length);
    }
    gst_message_unref(message);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    g_free(description);
    g_bytes_unref(file);
    g_free(path);
}
GST_END_TEST;

/* The demo songs, the titled test song, and march under a name that says
 * nothing of its type (the type finder sees the bytes alone). */
static const char* const playbin_songs[] = {"march", "waltz", "drift", "titled", "unnamed"};

GST_START_TEST(test_playbin_plays_to_eos) {
    const char* which = playbin_songs[__i__];
    gchar* path;
    gchar* tmp_dir = NULL;
    if (strcmp(which, "titled") == 0) {
        path = test_song("titled.vmus");
    } else if (strcmp(which, "unnamed") == 0) {
        tmp_dir = g_dir_make_tmp("vmusdec-XXXXXX", NULL);
        fail_unless(tmp_dir != NULL);
        path = g_build_filename(tmp_dir, "track01.dat", NULL);
        gchar* march = demo_song("march");
        GBytes* bytes = read_file(march);
        gsize size;
        const gchar* data = g_bytes_get_data(bytes, &size);
        fail_unless(g_file_set_contents(path, data, (gssize)size, NULL));
        g_bytes_unref(bytes);
        g_free(march);
    } else {
        path = demo_song(which);
    }
    Reference ref = render_reference(path);
    gchar* uri = gst_filename_to_uri(path, NULL);
    GstElement* playbin = gst_element_factory_make("playbin", NULL);
    fail_unless(playbin != NULL);
    GstElement* audio = gst_element_factory_make("fakesink", NULL);
    GstElement* video = gst_element_factory_make("fakesink", NULL);
    g_object_set(audio, "sync", FALSE, NULL);
    g_object_set(playbin, "uri", uri, "audio-sink", audio, "video-sink", video, NULL);
    set_state(playbin, GST_STATE_PAUSED);
    fail_unless_equals_int64(query_duration(playbin, GST_FORMAT_TIME), (gint64)frame_to_time(ref.frames));
    gint audio_streams = 0;
    g_object_get(playbin, "n-audio", &audio_streams, NULL);
    fail_unless_equals_int(audio_streams, 1);
    gst_element_set_state(playbin, GST_STATE_PLAYING);

    /* A title tag on the way, then EOS. */
    GstBus* bus = gst_element_get_bus(playbin);
    gboolean titled = FALSE;
    GstMessage* message;
    for (;;) {
        message = gst_bus_timed_pop_filtered(bus, BOUND_S * GST_SECOND,
                                             GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_TAG);
        fail_unless(message != NULL, "no EOS within %d s", BOUND_S);
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_TAG) break;
        GstTagList* tags;
        gst_message_parse_tag(message, &tags);
        titled = titled || gst_tag_list_get_tag_size(tags, GST_TAG_TITLE) > 0;
        gst_tag_list_unref(tags);
        gst_message_unref(message);
    }
    check_no_error(message, uri);
    fail_unless(titled, "%s: no title tag", uri);
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    g_free(uri);
    reference_free(&ref);
    if (tmp_dir) {
        g_unlink(path);
        g_rmdir(tmp_dir);
        g_free(tmp_dir);
    }
    g_free(path);
}
GST_END_TEST;

/* Downstream asks for another rate and format: the element negotiates them
 * and renders at that rate, each buffer the library's render at that rate
 * (vmus_render_float for F32LE, vmus_render for S16LE), with its times in
 * frames at that rate and its duration at that rate. */
typedef struct {
    const char* caps;
    gint rate;
    gboolean as_float;
} RateCase;

static const RateCase rate_cases[] = {
    {"audio/x-raw, format=F32LE, layout=interleaved, rate=48000, channels=2", 48000, TRUE},
    {"audio/x-raw, format=S16LE, layout=interleaved, rate=96000, channels=2", 96000, FALSE},
    {"audio/x-raw, format=F32LE, layout=interleaved, rate=22050, channels=2", 22050, TRUE},
    /* Downstream takes either format at a range of rates: 44100 and S16LE. */
    {"audio/x-raw, format={F32LE, S16LE}, layout=interleaved, rate=[8000, 96000], channels=2", 44100, FALSE},
};

GST_START_TEST(test_renders_at_the_rate_downstream_asks_for) {
    const RateCase* k = &rate_cases[__i__];
    gchar* path = demo_song("waltz");
    vmus_options o;
    vmus_options_init(&o);
    o.rate_hz = k->rate;
    vmus_song* song = NULL;
    fail_unless(vmus_open_file(path, &o, &song) == VMUS_OK);
    const gsize frame_bytes = k->as_float ? 8 : 4;
    GByteArray* want = g_byte_array_new();
    for (;;) {
        guint8 block[8 * 4096];
        const size_t n = k->as_float ? vmus_render_float(song, (float*)block, 4096)
                                     : vmus_render(song, (int16_t*)block, 4096);
        if (n == 0) break;
        g_byte_array_append(want, block, (guint)(n * frame_bytes));
    }
    const gint64 length = vmus_length_frames(song);
    vmus_close(song);
    fail_unless_equals_int64((gint64)(want->len / frame_bytes), length);

    GBytes* file = read_file(path);
    GstHarness* h = gst_harness_new("vmusdec");
    gst_harness_set_src_caps_str(h, "audio/x-vmus");
    gst_harness_set_sink_caps_str(h, k->caps);
    gsize size;
    const guint8* data = g_bytes_get_data(file, &size);
    fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(data, size)), GST_FLOW_OK);
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    gint64 frame = 0;
    GstBuffer* buffer;
    while (gst_harness_pull_until_eos(h, &buffer) && buffer) {
        GstMapInfo map;
        fail_unless(gst_buffer_map(buffer, &map, GST_MAP_READ));
        const gint64 frames = (gint64)(map.size / frame_bytes);
        fail_unless(frame + frames <= length);
        fail_unless(memcmp(map.data, want->data + frame * frame_bytes, map.size) == 0,
                    "frames from %" G_GINT64_FORMAT " differ from the library's at %d Hz", frame, k->rate);
        fail_unless_equals_uint64(GST_BUFFER_PTS(buffer), gst_util_uint64_scale_int((guint64)frame, GST_SECOND, k->rate));
        gst_buffer_unmap(buffer, &map);
        frame += frames;
        gst_buffer_unref(buffer);
    }
    fail_unless_equals_int64(frame, length);
    GstPad* src = gst_element_get_static_pad(h->element, "src");
    GstCaps* caps = gst_pad_get_current_caps(src);
    GstStructure* st = gst_caps_get_structure(caps, 0);
    gint rate = 0;
    fail_unless(gst_structure_get_int(st, "rate", &rate));
    fail_unless_equals_int(rate, k->rate);
    fail_unless_equals_string(gst_structure_get_string(st, "format"), k->as_float ? "F32LE" : "S16LE");
    gst_caps_unref(caps);
    gst_object_unref(src);
    fail_unless_equals_int64(dec_query(h->element, FALSE, GST_FORMAT_DEFAULT), length);
    fail_unless_equals_int64(dec_query(h->element, FALSE, GST_FORMAT_TIME),
                             (gint64)gst_util_uint64_scale_int((guint64)length, GST_SECOND, k->rate));
    gst_harness_teardown(h);
    g_bytes_unref(file);
    g_byte_array_unref(want);
    g_free(path);
}
GST_END_TEST;

/* The whole output of the harness up to EOS as one array of bytes. */
static GByteArray* pull_all(GstHarness* h, GByteArray* pcm) {
    GstBuffer* buffer;
    gboolean pulled;
    while ((pulled = gst_harness_pull_until_eos(h, &buffer)) && buffer) {
        GstMapInfo map;
        fail_unless(gst_buffer_map(buffer, &map, GST_MAP_READ));
        g_byte_array_append(pcm, map.data, (guint)map.size);
        gst_buffer_unmap(buffer, &map);
        gst_buffer_unref(buffer);
    }
    fail_unless(pulled, "no EOS within the harness's wait");
    return pcm;
}

/* Appends one buffer pulled from the harness to pcm; its frames. */
static gint64 pull_one(GstHarness* h, GByteArray* pcm) {
    GstBuffer* buffer = gst_harness_pull(h);
    fail_unless(buffer != NULL, "no buffer after %u bytes", pcm->len);
    GstMapInfo map;
    fail_unless(gst_buffer_map(buffer, &map, GST_MAP_READ));
    g_byte_array_append(pcm, map.data, (guint)map.size);
    const gint64 frames = (gint64)map.size / 4;
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return frames;
}

static gboolean same_pcm(const GByteArray* a, const GByteArray* b) {
    return a->len == b->len && memcmp(a->data, b->data, a->len) == 0;
}

GST_START_TEST(test_mute_property) {
    /* The list as vmusplay --mute takes it; the output is the library's with
     * that mask from the start. A bad list leaves the one before. */
    gchar* path = demo_song("march");
    GBytes* file = read_file(path);
    Reference plain = render_reference(path);
    static const struct {
        const char* list;
        guint32 mask;
    } lists[] = {{"0,2", 0x005}, {"1-11", 0xFFE}, {" 3 , 5-8", 0x1E8}, {"", 0}};
    for (size_t i = 0; i < G_N_ELEMENTS(lists); ++i) {
        Reference want = render_reference_muted(path, 0, lists[i].mask);
        GstHarness* h = gst_harness_new("vmusdec");
        gchar* got_list = NULL;
        g_object_get(h->element, "mute", &got_list, NULL);
        fail_unless_equals_string(got_list, "");
        g_free(got_list);
        g_object_set(h->element, "mute", lists[i].list, NULL);
        g_object_get(h->element, "mute", &got_list, NULL);
        fail_unless_equals_string(got_list, lists[i].list);
        g_free(got_list);
        gst_harness_set_src_caps_str(h, "audio/x-vmus");
        gsize size;
        const guint8* data = g_bytes_get_data(file, &size);
        fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(data, size)), GST_FLOW_OK);
        fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
        GByteArray* got = pull_all(h, g_byte_array_new());
        fail_unless(same_pcm(got, want.pcm), "mute \"%s\": %u bytes differ from the library's render with mask 0x%03x",
                    lists[i].list, got->len, lists[i].mask);
        fail_unless(same_pcm(got, plain.pcm) == (lists[i].mask == 0), "mute \"%s\": no voice was silenced",
                    lists[i].list);
        g_byte_array_unref(got);
        gst_harness_teardown(h);
        reference_free(&want);
    }

    /* Out of a pipeline the refusal goes to GLib's log, in one to the bus. */
    GstElement* dec = gst_element_factory_make("vmusdec", NULL);
    fail_unless(dec != NULL);
    g_object_set(dec, "mute", "4", NULL);
    static const char* const bad[] = {"12", "8-5", "1,,2", "x", "1,"};
    for (size_t i = 0; i < G_N_ELEMENTS(bad); ++i) {
        ASSERT_WARNING(g_object_set(dec, "mute", bad[i], NULL));
        gchar* kept = NULL;
        g_object_get(dec, "mute", &kept, NULL);
        fail_unless_equals_string(kept, "4");
        g_free(kept);
    }
    gst_object_unref(dec);
    GstElement* pipeline = launch("fakesrc ! vmusdec name=dec ! fakesink");
    dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
    g_object_set(dec, "mute", "3-99", NULL);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING);
    fail_unless(message != NULL, "no warning on the bus for a bad list");
    GError* error = NULL;
    gst_message_parse_warning(message, &error, NULL);
    fail_unless(strstr(error->message, "mute \"3-99\": a voice is out of range") != NULL, "warning: %s",
                error->message);
    g_error_free(error);
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_object_unref(dec);
    gst_object_unref(pipeline);

    reference_free(&plain);
    g_bytes_unref(file);
    g_free(path);
}
GST_END_TEST;

GST_START_TEST(test_mute_while_playing) {
    /* The harness blocks the task after each buffer until it is pulled, so
     * when the mask changes the element has rendered the buffers pulled and
     * at most one more: the change is heard from the first tick after one of
     * those two points, as the library applies a mask after that many frames. */
    gchar* path = demo_song("march");
    GBytes* file = read_file(path);
    Reference plain = render_reference(path);
    static const int pulls[] = {0, 1, 40};
    for (size_t p = 0; p < G_N_ELEMENTS(pulls); ++p) {
        GstHarness* h = gst_harness_new("vmusdec");
        gst_harness_set_blocking_push_mode(h);
        gst_harness_set_src_caps_str(h, "audio/x-vmus");
        gsize size;
        const guint8* data = g_bytes_get_data(file, &size);
        fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(data, size)), GST_FLOW_OK);
        fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
        GByteArray* got = g_byte_array_new();
        gint64 pulled = 0;
        for (int i = 0; i < pulls[p]; ++i) pulled += pull_one(h, got);
        g_object_set(h->element, "mute", "0-5", NULL);
        /* A mask leaves the length as it is: the rest is the frames up to it. */
        while (got->len < plain.pcm->len) pull_one(h, got);
        fail_if(same_pcm(got, plain.pcm), "after %d buffers: the change was not heard", pulls[p]);
        gboolean matched = FALSE;
        gint64 at = pulled;
        for (; !matched && at <= pulled + DEC_BUFFER_FRAMES; at += DEC_BUFFER_FRAMES) {
            Reference want = render_reference_muted(path, at, 0x03F);
            matched = same_pcm(got, want.pcm);
            reference_free(&want);
        }
        fail_unless(matched,
                    "after %d buffers: the output is not the library's with the mask set after %" G_GINT64_FORMAT
                    " or %" G_GINT64_FORMAT " frames", pulls[p], pulled, pulled + DEC_BUFFER_FRAMES);
        g_byte_array_unref(got);
        gst_harness_teardown(h);
    }
    reference_free(&plain);
    g_bytes_unref(file);
    g_free(path);
}
GST_END_TEST;

static Suite* vmusdec_suite(void) {
    Suite* s = suite_create("vmusdec");
    TCase* tc = tcase_create("general");
    tcase_set_timeout(tc, 3 * BOUND_S);
    suite_add_tcase(s, tc);
    tcase_add_test(tc, test_decodes_whole_song);
    tcase_add_test(tc, test_title_tags);
    tcase_add_test(tc, test_song_without_end);
    tcase_add_test(tc, test_loops_and_fade);
    tcase_add_loop_test(tc, test_renders_at_the_rate_downstream_asks_for, 0, G_N_ELEMENTS(rate_cases));
    tcase_add_loop_test(tc, test_flushing_seek, 0, G_N_ELEMENTS(seek_cases));
    tcase_add_test(tc, test_segment_seeks);
    tcase_add_loop_test(tc, test_reversed_seek_ends_at_once, 0, G_N_ELEMENTS(reversed_seeks));
    tcase_add_test(tc, test_seek_refused_before_open);
    tcase_add_test(tc, test_mute_property);
    tcase_add_test(tc, test_mute_while_playing);
    tcase_add_loop_test(tc, test_refused_file, 0, (int)refusals->len);
    tcase_add_test(tc, test_type_finder);
    tcase_add_test(tc, test_type_finder_steals_nothing);
    tcase_add_loop_test(tc, test_hostile_through_decodebin, 0, (int)cases->len);
    tcase_add_loop_test(tc, test_playbin_plays_to_eos, 0, G_N_ELEMENTS(playbin_songs));
    return s;
}

int main(int argc, char** argv) {
    plugin_file = g_getenv("VMUS_GST_PLUGIN");
    song_dir = g_getenv("VMUS_SONG_DIR");
    songs_dir = g_getenv("VMUS_GST_SONGS");
    data_dir = g_getenv("VMUS_TEST_DATA");
    if (!plugin_file || !song_dir || !songs_dir || !data_dir) {
        g_printerr("gst_vmusdec_test: set VMUS_GST_PLUGIN, VMUS_SONG_DIR, VMUS_GST_SONGS and VMUS_TEST_DATA\n");
        return 2;
    }
    /* GStreamer's own log stays off the terminal. */
    g_unsetenv("GST_DEBUG");
    gst_check_init(&argc, &argv);
    GError* error = NULL;
    GstPlugin* plugin = gst_plugin_load_file(plugin_file, &error);
    if (!plugin) {
        g_printerr("gst_vmusdec_test: %s: %s\n", plugin_file, error ? error->message : "cannot load");
        return 1;
    }
    gst_object_unref(plugin);
    read_manifest();
    return gst_check_run_suite(vmusdec_suite(), "vmusdec", __FILE__);
}
