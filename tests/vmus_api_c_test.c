/* SPDX-License-Identifier: MIT */
/* libvmus from C, through the public header only: the probe, bounded seeks,
 * one tempo per tick in the events, the fresh state after a seek to 0, the
 * end of an empty output and the version. Exits 1 on the first failed group
 * and prints every failed check. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vmus/vmus.h"

static int failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

/* Voice 0 plays two notes of 3 ticks and ends the song; voice 1, run after
 * it in every tick, changes the tempo in the ticks of both notes (to 3000,
 * then 4000 units, both above the default 2048). */
static const uint8_t TEMPO_SONG[] = {
    2, 5, 0, 14, 0,
    60, 3, 0, 62, 3, 0, 255, 0, 0,                               /* voice 0 at 5 */
    204, 0x70, 0x17, 192, 3, 0, 204, 0x40, 0x1F, 192, 3, 0, 203, 0, 0, /* voice 1 at 14 */
};

/* One note, then the voice rests on STOP for ever: a song that never ends. */
static const uint8_t ENDLESS_SONG[] = {1, 3, 0, 60, 5, 0, 203, 0, 0};

/* The end command in the first tick, before any note. */
static const uint8_t DONE_ONLY_SONG[] = {1, 3, 0, 255, 0, 0};

static vmus_song* open_as(const uint8_t* bytes, size_t size, vmus_behaviour b, vmus_event_fn fn, void* ctx) {
    vmus_options o;
    vmus_options_init(&o);
    o.behaviour = b;
    o.on_event = fn;
    o.event_ctx = ctx;
    vmus_song* s = NULL;
    if (vmus_open_memory(bytes, size, &o, &s) != VMUS_OK) return NULL;
    return s;
}

static int64_t render_all(vmus_song* s, int64_t max_frames) {
    static int16_t pcm[2 * 4096];
    int64_t total = 0;
    while (total < max_frames) {
        const size_t want = max_frames - total < 4096 ? (size_t)(max_frames - total) : 4096;
        const size_t n = vmus_render(s, pcm, want);
        total += (int64_t)n;
        if (n < want) break;
    }
    return total;
}

/* --- the probe ----------------------------------------------------------- */

struct probe_case {
    const char* name;
    const void* bytes;
    size_t size;
    vmus_result expected;
};

static void probe_table(void) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    static const char text[] = "Hello, this is a text file.\n";
    static const uint8_t id3[] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x0F, 0x76};
    static const uint8_t mpeg[] = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0};
    static const uint8_t zero_voices[] = {0, 3, 0, 60, 1, 0};
    static const uint8_t one_voice_byte[] = {1};
    static const uint8_t three_voices_cut[] = {3, 7, 0, 10, 0, 13};
    static uint8_t thirteen[1 + 2 * 13 + 3];
    static uint8_t twelve_table[1 + 2 * 12];
    static uint8_t too_large[VMUS_MAX_FILE_BYTES + 1];
    memset(thirteen, 0, sizeof thirteen);
    thirteen[0] = 13;
    memset(twelve_table, 0, sizeof twelve_table);
    twelve_table[0] = 12; /* every voice at offset 0: odd, but the engine plays it */
    memcpy(too_large, TEMPO_SONG, sizeof TEMPO_SONG);

    const struct probe_case cases[] = {
        {"a song", TEMPO_SONG, sizeof TEMPO_SONG, VMUS_OK},
        {"a song that never ends", ENDLESS_SONG, sizeof ENDLESS_SONG, VMUS_OK},
        {"just a 12-voice table", twelve_table, sizeof twelve_table, VMUS_OK},
        {"a song's table, cut", TEMPO_SONG, 4, VMUS_ERR_TABLE_CUT_SHORT},
        {"one byte, a count of 1", one_voice_byte, 1, VMUS_ERR_TABLE_CUT_SHORT},
        {"three voices, five table bytes", three_voices_cut, sizeof three_voices_cut, VMUS_ERR_TABLE_CUT_SHORT},
        {"empty", "", 0, VMUS_ERR_EMPTY},
        {"null and empty", NULL, 0, VMUS_ERR_EMPTY},
        {"null with a size", NULL, 5, VMUS_ERR_BAD_ARGUMENT},
        {"no voices", zero_voices, sizeof zero_voices, VMUS_ERR_NO_VOICES},
        {"a 13-voice table", thirteen, sizeof thirteen, VMUS_ERR_TOO_MANY_VOICES},
        {"PNG header", png, sizeof png, VMUS_ERR_TOO_MANY_VOICES},
        {"text", text, sizeof text - 1, VMUS_ERR_TOO_MANY_VOICES},
        {"MP3 with an ID3 tag", id3, sizeof id3, VMUS_ERR_TOO_MANY_VOICES},
        {"MP3 frame header", mpeg, sizeof mpeg, VMUS_ERR_TOO_MANY_VOICES},
        {"one byte more than a song may have", too_large, sizeof too_large, VMUS_ERR_TOO_LARGE},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct probe_case* c = &cases[i];
        const vmus_result p = vmus_probe(c->bytes, c->size);
        /* The probe is the check the open makes: both say the same. */
        vmus_song* s = NULL;
        const vmus_result o = vmus_open_memory(c->bytes, c->size, NULL, &s);
        if (p != c->expected || o != c->expected || (s != NULL) != (c->expected == VMUS_OK)) {
            fprintf(stderr, "probe %s: probe %d, open %d, expected %d\n", c->name, (int)p, (int)o, (int)c->expected);
            ++failures;
        }
        vmus_close(s);
    }
}

/* --- bounded seeks ------------------------------------------------------- */

static void far_seeks_are_bounded(void) {
    const vmus_behaviour playing_on[] = {VMUS_BEHAVIOUR_PLAY, VMUS_BEHAVIOUR_PLUGIN};
    for (int i = 0; i < 2; ++i) {
        vmus_song* s = open_as(ENDLESS_SONG, sizeof ENDLESS_SONG, playing_on[i], NULL, NULL);
        CHECK(s != NULL);
        if (!s) continue;
        CHECK(vmus_length_frames(s) == -1);
        /* Refused without running the song: nothing moved. */
        CHECK(vmus_seek_frames(s, INT64_MAX) == VMUS_ERR_BAD_ARGUMENT);
        CHECK(vmus_seek_ms(s, INT64_MAX) == VMUS_ERR_BAD_ARGUMENT);
        CHECK(vmus_position_frames(s) == 0);
        CHECK(vmus_position_ticks(s) == 0);
        /* A minute is within the span the run limit bounds. */
        CHECK(vmus_seek_ms(s, 60000) == VMUS_OK);
        CHECK(vmus_position_frames(s) == 2646000);
        const uint32_t ticks = vmus_position_ticks(s);
        CHECK(ticks > 0);
        CHECK(vmus_seek_frames(s, INT64_MAX) == VMUS_ERR_BAD_ARGUMENT);
        CHECK(vmus_position_frames(s) == 2646000);
        CHECK(vmus_position_ticks(s) == ticks);
        /* The handle plays on from where it stood. */
        CHECK(render_all(s, 1000) == 1000);
        CHECK(vmus_ended(s) == VMUS_END_NOT_YET);
        CHECK(vmus_seek_frames(s, 0) == VMUS_OK);
        vmus_close(s);
    }
    /* RENDER ends at the run limit, which bounds the seek: it goes to the end. */
    vmus_song* r = open_as(ENDLESS_SONG, sizeof ENDLESS_SONG, VMUS_BEHAVIOUR_RENDER, NULL, NULL);
    CHECK(r != NULL);
    if (r) {
        CHECK(vmus_seek_frames(r, INT64_MAX) == VMUS_OK);
        CHECK(vmus_ended(r) == VMUS_END_RUN_LIMIT);
        CHECK(vmus_position_ticks(r) == 262144);
        CHECK(vmus_position_frames(r) > 20000000);
        vmus_close(r);
    }
}

/* --- one tempo per tick -------------------------------------------------- */

struct event_log {
    vmus_event events[256];
    int count;
};

static void log_event(void* ctx, const vmus_event* e) {
    struct event_log* log = (struct event_log*)ctx;
    if (log->count < 256) log->events[log->count++] = *e;
}

static void one_tempo_per_tick(void) {
    const vmus_behaviour all[] = {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY, VMUS_BEHAVIOUR_PLUGIN};
    for (int b = 0; b < 3; ++b) {
        static struct event_log log;
        log.count = 0;
        vmus_song* s = open_as(TEMPO_SONG, sizeof TEMPO_SONG, all[b], log_event, &log);
        CHECK(s != NULL);
        if (!s) continue;
        render_all(s, 1000000);
        unsigned lo = 0, hi = 0;
        vmus_tempo_range(s, &lo, &hi);
        CHECK(lo == 3000 && hi == 4000);
        int notes = 0, tempos = 0;
        for (int i = 0; i < log.count; ++i) {
            const vmus_event* e = &log.events[i];
            CHECK(e->size == sizeof(vmus_event));
            /* Every event of a tick has that tick's tempo, one the song ran at. */
            for (int j = 0; j < log.count; ++j)
                if (log.events[j].tick == e->tick) CHECK(log.events[j].tempo == e->tempo);
            CHECK(e->tempo >= lo && e->tempo <= hi);
            if (e->type == VMUS_EVENT_NOTE) {
                ++notes;
                CHECK(e->tempo == (e->note == 60 ? 3000u : 4000u));
                CHECK(e->tick == (e->note == 60 ? 0u : 3u));
            } else if (e->type == VMUS_EVENT_TEMPO) {
                ++tempos;
                /* The TEMPO event comes last in its tick. */
                CHECK(i + 1 == log.count || log.events[i + 1].tick != e->tick);
            }
        }
        CHECK(notes == 2);
        CHECK(tempos == 2);
        vmus_close(s);
    }
}

/* --- a seek to 0 is the fresh handle ------------------------------------- */

static void seek_to_zero_is_fresh(void) {
    const vmus_behaviour all[] = {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLAY, VMUS_BEHAVIOUR_PLUGIN};
    static int16_t fresh[2 * 600], again[2 * 600];
    for (int b = 0; b < 3; ++b) {
        vmus_song* s = open_as(TEMPO_SONG, sizeof TEMPO_SONG, all[b], NULL, NULL);
        CHECK(s != NULL);
        if (!s) continue;
        CHECK(vmus_position_ticks(s) == 0);
        CHECK(vmus_seek_frames(s, 0) == VMUS_OK);
        CHECK(vmus_position_ticks(s) == 0);
        const size_t n = vmus_render(s, fresh, 600);
        CHECK(n == 600);
        CHECK(vmus_position_ticks(s) > 0);
        for (int k = 0; k < 2; ++k) {
            CHECK((k == 0 ? vmus_seek_frames(s, 0) : vmus_seek_frames(s, -100)) == VMUS_OK);
            CHECK(vmus_position_ticks(s) == 0);
            CHECK(vmus_position_frames(s) == 0);
            vmus_voice_state v;
            vmus_voice_state_init(&v);
            CHECK(vmus_voice(s, 0, &v) == VMUS_OK);
            CHECK(v.note == 0); /* no NOTE read yet */
            CHECK(vmus_render(s, again, 600) == 600);
            CHECK(memcmp(fresh, again, sizeof fresh) == 0);
        }
        vmus_close(s);
    }
}

/* --- the end of an empty output ------------------------------------------ */

static void empty_output_has_ended_at_once(void) {
    /* RENDER: no frames before the first note; PLUGIN: the tick that ends
     * the song renders nothing. PLAY gives that tick's frames. */
    const vmus_behaviour empty[] = {VMUS_BEHAVIOUR_RENDER, VMUS_BEHAVIOUR_PLUGIN};
    int16_t pcm[2 * 16];
    for (int b = 0; b < 2; ++b) {
        vmus_song* s = open_as(DONE_ONLY_SONG, sizeof DONE_ONLY_SONG, empty[b], NULL, NULL);
        CHECK(s != NULL);
        if (!s) continue;
        CHECK(vmus_length_frames(s) == 0);
        CHECK(vmus_ended(s) == VMUS_END_SONG);
        CHECK(vmus_render(s, pcm, 16) == 0);
        CHECK(vmus_ended(s) == VMUS_END_SONG);
        vmus_close(s);
    }
    vmus_song* p = open_as(DONE_ONLY_SONG, sizeof DONE_ONLY_SONG, VMUS_BEHAVIOUR_PLAY, NULL, NULL);
    CHECK(p != NULL);
    if (p) {
        CHECK(vmus_length_frames(p) > 0);
        CHECK(vmus_ended(p) == VMUS_END_NOT_YET);
        /* Ended as the last frame goes out, before a render finds the end. */
        CHECK(render_all(p, vmus_length_frames(p)) == vmus_length_frames(p));
        CHECK(vmus_ended(p) == VMUS_END_SONG);
        CHECK(vmus_seek_frames(p, 1) == VMUS_OK);
        CHECK(vmus_ended(p) == VMUS_END_NOT_YET);
        vmus_close(p);
    }
}

/* --- versions and null handles ------------------------------------------- */

static void versions_and_null_handles(void) {
    CHECK(VMUS_VERSION_MAJOR == 1);
    CHECK(vmus_version_number() == VMUS_VERSION_NUMBER);
    CHECK(vmus_version_number() / 10000 == VMUS_VERSION_MAJOR);
    CHECK(strcmp(vmus_version(), VMUS_VERSION_STRING) == 0);
    vmus_voice_state v;
    vmus_voice_state_init(&v);
    CHECK(vmus_plugin_length_ms(NULL) == -1);
    CHECK(vmus_measured_ms(NULL) == -1);
    CHECK(vmus_length_ms(NULL) == -1);
    CHECK(vmus_ended(NULL) == VMUS_END_NOT_YET);
    CHECK(vmus_position_frames(NULL) == 0);
    CHECK(vmus_position_ticks(NULL) == 0);
    CHECK(vmus_title_bytes(NULL, 0) == NULL);
    CHECK(vmus_seek_ms(NULL, 0) == VMUS_ERR_BAD_ARGUMENT);
    CHECK(vmus_voice(NULL, 0, &v) == VMUS_ERR_BAD_ARGUMENT);
}

int main(void) {
    probe_table();
    far_seeks_are_bounded();
    one_tempo_per_tick();
    seek_to_zero_is_fresh();
    empty_output_has_ended_at_once();
    versions_and_null_handles();
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
