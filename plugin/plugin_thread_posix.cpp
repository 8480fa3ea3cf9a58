// POSIX threads for the native build of the plug-in. Windows are
// PluginWindow records of the embedding program.
#include "plugin/plugin_thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>

// Runs one thread per PluginThread record and reaches windows through callbacks. Start fills main
// and arg before creating the thread, because thread_entry reads them from the record. It sets
// started last, and join acts on that flag and clears it, so a second join returns at once.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t fits PluginThread::handle");

static void* thread_entry(void* rec) {
    PluginThread* t = static_cast<PluginThread*>(rec);
    t->main(t->arg);
    return nullptr;
}

int plugin_thread_start(PluginThread& t, PluginThreadMain main, void* arg) {
    t.started = 0;
    t.main = main;
    t.arg = arg;
    pthread_t id;
    if (pthread_create(&id, nullptr, thread_entry, &t) != 0) return 1;
    // The new thread may already be running, so main cannot count on handle or started being set.
    t.handle = static_cast<uintptr_t>(id);
    t.started = 1;
    return 0;
}

void plugin_thread_join(PluginThread& t) {
    if (!t.started) return;
    pthread_join(static_cast<pthread_t>(t.handle), nullptr);
    t.handle = 0;
    t.started = 0;
}

void plugin_sleep_ms(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal can cut the sleep short; nanosleep then leaves the remaining time in ts, so each
    // retry sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void plugin_yield() { sched_yield(); }

void plugin_post_message(HostWindow window, uint32_t message) {
    PluginWindow* w = static_cast<PluginWindow*>(window);
    if (w && w->post) w->post(w, message, 0, 0);
}

void plugin_message_box(HostWindow owner, const char* text, const char* caption) {
    PluginWindow* w = static_cast<PluginWindow*>(owner);
    if (w && w->message_box) w->message_box(w, text, caption);
}
