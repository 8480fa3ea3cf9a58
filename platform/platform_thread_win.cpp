// SPDX-License-Identifier: MIT
// Win32 threads and sleeps.
#include "platform/platform_thread.h"

#include <windows.h>

// Start stores its state in the caller's record and passes the record's address to the new thread,
// so it must stay in place until join has returned.
static DWORD WINAPI thread_entry(LPVOID rec) {
    PlatformThread* t = static_cast<PlatformThread*>(rec);
    return static_cast<DWORD>(t->main(t->arg));
}

int platform_thread_start(PlatformThread& t, PlatformThreadMain main, void* arg) {
    t.started = 0;
    // Set before CreateThread because the new thread may read both fields before that call
    // returns.
    t.main = main;
    t.arg = arg;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, thread_entry, &t, 0, &id);
    if (!h) return 1;
    t.handle = reinterpret_cast<uintptr_t>(h);
    t.started = 1;
    return 0;
}

void platform_thread_join(PlatformThread& t) {
    // Also covers a failed start and a repeated join.
    if (!t.started) return;
    HANDLE h = reinterpret_cast<HANDLE>(t.handle);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    t.handle = 0;
    t.started = 0;
}

void platform_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void platform_yield() { Sleep(0); }
