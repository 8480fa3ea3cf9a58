// SPDX-License-Identifier: MIT
// Threads and sleeps, for the front ends that need a thread of their own:
// the plug-in's decode thread and the console player's audio feeder. Win32 in
// platform_thread_win.cpp, POSIX threads in platform_thread_posix.cpp.
#pragma once

#include <cstdint>

using PlatformThreadMain = int (*)(void* arg);

// One thread. The record stays in place from platform_thread_start until
// platform_thread_join has returned: the new thread reads main and arg from it.
struct PlatformThread {
    uintptr_t handle;  // platform handle while started
    int started;       // 1 from a successful start to the join
    PlatformThreadMain main;
    void* arg;
};

// Starts main(arg) on a new thread with the default stack size, running at
// once. 0 when started; 1 when the thread cannot be created (t.started stays 0).
int platform_thread_start(PlatformThread& t, PlatformThreadMain main, void* arg);

// Waits without a time-out for the thread to end and releases its handle;
// t.started becomes 0. Does nothing when no thread was started.
void platform_thread_join(PlatformThread& t);

// Sleeps at least ms milliseconds (1 or more).
void platform_sleep_ms(int ms);

// Gives up the rest of the thread's time slice (a sleep of zero length).
void platform_yield();
