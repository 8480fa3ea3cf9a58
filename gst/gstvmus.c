/* SPDX-License-Identifier: MIT */
/* The plug-in `vmus`: the element vmusdec and the audio/x-vmus type finder. */
#define PACKAGE "vmus" /* the plug-in's source package, as GST_PLUGIN_DEFINE records it */
#include <gst/gst.h>
#include <vmus/vmus.h>

#include "gstvmusdec.h"
#include "gstvmustypefind.h"

static gboolean plugin_init(GstPlugin* plugin) {
    /* PRIMARY, so that decodebin and playbin choose it for audio/x-vmus. */
    return gst_element_register(plugin, "vmusdec", GST_RANK_PRIMARY, GST_TYPE_VMUS_DEC) &&
           gst_vmus_type_find_register(plugin);
}

/* The descriptor leaves GStreamer's reserved fields to zero. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vmus, "VMUS chip-music songs: decoder and type finder",
                  plugin_init, VMUS_VERSION_STRING, "MIT/X11", "vmus", "the vmus source tree")
#pragma GCC diagnostic pop
