/* SPDX-License-Identifier: MIT */
/* libvmus: plays VMUS chip-music songs.
 *
 * A VMUS song drives four emulated square-wave sound chips (PSGs) through
 * twelve voices. The library renders it to interleaved 16-bit (or float)
 * stereo at 44100 Hz, exactly the frames the vmus players give, or at any
 * rate from 8000 to 192000 Hz chosen at open, and answers what a
 * player needs: title lines, length, position, sample-exact seeks and the
 * voices' notes and volumes.
 *
 * One song is one handle (vmus_song). Handles share nothing: different
 * threads may each own one; calls on one handle must not overlap. Every
 * buffer is the caller's; strings the library returns stay valid until the
 * handle is closed (nothing needs freeing). vmus_render neither allocates
 * nor locks.
 *
 * Counts of audio are frames (one left and one right sample), never single
 * samples. Times in ms convert as ms = frames * 1000 / rate, truncated,
 * and frames = ms * rate / 1000, truncated, at the handle's rate (44100 Hz
 * unless vmus_options.rate_hz says otherwise).
 *
 *     vmus_song* song;
 *     vmus_result r = vmus_open_file("march.vmus", NULL, &song);
 *     if (r != VMUS_OK) { fprintf(stderr, "%s\n", vmus_error_string(r)); return 1; }
 *     int16_t pcm[2 * 1024];
 *     size_t n;
 *     while ((n = vmus_render(song, pcm, 1024)) > 0) fwrite(pcm, 4, n, out);
 *     vmus_close(song);
 *
 * Growing structs. vmus_options, vmus_voice_state and vmus_event begin with
 * a uint32_t size: the bytes of the struct as the program that made it was
 * compiled. A later 1.x version adds fields only at the end of a struct, so
 * a program built against this header keeps working with any later 1.x
 * library:
 * - vmus_options and vmus_voice_state are filled by their _init macros,
 *   which set size to the caller's sizeof; the library reads or writes only
 *   the fields that size covers and gives a field beyond it its default;
 * - a vmus_event is the library's; its size says which fields it has, so a
 *   caller built against a later header checks VMUS_HAS_FIELD before reading
 *   a field this header lacks.
 * A size smaller than the 1.0 struct's (VMUS_OPTIONS_SIZE_1_0,
 * VMUS_VOICE_STATE_SIZE_1_0) is refused with VMUS_ERR_BAD_ARGUMENT: a
 * zeroed struct that skipped its _init macro is caught, not misread.
 *
 * Null handles. Every call taking a handle accepts null: the getters return
 * 0, -1, null or VMUS_END_NOT_YET as each says; vmus_render gives 0 frames;
 * calls returning vmus_result return VMUS_ERR_BAD_ARGUMENT; vmus_close does
 * nothing.
 */
#ifndef VMUS_VMUS_H
#define VMUS_VMUS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(VMUS_SHARED_BUILD)
#define VMUS_API __declspec(dllexport)
#elif defined(_WIN32) && defined(VMUS_SHARED)
#define VMUS_API __declspec(dllimport)
#elif defined(__GNUC__)
#define VMUS_API __attribute__((visibility("default")))
#else
#define VMUS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this header; vmus_version() gives the library's. */
#define VMUS_VERSION_MAJOR 1
#define VMUS_VERSION_MINOR 0
#define VMUS_VERSION_PATCH 0
#define VMUS_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define VMUS_VERSION_NUMBER (VMUS_VERSION_MAJOR * 10000 + VMUS_VERSION_MINOR * 100 + VMUS_VERSION_PATCH)

#define VMUS_RATE_HZ 44100        /* output frames per second unless vmus_options.rate_hz says otherwise */
#define VMUS_RATE_MIN_HZ 8000     /* the range of vmus_options.rate_hz */
#define VMUS_RATE_MAX_HZ 192000
#define VMUS_CHANNELS 2           /* interleaved left, right */
#define VMUS_MAX_VOICES 12
#define VMUS_TITLE_LINES 4
#define VMUS_TITLE_COLUMNS 40     /* bytes per title line */
#define VMUS_MAX_FILE_BYTES 65535 /* a longer file is refused */

/* The library's version as "MAJOR.MINOR.PATCH". */
VMUS_API const char* vmus_version(void);

/* The library's version as VMUS_VERSION_NUMBER counts it (10000 for 1.0.0):
 * a program may require vmus_version_number() / 10000 == VMUS_VERSION_MAJOR
 * and vmus_version_number() >= VMUS_VERSION_NUMBER at run time. */
VMUS_API unsigned vmus_version_number(void);

/* Whether a struct of the given size (its size field) holds field:
 * VMUS_HAS_FIELD(event, vmus_event, frame). */
#define VMUS_HAS_FIELD(ptr, type, field) \
    ((ptr)->size >= offsetof(type, field) + sizeof(((type*)0)->field))

/* Result of every call that can fail: VMUS_OK or why not. */
typedef enum vmus_result {
    VMUS_OK = 0,
    VMUS_ERR_EMPTY = 1,              /* "file is empty" */
    VMUS_ERR_TOO_LARGE = 2,          /* "file is larger than 65535 bytes" */
    VMUS_ERR_NO_VOICES = 3,          /* "song has no voices" */
    VMUS_ERR_TOO_MANY_VOICES = 4,    /* "song has more than 12 voices" */
    VMUS_ERR_TABLE_CUT_SHORT = 5,    /* "voice table is cut short" */
    VMUS_ERR_NOT_FOUND = 6,          /* "file not found" */
    VMUS_ERR_PERMISSION = 7,         /* "permission denied" (Windows: access denied or a directory) */
    VMUS_ERR_IS_DIRECTORY = 8,       /* "is a directory" */
    VMUS_ERR_NOT_REGULAR = 9,        /* "not a regular file": a device, FIFO or socket */
    VMUS_ERR_CANNOT_OPEN = 10,       /* "file cannot be opened" for another reason */
    VMUS_ERR_NO_NAME = 11,           /* "no file name given" */
    VMUS_ERR_OUT_OF_MEMORY = 12,     /* "out of memory" */
    VMUS_ERR_BAD_ARGUMENT = 13,      /* "bad argument": a null pointer or a value out of range */
    VMUS_ERR_READ = 14               /* "read error": the file opened but could not be read to its end */
} vmus_result;

/* The reason as the players print it (the texts above); "unknown error" for
 * a code not listed. Static strings. */
VMUS_API const char* vmus_error_string(vmus_result code);

/* Which frames a handle renders, chosen at open. */
typedef enum vmus_behaviour {
    /* The canonical render, the bytes `vmusplay --loops 0 SONG OUT.raw`
     * writes: from the tick of the first note, each tick's exact length with
     * the fraction of a frame carried, to the tick in which the song ends; a
     * song that never ends stops at the run limit (2^18 ticks, one hour, 2^22
     * commands). */
    VMUS_BEHAVIOUR_RENDER = 0,
    /* The console player's frames: every tick from the first, its whole
     * frames (the fraction dropped); a song that never ends plays on (only
     * 2^18 ticks in a row without a frame end it, at the run limit). */
    VMUS_BEHAVIOUR_PLAY = 1,
    /* The media-player plug-in's PCM: its own tick arithmetic, the tick that
     * ends the song renders nothing; a song that never ends plays on, as
     * with PLAY. */
    VMUS_BEHAVIOUR_PLUGIN = 2
} vmus_behaviour;

typedef enum vmus_event_type {
    VMUS_EVENT_NOTE = 1,   /* a NOTE started a note (volume is 0 after it) */
    VMUS_EVENT_VOLUME = 2, /* the envelope moved a voice's volume */
    VMUS_EVENT_TEMPO = 3   /* a TEMPO command changed the tick length (voice is -1) */
} vmus_event_type;

/* What happened to a voice, and where in the output.
 *
 * note and pitch are in quarter-tone steps of the song's note table (two
 * steps a semitone, 24 an octave; 0 is A0 at about 27.4 Hz): note is the
 * NOTE opcode, 0..191, as the song wrote it; pitch the step the chip plays
 * after the voice's note mask and transposition, 0..255 (not a MIDI number:
 * the table and its tuning are the format's). */
typedef struct vmus_event {
    uint32_t size;         /* bytes of this struct as the library has it: see VMUS_HAS_FIELD */
    vmus_event_type type;
    int voice;             /* 0..11 */
    int note;              /* NOTE: the opcode as read, 0..191; else the voice's last */
    int pitch;             /* NOTE: after the voice's note mask and transposition, 0..255 */
    int duration_ticks;    /* NOTE: ticks until the voice's next command, 0..65535 */
    int volume;            /* the voice's volume after the event, 0..15 */
    unsigned tempo;        /* the tick's tempo (after all its voices ran), units of 1/1017450 s per tick */
    uint32_t tick;         /* ticks run before this one, from the song's start */
    int64_t frame;         /* output frame at which this tick's sound starts */
} vmus_event;

/* Called from inside vmus_render for the events of a tick once the whole tick
 * has run (all twelve voices and the envelopes), in the order they happened,
 * a TEMPO event last: so every event of a tick carries the same tempo, the
 * one that tick's frames are made at. That may be up to one tick's frames
 * before vmus_render returns them. Never called during a seek but
 * vmus_seek_frames_with_events. Must not call back into the handle. The event is valid during the call only. */
typedef void (*vmus_event_fn)(void* ctx, const vmus_event* event);

/* Called for every command a voice fetches (RENDER and PLAY only): the voice,
 * the command's offset and its three bytes. For trace output. */
typedef void (*vmus_trace_fn)(void* ctx, int voice, unsigned offset, unsigned opcode, unsigned b1, unsigned b2);

typedef struct vmus_options {
    uint32_t size;             /* set by vmus_options_init: sizeof(vmus_options) as the caller has it */
    vmus_behaviour behaviour;  /* VMUS_BEHAVIOUR_RENDER by default */
    vmus_event_fn on_event;    /* null: no events */
    void* event_ctx;
    vmus_trace_fn on_trace;    /* null: no trace */
    void* trace_ctx;
    /* Fields after 1.0's first ones (a caller's older struct leaves them at
     * their defaults; VMUS_HAS_FIELD tells whether a struct has them). */
    /* 1: keep each tick's twelve channel samples for vmus_render_channels
     * (costs a copy of them per frame); 0, the default: vmus_render_channels
     * gives no channel samples. */
    int channel_samples;
    /* loops > 0: a song the measuring run finds looping (see
     * vmus_loop_start_ticks) gives the frames of its ticks up to the end of
     * its loops-th loop, then fade_frames frames more of the ticks that
     * follow, frame i of them keeping (fade_frames - 1 - i) / fade_frames of
     * each sample (truncated toward zero), and ends there, past the run limit
     * where need be; where the loop's ticks bring no frames it ends at the
     * last loop's end without a fade (as it does with fade_frames 0). A song
     * that falls silent ends at its silence point. A song that ends, or in
     * which neither is found, renders as with loops 0. The length, position,
     * seek and vmus_ended answer for that output. A fade whose frames would
     * take more than 2^18 ticks ends there. */
    int loops;                 /* 0 (default): the output as in 1.0; 1..VMUS_LOOPS_MAX */
    int64_t fade_frames;       /* 0 (default) .. VMUS_FADE_FRAMES_MAX */
    /* Output frames per second, VMUS_RATE_MIN_HZ..VMUS_RATE_MAX_HZ
     * (VMUS_ERR_BAD_ARGUMENT otherwise); VMUS_RATE_HZ by default. The chips
     * render at this rate and a tick lasts tempo / (1017450.0 / rate_hz)
     * frames, the quotient rounded to double first: at 44100 the frames are
     * exactly those of 1.0. PLUGIN renders at 44100 only (another rate is
     * refused). */
    int32_t rate_hz;
} vmus_options;

#define VMUS_LOOPS_MAX 100
#define VMUS_FADE_FRAMES_MAX (600 * 44100) /* ten minutes */

/* Fills the first size bytes of *options (size at least
 * VMUS_OPTIONS_SIZE_1_0) with the defaults, RENDER and no callbacks, and sets
 * options->size to size. Null options, or a size below VMUS_OPTIONS_SIZE_1_0
 * or above UINT32_MAX: nothing. */
VMUS_API void vmus_options_init_sized(vmus_options* options, size_t size);

/* Fills *options with the defaults for the vmus_options of this header:
 * the macro passes the caller's sizeof. (The function of this name, called
 * without the macro, fills the 1.0 layout, VMUS_OPTIONS_SIZE_1_0 bytes.) */
VMUS_API void vmus_options_init(vmus_options* options);
#define vmus_options_init(options) vmus_options_init_sized((options), sizeof(vmus_options))

/* The struct sizes of 1.0, the smallest a library of version 1 accepts. */
#define VMUS_OPTIONS_SIZE_1_0 (offsetof(vmus_options, trace_ctx) + sizeof(void*))
#define VMUS_VOICE_STATE_SIZE_1_0 (offsetof(vmus_voice_state, active) + sizeof(int))

typedef struct vmus_song vmus_song;

/* Whether size bytes at data can be a song: VMUS_OK when vmus_open_memory
 * would take them, else the reason it would refuse them (VMUS_ERR_EMPTY,
 * _TOO_LARGE, _NO_VOICES, _TOO_MANY_VOICES, _TABLE_CUT_SHORT; null data with
 * a size above 0: VMUS_ERR_BAD_ARGUMENT). A song has no magic number: this
 * is the check of its voice table (at most 65535 bytes, a voice count of
 * 1..12 in byte 0 and that many 16-bit start offsets after it), so many
 * files of other kinds pass it too. Reads at most the table's 25 bytes. */
VMUS_API vmus_result vmus_probe(const void* data, size_t size);

/* Opens a song from size bytes at data (copied; the caller may free them).
 * options may be null for the defaults; else options->size must be at least
 * VMUS_OPTIONS_SIZE_1_0 (VMUS_ERR_BAD_ARGUMENT otherwise). On success *song
 * is the new handle; on failure *song is null and the result says why. */
VMUS_API vmus_result vmus_open_memory(const void* data, size_t size, const vmus_options* options, vmus_song** song);

/* Opens the song file at path (UTF-8 on Windows is not assumed: the name is
 * passed to the C library as it stands). As vmus_open_memory otherwise. */
VMUS_API vmus_result vmus_open_file(const char* path, const vmus_options* options, vmus_song** song);

/* Frees the handle and everything it returned. Null is allowed. */
VMUS_API void vmus_close(vmus_song* song);

/* Song facts. All take a handle from vmus_open_*; on a null handle they
 * return 0, -1 or null as the case may be. */

/* Voices the song's header declares, 1..12. */
VMUS_API int vmus_voice_count(const vmus_song* song);

/* Title line 0..3 as the player decodes the file's bytes: 40 bytes of 27..127
 * (0..26 of the file shown as '@'..'Z'), zero-terminated. Null for a line out
 * of range. RENDER and PLAY decode the title from the file as loaded; PLUGIN
 * decodes it after its measuring run, as the media-player plug-in does, from
 * the image as that run left it: a song whose CALL return slots lie in its
 * title shows there what the run wrote, so its lines may differ by
 * behaviour. */
VMUS_API const char* vmus_title_bytes(const vmus_song* song, int line);

/* The same line as UTF-8: each byte as its code page 437 glyph, as the
 * console shows it; all 40 columns, trailing spaces kept. */
VMUS_API const char* vmus_title_utf8(const vmus_song* song, int line);

/* Exact length of this handle's output in frames, or -1 when the song does
 * not end within the run limit (it then renders up to that limit with
 * RENDER, and for ever with PLAY and PLUGIN). */
VMUS_API int64_t vmus_length_frames(const vmus_song* song);

/* The handle's output rate in frames per second (VMUS_RATE_HZ unless the
 * options chose another). 0 for null. */
VMUS_API int32_t vmus_rate_hz(const vmus_song* song);

/* vmus_length_frames in ms (frames * 1000 / rate, truncated), or -1. */
VMUS_API int64_t vmus_length_ms(const vmus_song* song);

/* The length as the media-player plug-in measures it: whole seconds of song
 * time times 1000, or -1 when the song does not end within the run limit
 * (and for a null handle). */
VMUS_API int64_t vmus_plugin_length_ms(const vmus_song* song);

/* The song time that measure covered, counted as the plug-in counts it (whole
 * seconds times 1000): vmus_plugin_length_ms for a song that ends; for one
 * that does not, the time up to the run limit, where the measure stopped.
 * -1 for a null handle. */
VMUS_API int64_t vmus_measured_ms(const vmus_song* song);

/* Smallest and largest tempo in effect during the song (units of 1/1017450 s
 * per tick), measured over the same run as the length. Either pointer may be
 * null. */
VMUS_API void vmus_tempo_range(const vmus_song* song, unsigned* tempo_min, unsigned* tempo_max);

/* The loop the measuring run found (within the run limit): the first tick t
 * from which the song's state before tick t + L equals its state before
 * tick t (every voice's counter and record, the song image, the tempo and
 * the PSG register values), with its smallest L: from t on, every L ticks
 * fetch the same commands and write the same registers. Its first tick t
 * and its length L in ticks; -1 when none was found (the song ends, falls
 * silent, or does not repeat within the run limit) and for null. */
VMUS_API int64_t vmus_loop_start_ticks(const vmus_song* song);
VMUS_API int64_t vmus_loop_length_ticks(const vmus_song* song);

/* The same loop in this handle's frames: the frames of ticks 0 .. t - 1,
 * where the loop's frames start, and the frames of ticks t .. t + L - 1, the
 * first loop's (with RENDER's carried fraction a later loop may be a frame
 * longer or shorter). -1 when there is no loop, and for null. */
VMUS_API int64_t vmus_loop_start_frames(const vmus_song* song);
VMUS_API int64_t vmus_loop_length_frames(const vmus_song* song);

/* The silence point: the first tick s after whose envelope step every voice
 * rests for good (on a STOP, or stalled) without a sound it could raise and
 * all twelve amplitude registers hold 0, so that nothing sounds from tick s
 * on; -1 when the song does not fall silent within the run limit (and for
 * null). vmus_silence_frames: the frames of ticks 0 .. s - 1, where a
 * render with the loops option ends; -1 likewise. */
VMUS_API int64_t vmus_silence_ticks(const vmus_song* song);
VMUS_API int64_t vmus_silence_frames(const vmus_song* song);

typedef enum vmus_end {
    VMUS_END_NOT_YET = 0,   /* frames remain */
    VMUS_END_SONG = 1,      /* the song reached its end command */
    VMUS_END_RUN_LIMIT = 2  /* a song that does not end stopped at the run limit (PLAY and
                             * PLUGIN: only one whose ticks stopped giving frames) */
} vmus_end;

/* Whether the output has ended, and how: VMUS_END_SONG as soon as every frame
 * of a song that ends has been handed out (at once for a handle whose output
 * is empty), VMUS_END_RUN_LIMIT once a render met the limit. After a seek
 * backward it is VMUS_END_NOT_YET again. VMUS_END_NOT_YET for null. */
VMUS_API vmus_end vmus_ended(const vmus_song* song);

/* Renders up to frames frames into out (2 * frames int16_t, left then right,
 * in the machine's native byte order; the raw files vmusplay writes are
 * little-endian). Returns the frames written: frames, or fewer only at the
 * end of the output (0 once it has ended). The frames do not depend on how a
 * render is split into calls. Null song or out: 0. */
VMUS_API size_t vmus_render(vmus_song* song, int16_t* out, size_t frames);

/* vmus_render as 32-bit float samples: each the 16-bit sample / 32768.0f,
 * exactly (-1.0 to 32767/32768). The same frames, the same position: calls of
 * either kind may follow each other on a handle. Neither allocates nor
 * locks. Null song or out: 0. */
VMUS_API size_t vmus_render_float(vmus_song* song, float* out, size_t frames);

/* Frames rendered (or sought past) since the start of the output. 0 for null. */
VMUS_API int64_t vmus_position_frames(const vmus_song* song);

/* vmus_position_frames in ms, truncated. 0 for null. */
VMUS_API int64_t vmus_position_ms(const vmus_song* song);

/* Ticks of the song run so far: from the song's start up to the tick whose
 * frames are being handed out (for RENDER at its run limit, every tick the
 * limit allowed). Counts the ticks before the first note too. 0 on a fresh
 * handle and after a seek to frame 0 (or before it), as no tick has run for
 * frame 0 yet. 0 for null. */
VMUS_API uint32_t vmus_position_ticks(const vmus_song* song);

/* Moves to frame (forward or backward, counted as vmus_position_frames):
 * the frames rendered next are exactly those an unbroken render gives from
 * there. A frame before 0 seeks to 0; past the end, to the end, and returns
 * VMUS_OK (ask vmus_ended whether the output has ended). A seek to 0 (or
 * before) restores the handle as opened: no tick run, the voices as loaded;
 * elsewhere the tick holding the target has run. A seek before the current
 * tick's first frame runs the song again from its start; a seek costs about a dry run over the span,
 * milliseconds per minute of song. No events fire.
 *
 * The work is bounded: on a handle that plays on for ever (PLAY or PLUGIN, a
 * song that does not end within the run limit), a seek forward by more
 * frames than the song gives up to its run limit (the frames from the start
 * to the limit: 2^18 ticks, one hour or 2^22 commands, whichever comes
 * first) is refused with VMUS_ERR_BAD_ARGUMENT and the position is kept; so
 * is vmus_seek_frames(song, INT64_MAX). Farther targets are reached by
 * steps, or by rendering. VMUS_ERR_BAD_ARGUMENT for a null handle. */
VMUS_API vmus_result vmus_seek_frames(vmus_song* song, int64_t frame);

/* vmus_seek_frames to ms * rate / 1000 (truncated), with its bound. */
VMUS_API vmus_result vmus_seek_ms(vmus_song* song, int64_t ms);

/* One voice as the song has left it after the last tick run. note and pitch
 * are note table indexes as in vmus_event. */
typedef struct vmus_voice_state {
    uint32_t size;    /* set by vmus_voice_state_init: sizeof(vmus_voice_state) as the caller has it */
    int note;         /* the last NOTE opcode read, 0..191 (0 before any) */
    int pitch;        /* that note after the mask and transposition now in effect, 0..255 */
    int volume;       /* 0..15 */
    int chip;         /* PSG 0..3 */
    int channel;      /* 0 (A), 1 (B), 2 (C); 3 is silent */
    int noise;        /* 1 when PERC switched the voice's channel to noise */
    int active;       /* 0 once the voice has stopped or stalled */
} vmus_voice_state;

/* Zeroes the first size bytes of *state (size at least
 * VMUS_VOICE_STATE_SIZE_1_0) and sets state->size to size. Null, or a size
 * out of that range or above UINT32_MAX: nothing. */
VMUS_API void vmus_voice_state_init_sized(vmus_voice_state* state, size_t size);

/* Prepares *state for vmus_voice: the macro passes the caller's sizeof.
 * (The function, called without the macro, fills the 1.0 layout.) */
VMUS_API void vmus_voice_state_init(vmus_voice_state* state);
#define vmus_voice_state_init(state) vmus_voice_state_init_sized((state), sizeof(vmus_voice_state))

/* Fills the fields of *state that state->size covers for voice
 * 0..voice_count-1 (its size kept). VMUS_ERR_BAD_ARGUMENT for a voice out of
 * range, a null handle or state, or a size below VMUS_VOICE_STATE_SIZE_1_0
 * (a state not prepared by vmus_voice_state_init). */
VMUS_API vmus_result vmus_voice(const vmus_song* song, int voice, vmus_voice_state* state);

/* Muted voices.
 *
 * A mask on the handle, bit v for voice v (0..11, as the trace numbers
 * them); 0 plays every voice. For the frames of each tick, a PSG channel is
 * silenced when, after the tick's commands, a muted voice and no unmuted
 * voice names it (its chip and channel; channel 3 names none). A channel no
 * voice names keeps the voices of the last tick that named one, so a note
 * left behind by a voice that moved is as muted as that voice is now; at
 * first no channel is silenced. A silenced channel reads as zeros in the
 * mixdown's sums, so each block's centring sees the mix without it. The
 * voices still run: events fire, vmus_voice follows them.
 *
 * A change applies to every tick none of whose frames have been handed out:
 * the tick in progress keeps its sound. After any seek it applies to every
 * tick (the tick the seek lands in is made again with it), so the frames
 * after a seek are those an unbroken render with this mask gives. With mask
 * 0 every output is byte for byte what it is without this call. */

/* Sets the mask. Bits of voices beyond vmus_voice_count are dropped.
 * VMUS_ERR_BAD_ARGUMENT for a null handle. */
VMUS_API vmus_result vmus_set_muted_voices(vmus_song* song, uint32_t mask);

/* The mask in effect (bits of the song's voices only); 0 for null. */
VMUS_API uint32_t vmus_muted_voices(const vmus_song* song);

/* Twelve channel samples per frame (channel_samples set at open): frame i
 * of chip k's channel c (0 A, 1 B, 2 C) at channels[12 * i + 3 * k + c],
 * mono, 0..32767, as the chips render them before the mixdown, with a
 * silenced channel's samples 0. */
#define VMUS_CHANNEL_SAMPLES 12

/* As vmus_render, and, when channels is not null, each frame's twelve
 * channel samples into channels (VMUS_CHANNEL_SAMPLES * frames int16_t).
 * out may be null to take the channel samples alone. A handle opened
 * without channel_samples gives 0 frames when channels is not null. Null
 * song, or both out and channels null: 0. */
VMUS_API size_t vmus_render_channels(vmus_song* song, int16_t* out, int16_t* channels, size_t frames);

/* Reads a list of voices as the front ends take it: items separated by
 * commas, each a voice 0..11 or a range LOW-HIGH ("0,3,5-8"), blanks allowed
 * around the numbers; an empty list names none. VMUS_OK with bit v of *mask
 * set for each voice v named; VMUS_ERR_BAD_ARGUMENT for a bad list (a voice
 * above 11, a range that runs backwards, anything else), with *mask
 * unchanged and, when reason is not null, a static text saying why in
 * *reason. A null text or mask: VMUS_ERR_BAD_ARGUMENT. */
VMUS_API vmus_result vmus_parse_voice_list(const char* text, uint32_t* mask, const char** reason);

/* "NOTE", "REST", ..., "PERC", "DONE", or "???": the name of a command opcode
 * as the trace prints it. */
VMUS_API const char* vmus_command_name(unsigned opcode);

/* Playing tick by tick.
 *
 * A player that does something once per tick of the song (takes one key,
 * stamps what it draws with the frame at which the tick's sound starts)
 * needs to know where a tick ends; vmus_render does not say, and runs the
 * ticks of no frames (a tempo below one frame a tick) without returning.
 * So a tick is a span of the output: its first frame and its frames, which
 * vmus_tick_span tells, and vmus_render_tick renders at most up to the end of
 * that span, running the next tick only when the span is used up. One call
 * is then one tick (or the rest of one), a tick of no frames included, and
 * the caller needs no copy of the tick arithmetic. */

/* The most frames one tick gives at 44100 Hz: tempo 32767 lasts 1420.2 frames, 1420 with
 * PLAY and PLUGIN; RENDER's carried fraction makes it 1421 at most. A
 * vmus_render_tick of this many frames takes any tick whole. */
#define VMUS_TICK_FRAMES_MAX 1421
/* The same at any rate: at 192000 Hz tempo 32767 lasts 6183.3 frames. A
 * vmus_render_tick of this many frames takes any tick whole at any rate. */
#define VMUS_TICK_FRAMES_MAX_ANY_RATE 6185

/* The current tick's span: *first_frame its first output frame and *frames
 * the frames it gives (0 for a tick of no frames, and before the first tick;
 * RENDER: the frames it hands out, the fraction carried). The position lies
 * in first_frame .. first_frame + frames. Either pointer may be null.
 * VMUS_ERR_BAD_ARGUMENT for a null handle. */
VMUS_API vmus_result vmus_tick_span(const vmus_song* song, int64_t* first_frame, int64_t* frames);

/* Renders at most the rest of the current tick: when the position is at the
 * end of the tick's span, runs the next tick first (its events fire), then
 * writes up to frames of the span into out (2 * frames int16_t). Returns the
 * frames written: 0 for a tick of no frames, and once the output has ended
 * (vmus_ended tells them apart). frames 0 runs nothing. With PLAY and PLUGIN
 * the run limit of ticks of no frames never ends the output here: each call
 * returns after one tick, so a song of silent ticks plays on for as long as
 * the caller goes on calling, and one that vmus_render or a seek ended at
 * that limit goes on with its next tick. The frames are those vmus_render
 * gives, however the two are mixed. Null song or out: 0. */
VMUS_API size_t vmus_render_tick(vmus_song* song, int16_t* out, size_t frames);

/* vmus_seek_frames, with the events of the ticks the seek runs given to
 * on_event as a render would give them (frame: where each tick's sound
 * starts), so that a caller that follows the voices through their events (a
 * display's window that scrolls with the notes) stays in step. A seek
 * before the current tick's first frame runs the song again from its start:
 * its events start again from tick 0. No trace. Bounded and refused as
 * vmus_seek_frames is. */
VMUS_API vmus_result vmus_seek_frames_with_events(vmus_song* song, int64_t frame);

#ifdef __cplusplus
}
#endif

#endif /* VMUS_VMUS_H */
