// SPDX-License-Identifier: MIT
// POSIX threads and sleeps.
#include "platform/platform_thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a pthread_t fits PlatformThread::handle");

// Adapts the portable int function to the signature pthreads wants; the value main returns is
// dropped.
static void* thread_entry(void* rec) {
    PlatformThread* t = static_cast<PlatformThread*>(rec);
    t->main(t->arg);
    return nullptr;
}

int platform_thread_start(PlatformThread& t, PlatformThreadMain main, void* arg) {
    t.started = 0;
    // Both fields must be set before pthread_create, as the new thread may read them at once.
    t.main = main;
    t.arg = arg;
    pthread_t id;
    if (pthread_create(&id, nullptr, thread_entry, &t) != 0) return 1;
    t.handle = static_cast<uintptr_t>(id);
    t.started = 1;
    return 0;
}

void platform_thread_join(PlatformThread& t) {
    // Joining the same thread twice is undefined, so a cleared flag makes a second call do
    // nothing.
    if (!t.started) return;
    pthread_join(static_cast<pthread_t>(t.handle), nullptr);
    t.handle = 0;
    t.started = 0;
}

void platform_sleep_ms(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupting signal leaves the remaining time in ts, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void platform_yield() { sched_yield(); }
