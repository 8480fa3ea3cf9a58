// Win32 threads, sleeps, window messages and message boxes for the DLL.
#include "plugin/plugin_thread.h"

#include <windows.h>

// Maps the plug-in's thread, sleep and window calls onto Win32. Start stores main and arg before
// CreateThread, because thread_entry reads them from the record, and sets started only once a
// handle exists. Join tests that flag, so without a started thread it touches no handle.
static DWORD WINAPI thread_entry(LPVOID rec) {
    PluginThread* t = static_cast<PluginThread*>(rec);
    return static_cast<DWORD>(t->main(t->arg));
}

int plugin_thread_start(PluginThread& t, PluginThreadMain main, void* arg) {
    t.started = 0;
    t.main = main;
    t.arg = arg;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, thread_entry, &t, 0, &id);
    if (!h) return 1;
    t.handle = reinterpret_cast<uintptr_t>(h);
    t.started = 1;
    return 0;
}

void plugin_thread_join(PluginThread& t) {
    if (!t.started) return;
    HANDLE h = reinterpret_cast<HANDLE>(t.handle);
    WaitForSingleObject(h, INFINITE);
    // The wait needs the handle open, and the thread's end alone does not release it.
    CloseHandle(h);
    t.handle = 0;
    t.started = 0;
}

void plugin_sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void plugin_yield() { Sleep(0); }

void plugin_post_message(HostWindow window, uint32_t message) {
    PostMessageA(static_cast<HWND>(window), message, 0, 0);
}

void plugin_message_box(HostWindow owner, const char* text, const char* caption) {
    MessageBoxA(static_cast<HWND>(owner), text, caption, MB_OK);
}
