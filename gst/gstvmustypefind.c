/* SPDX-License-Identifier: MIT */
/* The audio/x-vmus type finder: recognises a VMUS song from its bytes.
 *
 * A song has no magic number, only its structure: a voice count of 1 to 12 in
 * byte 0, then one 16-bit little-endian start offset per voice. The finder
 * asks for all of it: the table as the library's probe checks it, and every
 * voice's start offset past the table and inside the stream (peeking at that
 * byte proves it), with a stream of at most 65535 bytes where the length is
 * known.
 * That is still a weak signature (about one small file of another kind in a
 * few hundred passes it: one voice in 1 to 12, its offset inside the file),
 * so it suggests only POSSIBLE, and its rank is MARGINAL: any other format's
 * finder is asked first and wins a tie. */
#include "gstvmustypefind.h"

#include <vmus/vmus.h>

#define VMUS_TYPE_FIND_CAPS "audio/x-vmus"
static GstStaticCaps vmus_caps = GST_STATIC_CAPS(VMUS_TYPE_FIND_CAPS);

static void gst_vmus_type_find(GstTypeFind* tf, gpointer user_data) {
    (void)user_data;
    const guint8* head = gst_type_find_peek(tf, 0, 1);
    if (!head) return;
    const guint64 length = gst_type_find_get_length(tf); /* 0: not known */
    if (length > VMUS_MAX_FILE_BYTES) return;
    /* The table the count declares, or one voice more than a song may have,
     * which is all the probe needs to refuse the count: at most 27 bytes. */
    const guint declared = head[0] <= VMUS_MAX_VOICES ? head[0] : VMUS_MAX_VOICES + 1;
    const guint table_end = 1 + 2 * declared; /* the first byte after the table */
    const guint8* table = gst_type_find_peek(tf, 0, table_end);
    if (!table || vmus_probe(table, table_end) != VMUS_OK) return;

    const guint voices = table[0];
    guint offsets[VMUS_MAX_VOICES];
    for (guint v = 0; v < voices; ++v) {
        offsets[v] = (guint)table[1 + 2 * v] | (guint)table[2 + 2 * v] << 8;
        if (offsets[v] < table_end) return;
        if (length != 0 && offsets[v] >= length) return;
    }
    /* Peeked only after the table has passed, since each peek may wait for
     * more of a stream. */
    for (guint v = 0; v < voices; ++v)
        if (!gst_type_find_peek(tf, offsets[v], 1)) return;

    GstCaps* caps = gst_static_caps_get(&vmus_caps);
    gst_type_find_suggest(tf, GST_TYPE_FIND_POSSIBLE, caps);
    gst_caps_unref(caps);
}

gboolean gst_vmus_type_find_register(GstPlugin* plugin) {
    GstCaps* caps = gst_static_caps_get(&vmus_caps);
    const gboolean ok =
        gst_type_find_register(plugin, VMUS_TYPE_FIND_CAPS, GST_RANK_MARGINAL, gst_vmus_type_find, "vmus", caps, NULL, NULL);
    gst_caps_unref(caps);
    return ok;
}
