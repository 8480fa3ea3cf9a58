/* SPDX-License-Identifier: MIT */
/* The audio/x-vmus type finder. */
#ifndef GST_VMUS_TYPEFIND_H
#define GST_VMUS_TYPEFIND_H

#include <gst/gst.h>

G_BEGIN_DECLS

/* Registers the type finder "audio/x-vmus" (extension hint "vmus") with the
 * plug-in. TRUE on success. */
gboolean gst_vmus_type_find_register(GstPlugin* plugin);

G_END_DECLS

#endif /* GST_VMUS_TYPEFIND_H */
