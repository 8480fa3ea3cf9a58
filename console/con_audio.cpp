// SPDX-License-Identifier: MIT
// What every audio sink shares: the queue length asked for and the notice
// for an output that ran dry.
#include "console/con_audio.h"

#include <atomic>
#include <cstdio>

// Written by a signal handler: lock-free atomics only.
static std::atomic<uint32_t> g_continues{0};
static std::atomic<uint32_t> g_user_continues{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "a counter a signal handler may touch");

// A continue the user asked for is added to both counters, so the stops from outside are the total
// less the user's count.
void con_audio_note_continue(int by_user) {
    if (by_user) g_user_continues.fetch_add(1);
    g_continues.fetch_add(1);
}

uint32_t con_audio_continues(int by_user) { return by_user ? g_user_continues.load() : g_continues.load(); }

int con_audio_buffer_ms(const ConAudio& a) {
    // A negative length gets the default as 0 does; 1 to 19 is raised to 20 below.
    if (a.buffer_ms <= 0) return CON_AUDIO_BUFFER_MS;
    if (a.buffer_ms < CON_AUDIO_BUFFER_MS_MIN) return CON_AUDIO_BUFFER_MS_MIN;
    return a.buffer_ms > CON_AUDIO_BUFFER_MS_MAX ? CON_AUDIO_BUFFER_MS_MAX : a.buffer_ms;
}

int con_audio_underrun_text(const ConAudio& a, char* out, int cap) {
    // With no room, out is not touched, not even for the terminator.
    if (cap <= 0) return 0;
    out[0] = 0;
    if (a.underruns <= 0 && a.stopped_underruns <= 0) return 0;
    if (a.underruns <= 0) {
        const int n = std::snprintf(out, static_cast<size_t>(cap),
                                    "vmusplay: the audio output ran dry %d time%s while the player was stopped\n",
                                    a.stopped_underruns, a.stopped_underruns == 1 ? "" : "s");
        // snprintf returns the length the whole text needs, so a cut text counts as the cap - 1
        // characters that fit.
        return n < cap ? n : cap - 1;
    }
    // Twice the queue that ran dry, rounded up to 100 ms, within the range.
    int suggest = (2 * con_audio_buffer_ms(a) + 99) / 100 * 100;
    // A queue of 400 ms gives 899 / 100 * 100 = 800; one of 6000 gives 12000, held to 10000 here.
    if (suggest > CON_AUDIO_BUFFER_MS_MAX) suggest = CON_AUDIO_BUFFER_MS_MAX;
    int n;
    // At the top of the range there is no longer queue to suggest.
    if (con_audio_buffer_ms(a) >= CON_AUDIO_BUFFER_MS_MAX)
        n = std::snprintf(out, static_cast<size_t>(cap),
                          "vmusplay: the audio output ran dry %d time%s (the machine was busy)\n", a.underruns,
                          a.underruns == 1 ? "" : "s");
    else
        n = std::snprintf(out, static_cast<size_t>(cap),
                          "vmusplay: the audio output ran dry %d time%s (the machine was busy); try --buffer %d\n",
                          a.underruns, a.underruns == 1 ? "" : "s", suggest);
    // A full buffer ends here, which keeps cap - n above 0 for the second line.
    if (n >= cap) return cap - 1;
    if (a.stopped_underruns > 0) {
        const int m = std::snprintf(out + n, static_cast<size_t>(cap - n),
                                    "vmusplay: the audio output ran dry %d time%s while the player was stopped\n",
                                    a.stopped_underruns, a.stopped_underruns == 1 ? "" : "s");
        // With cap 100, n 90 and m 81, only 9 characters fit and n becomes 99.
        n += m < cap - n ? m : cap - n - 1;
    }
    return n;
}

void con_audio_report(const ConAudio& a) {
    // Both lines with ten-digit counts stay under 200 characters.
    char text[320];
    if (con_audio_underrun_text(a, text, sizeof text) > 0) {
        // Pending standard output goes out first, so the notice follows it on a shared terminal.
        std::fflush(stdout);
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}
