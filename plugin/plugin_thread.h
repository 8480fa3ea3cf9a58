// The plug-in's platform concerns: one thread, sleeping, yielding, posting a
// window message and an OK-only message box. Win32 in the DLL
// (plugin_thread_win.cpp); POSIX threads in the native build
// (plugin_thread_posix.cpp), where a window is a PluginWindow of the program
// that embeds the plug-in.
#pragma once

#include <cstdint>

#include "plugin/host.h"

using PluginThreadMain = int (*)(void* arg);

// One thread. The record stays in place from plugin_thread_start until
// plugin_thread_join has returned: the new thread reads main and arg from it.
struct PluginThread {
    uintptr_t handle;  // platform handle while started
    int started;       // 1 from a successful start to the join
    PluginThreadMain main;
    void* arg;
};

// Starts main(arg) on a new thread with the default stack size, running at
// once. 0 when started; 1 when the thread cannot be created (t.started stays 0).
int plugin_thread_start(PluginThread& t, PluginThreadMain main, void* arg);

// Waits without a time-out for the thread to end and releases its handle;
// t.started becomes 0. Does nothing when no thread was started.
void plugin_thread_join(PluginThread& t);

// Sleeps at least ms milliseconds (1 or more).
void plugin_sleep_ms(int ms);

// Gives up the rest of the thread's time slice (a sleep of zero length).
void plugin_yield();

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
