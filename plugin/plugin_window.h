// SPDX-License-Identifier: MIT
// The plug-in's platform concerns beyond the thread and sleeps of
// platform/platform_thread.h: posting a window message and an OK-only
// message box. Win32 in the DLL (plugin_window_win.cpp); in the native build
// (plugin_window_posix.cpp) a window is a PluginWindow of the program that
// embeds the plug-in.
#pragma once

#include <cstdint>

#include "platform/platform_thread.h"
#include "plugin/host.h"

// Posts message with both parameters 0 to window, without waiting for it.
void plugin_post_message(HostWindow window, uint32_t message);

// Shows an OK-only message box with no icon, owned by owner; returns when it is closed.
void plugin_message_box(HostWindow owner, const char* text, const char* caption);

// POSIX stand-in for a window: the embedding program receives what would be
// posted to it and the message boxes it would own. A null window receives nothing.
struct PluginWindow {
    void (*post)(PluginWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
    void (*message_box)(PluginWindow* owner, const char* text, const char* caption);
};
