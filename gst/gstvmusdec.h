/* SPDX-License-Identifier: MIT */
/* vmusdec: decodes a VMUS song (audio/x-vmus) to 16-bit stereo at 44100 Hz. */
#ifndef GST_VMUS_DEC_H
#define GST_VMUS_DEC_H

#include <gst/base/gstadapter.h>
#include <gst/gst.h>
#include <vmus/vmus.h>

G_BEGIN_DECLS

#define GST_TYPE_VMUS_DEC (gst_vmus_dec_get_type())
G_DECLARE_FINAL_TYPE(GstVmusDec, gst_vmus_dec, GST, VMUS_DEC, GstElement)

/* The element collects the whole file from its sink pad (a song is at most
 * 65535 bytes), opens it with libvmus at the upstream EOS and then renders
 * from a task on its source pad. Fields marked (stream) belong to that task,
 * or to whoever holds the source pad's stream lock while the task is paused;
 * (object) fields are read by queries under the object lock. */
struct _GstVmusDec {
    GstElement parent;
    GstPad* sinkpad;
    GstPad* srcpad;

    GstAdapter* adapter;  /* the file's bytes until the song is opened (upstream thread) */
    gboolean refused;     /* the file was refused: the error is posted (upstream thread) */
    vmus_song* song;      /* (stream) null until opened; rendered only by the task */

    GstSegment segment;   /* (stream) output segment in TIME; position: the next frame's time */
    guint32 seek_seqnum;  /* (stream) the seek that made the segment, or GST_SEQNUM_INVALID */
    gboolean need_segment; /* (stream) push the segment before the next buffer */
    gint64 seek_frame;    /* (stream) frame the task seeks the song to first, or -1 */
    GstTagList* tags;     /* (stream) pushed with the first segment, then null */

    /* (object) */
    gboolean opened;      /* the song is open; the queries below answer */
    gint rate;            /* frames per second of the output, fixed when the song opens */
    gboolean as_float;    /* the output is F32LE (else S16LE), fixed when the song opens */
    gint64 length_frames; /* the song's frames, -1 when it does not end */
    gint64 frame;         /* frames pushed (or sought past) since the song's start */
    gchar* mute;          /* the mute property: the last list taken, "" for none */
    guint32 mute_mask;    /* its voices, bit v for voice v */
    gboolean mute_changed; /* the task is yet to hand mute_mask to the song */
    gint loops;           /* the loops property: a looping song's loops before the fade; 0: as if none */
    guint fade_ms;        /* the fade property: its fade after them, in ms */
};

G_END_DECLS

#endif /* GST_VMUS_DEC_H */
