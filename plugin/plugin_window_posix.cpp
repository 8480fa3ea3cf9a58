// SPDX-License-Identifier: MIT
// The native build of the plug-in: windows are PluginWindow records of the
// embedding program.
#include "plugin/plugin_window.h"

void plugin_post_message(HostWindow window, uint32_t message) {
    PluginWindow* w = static_cast<PluginWindow*>(window);
    if (w && w->post) w->post(w, message, 0, 0);
}

void plugin_message_box(HostWindow owner, const char* text, const char* caption) {
    PluginWindow* w = static_cast<PluginWindow*>(owner);
    if (w && w->message_box) w->message_box(w, text, caption);
}
