/* SPDX-License-Identifier: MIT */
/* A caller built against this header, run with a library whose structs are
 * the same or have grown (VMUS_ABI_GROWN_LIBRARY 1: the library was compiled
 * from a copy of the header with one more field at the end of vmus_options,
 * vmus_event and vmus_voice_state, as a later 1.x adds them). The library
 * must read and write only what the caller's size covers. The frozen 1.0
 * layouts below catch a field moved, retyped or put in front of another. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vmus/vmus.h"

#ifndef VMUS_ABI_GROWN_LIBRARY
#error "build with VMUS_ABI_GROWN_LIBRARY 0 or 1"
#endif

/* The 1.0 layouts, as released: later versions only append. */
struct options_1_0 {
    uint32_t size;
    vmus_behaviour behaviour;
    vmus_event_fn on_event;
    void* event_ctx;
    vmus_trace_fn on_trace;
    void* trace_ctx;
};
struct event_1_0 {
    uint32_t size;
    vmus_event_type type;
    int voice, note, pitch, duration_ticks, volume;
    unsigned tempo;
    uint32_t tick;
    int64_t frame;
};
struct voice_state_1_0 {
    uint32_t size;
    int note, pitch, volume, chip, channel, noise, active;
};
#define SAME_FIELD(a, b, f) (offsetof(a, f) == offsetof(b, f) && sizeof(((a*)0)->f) == sizeof(((b*)0)->f))
_Static_assert(SAME_FIELD(vmus_options, struct options_1_0, size) && SAME_FIELD(vmus_options, struct options_1_0, behaviour) &&
                   SAME_FIELD(vmus_options, struct options_1_0, on_event) &&
                   SAME_FIELD(vmus_options, struct options_1_0, event_ctx) &&
                   SAME_FIELD(vmus_options, struct options_1_0, on_trace) &&
                   SAME_FIELD(vmus_options, struct options_1_0, trace_ctx),
               "vmus_options keeps its 1.0 fields");
_Static_assert(SAME_FIELD(vmus_event, struct event_1_0, size) && SAME_FIELD(vmus_event, struct event_1_0, type) &&
                   SAME_FIELD(vmus_event, struct event_1_0, voice) && SAME_FIELD(vmus_event, struct event_1_0, note) &&
                   SAME_FIELD(vmus_event, struct event_1_0, pitch) &&
                   SAME_FIELD(vmus_event, struct event_1_0, duration_ticks) &&
                   SAME_FIELD(vmus_event, struct event_1_0, volume) && SAME_FIELD(vmus_event, struct event_1_0, tempo) &&
                   SAME_FIELD(vmus_event, struct event_1_0, tick) && SAME_FIELD(vmus_event, struct event_1_0, frame),
               "vmus_event keeps its 1.0 fields");
_Static_assert(SAME_FIELD(vmus_voice_state, struct voice_state_1_0, size) &&
                   SAME_FIELD(vmus_voice_state, struct voice_state_1_0, note) &&
                   SAME_FIELD(vmus_voice_state, struct voice_state_1_0, pitch) &&
                   SAME_FIELD(vmus_voice_state, struct voice_state_1_0, volume) &&
                   SAME_FIELD(vmus_voice_state, struct voice_state_1_0, chip) &&
                   SAME_FIELD(vmus_voice_state, struct voice_state_1_0, channel) &&
                   SAME_FIELD(vmus_voice_state, struct voice_state_1_0, noise) &&
                   SAME_FIELD(vmus_voice_state, struct voice_state_1_0, active),
               "vmus_voice_state keeps its 1.0 fields");
_Static_assert(VMUS_OPTIONS_SIZE_1_0 == sizeof(struct options_1_0), "1.0 options size");
_Static_assert(VMUS_VOICE_STATE_SIZE_1_0 == sizeof(struct voice_state_1_0), "1.0 voice state size");

static int failures = 0;
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#define GUARD 0xA5
static int guard_intact(const unsigned char* g, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (g[i] != GUARD) return 0;
    return 1;
}

/* Ten ticks of rest, a note of ten ticks, the end: PLAY gives the rest's
 * frames, RENDER starts at the note. */
static const uint8_t SONG[] = {1, 3, 0, 192, 10, 0, 60, 10, 0, 255, 0, 0};

static int events_seen = 0;
static int notes_seen = 0;
static void on_event(void* ctx, const vmus_event* e) {
    ++*(int*)ctx;
    ++events_seen;
    /* The library's event: as large as the library has it, at least ours. */
    if (VMUS_ABI_GROWN_LIBRARY)
        CHECK(e->size > sizeof(vmus_event));
    else
        CHECK(e->size == sizeof(vmus_event));
    CHECK(VMUS_HAS_FIELD(e, vmus_event, frame));
    if (e->type == VMUS_EVENT_NOTE) {
        ++notes_seen;
        CHECK(e->voice == 0 && e->note == 60 && e->duration_ticks == 10 && e->tick == 10 && e->tempo == 2048);
    }
}

static int64_t frames_of(vmus_song* s) {
    int16_t pcm[2 * 1024];
    int64_t total = 0;
    size_t n;
    while ((n = vmus_render(s, pcm, 1024)) > 0) total += (int64_t)n;
    return total;
}

int main(void) {
    vmus_song* render = NULL;
    CHECK(vmus_open_memory(SONG, sizeof SONG, NULL, &render) == VMUS_OK);
    const int64_t render_frames = vmus_length_frames(render);
    vmus_close(render);

    /* Our options, with guard bytes after them: init and open stay inside. */
    struct {
        vmus_options o;
        unsigned char guard[32];
    } g;
    memset(&g, GUARD, sizeof g);
    vmus_options_init(&g.o);
    CHECK(g.o.size == sizeof(vmus_options));
    CHECK(g.o.behaviour == VMUS_BEHAVIOUR_RENDER && g.o.on_event == NULL && g.o.on_trace == NULL);
    CHECK(guard_intact(g.guard, sizeof g.guard));
    int count = 0;
    g.o.behaviour = VMUS_BEHAVIOUR_PLAY;
    g.o.on_event = on_event;
    g.o.event_ctx = &count;
    vmus_song* s = NULL;
    CHECK(vmus_open_memory(SONG, sizeof SONG, &g.o, &s) == VMUS_OK);
    CHECK(s != NULL);
    if (!s) return 1;
    /* PLAY, as asked: the rest's ten ticks are frames too. */
    const int64_t play_frames = vmus_length_frames(s);
    CHECK(play_frames > render_frames && render_frames > 0);

    /* Our voice state, with guard bytes after it. */
    struct {
        vmus_voice_state v;
        unsigned char guard[32];
    } gv;
    memset(&gv, GUARD, sizeof gv);
    vmus_voice_state_init(&gv.v);
    CHECK(gv.v.size == sizeof(vmus_voice_state) && gv.v.note == 0 && gv.v.active == 0);
    CHECK(guard_intact(gv.guard, sizeof gv.guard));
    CHECK(vmus_seek_frames(s, play_frames / 10 * 8) == VMUS_OK);
    CHECK(vmus_voice(s, 0, &gv.v) == VMUS_OK);
    CHECK(gv.v.size == sizeof(vmus_voice_state));
    CHECK(gv.v.note == 60 && gv.v.pitch == 60 && gv.v.chip == 0 && gv.v.channel == 0 && gv.v.active == 1);
    CHECK(guard_intact(gv.guard, sizeof gv.guard));
    CHECK(vmus_seek_frames(s, 0) == VMUS_OK);
    CHECK(frames_of(s) == play_frames);
    CHECK(count > 0 && notes_seen == 1);
    vmus_close(s);

    /* A struct smaller than 1.0's is refused, not misread. */
    vmus_options small;
    vmus_options_init(&small);
    small.size = (uint32_t)VMUS_OPTIONS_SIZE_1_0 - 1;
    s = (vmus_song*)&small; /* overwritten with null on failure */
    CHECK(vmus_open_memory(SONG, sizeof SONG, &small, &s) == VMUS_ERR_BAD_ARGUMENT && s == NULL);
    small.size = 0;
    CHECK(vmus_open_memory(SONG, sizeof SONG, &small, &s) == VMUS_ERR_BAD_ARGUMENT);

    /* A caller newer than the library: its extra field is zeroed by init
     * and ignored by a library that does not know it. */
    struct {
        vmus_options o;
        uint64_t later;
    } newer;
    memset(&newer, GUARD, sizeof newer);
    vmus_options_init_sized(&newer.o, sizeof newer);
    CHECK(newer.o.size == sizeof newer && newer.later == 0);
    newer.o.behaviour = VMUS_BEHAVIOUR_PLAY;
    CHECK(vmus_open_memory(SONG, sizeof SONG, &newer.o, &s) == VMUS_OK);
    CHECK(vmus_length_frames(s) == play_frames);
    struct {
        vmus_voice_state v;
        uint64_t later;
    } newer_state;
    vmus_voice_state_init_sized(&newer_state.v, sizeof newer_state);
    newer_state.later = 0x1234;
    vmus_voice_state old_state;
    vmus_voice_state_init(&old_state);
    old_state.size = 0;
    CHECK(vmus_voice(s, 0, &old_state) == VMUS_ERR_BAD_ARGUMENT);
    CHECK(vmus_voice(s, 0, &newer_state.v) == VMUS_OK);
    CHECK(newer_state.v.size == sizeof newer_state);
    /* The grown library has a field where `later` lies and fills it (with
     * its default, 0); the library of this header leaves it alone. */
    CHECK(newer_state.later == (VMUS_ABI_GROWN_LIBRARY ? 0u : 0x1234u));
    vmus_close(s);

    CHECK(events_seen > 0);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
