// SPDX-License-Identifier: MIT
// The C API: handles, results and facts over the two engine builds' players.
#include "vmus/vmus.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "format/song_format.h"
#include "lib/player.h"

// The header's constants are the format's.
static_assert(VMUS_MAX_VOICES == SONG_MAX_VOICES, "voices");
static_assert(VMUS_TITLE_LINES == TITLE_LINES && VMUS_TITLE_COLUMNS == TITLE_COLUMNS, "title block");
static_assert(VMUS_MAX_FILE_BYTES == SONG_IMAGE_SIZE, "file size limit");
// Packs the three parts into decimal digits: version 1.2.3 would be 10203, so minor and patch each
// have to stay below 100.
static_assert(VMUS_VERSION_NUMBER == VMUS_VERSION_MAJOR * 10000 + VMUS_VERSION_MINOR * 100 + VMUS_VERSION_PATCH,
              "version number");
// Fields are only ever added at the end: the 1.0 layouts are a prefix of these.
static_assert(VMUS_OPTIONS_SIZE_1_0 <= sizeof(vmus_options), "options layout");
static_assert(VMUS_VOICE_STATE_SIZE_1_0 <= sizeof(vmus_voice_state), "voice state layout");

// The opaque handle of the C API. It owns its player, and open_song hands one out only with the
// player set, so the functions below test the handle for null and never the player.
struct vmus_song {
    vmus_lib::Player* player;
};

namespace vmus_lib {

namespace {

// One row of a table read both ways: result_of looks a text up to get its code, vmus_error_string
// looks a code up to get its text.
struct ResultText {
    vmus_result code;
    const char* text;
};

// Every refusal text of the engine with its code; the first text of a code is
// what vmus_error_string gives.
const ResultText RESULTS[] = {
    {VMUS_OK, "no error"},
    {VMUS_ERR_EMPTY, SONG_ERROR_EMPTY},
    {VMUS_ERR_TOO_LARGE, SONG_ERROR_TOO_LARGE},
    {VMUS_ERR_NO_VOICES, SONG_ERROR_NO_VOICES},
    {VMUS_ERR_TOO_MANY_VOICES, SONG_ERROR_TOO_MANY_VOICES},
    {VMUS_ERR_TABLE_CUT_SHORT, SONG_ERROR_TABLE_CUT_SHORT},
    {VMUS_ERR_NOT_FOUND, SONG_ERROR_NOT_FOUND},
#ifdef _WIN32
    {VMUS_ERR_PERMISSION, SONG_ERROR_PERMISSION_WIN},
#else
    {VMUS_ERR_PERMISSION, SONG_ERROR_PERMISSION},
#endif
    {VMUS_ERR_IS_DIRECTORY, SONG_ERROR_IS_DIRECTORY},
    {VMUS_ERR_NOT_REGULAR, SONG_ERROR_NOT_REGULAR},
    {VMUS_ERR_CANNOT_OPEN, SONG_ERROR_CANNOT_OPEN},
    {VMUS_ERR_NO_NAME, SONG_ERROR_NO_NAME},
    {VMUS_ERR_OUT_OF_MEMORY, "out of memory"},
    {VMUS_ERR_BAD_ARGUMENT, "bad argument"},
    {VMUS_ERR_READ, SONG_ERROR_READ},
};

}  // namespace

// Compares the characters, not the pointers. The row of VMUS_OK is skipped, so a refusal can never
// come back as success whatever its text says.
vmus_result result_of(const char* reason) {
    if (reason)
        for (const ResultText& r : RESULTS)
            if (r.code != VMUS_OK && std::strcmp(r.text, reason) == 0) return r.code;
    return VMUS_ERR_CANNOT_OPEN;
}

}  // namespace vmus_lib

namespace {

// The one way in for both open functions. All options are checked before a player exists, so those
// refusals have nothing to release, and *song stays null on every path but the last.
vmus_result open_song(const uint8_t* data, size_t size, const char* path, const vmus_options* options,
                      vmus_song** song) {
    if (!song) return VMUS_ERR_BAD_ARGUMENT;
    *song = nullptr;
    // The caller's struct may be older (shorter) or newer (longer) than the
    // library's: only the fields both know are read, the rest keep their
    // defaults.
    vmus_options o;
    vmus_options_init(&o);
    if (options) {
        // The size field is read before anything else because it says how much of the caller's
        // struct may be read at all.
        if (options->size < VMUS_OPTIONS_SIZE_1_0) return VMUS_ERR_BAD_ARGUMENT;
        const size_t n = options->size < sizeof o ? options->size : sizeof o;
        // Copies the shorter of the two layouts. This also brings over the caller's size, which is
        // why size is set again right after.
        std::memcpy(&o, options, n);
        o.size = sizeof o;
    }
    // The caller's value is read as the integer it is: a C caller may pass any
    // int, and loading one outside the enumeration as the enum is undefined.
    int behaviour = 0;
    static_assert(sizeof behaviour == sizeof o.behaviour, "vmus_behaviour is an int");
    std::memcpy(&behaviour, &o.behaviour, sizeof behaviour);
    if (behaviour != VMUS_BEHAVIOUR_RENDER && behaviour != VMUS_BEHAVIOUR_PLAY && behaviour != VMUS_BEHAVIOUR_PLUGIN)
        return VMUS_ERR_BAD_ARGUMENT;
    // The bounds are inclusive: 0 and the two maxima are accepted.
    if (o.loops < 0 || o.loops > VMUS_LOOPS_MAX || o.fade_frames < 0 || o.fade_frames > VMUS_FADE_FRAMES_MAX)
        return VMUS_ERR_BAD_ARGUMENT;
    // The plug-in's arithmetic is defined at 44100 Hz only.
    if (o.rate_hz < VMUS_RATE_MIN_HZ || o.rate_hz > VMUS_RATE_MAX_HZ ||
        (behaviour == VMUS_BEHAVIOUR_PLUGIN && o.rate_hz != VMUS_RATE_HZ))
        return VMUS_ERR_BAD_ARGUMENT;
    // Reading the enum itself is fine from here on, since the integer was just found to be one of
    // the three values. Render and play share the console engine.
    vmus_lib::Player* p =
        o.behaviour == VMUS_BEHAVIOUR_PLUGIN ? vmus_plugin_engine::player_new() : vmus_console_engine::player_new();
    if (!p) return VMUS_ERR_OUT_OF_MEMORY;
    // Non-null data selects the memory image, null data the path. The player is still owned here,
    // so each failure from now on has to delete it.
    const vmus_result r = p->open(data, size, path, o);
    if (r != VMUS_OK) {
        delete p;
        return r;
    }
    // The nothrow form turns a failed allocation into a result code; an exception must not leave
    // through the C interface.
    vmus_song* s = new (std::nothrow) vmus_song;
    if (!s) {
        delete p;
        return VMUS_ERR_OUT_OF_MEMORY;
    }
    s->player = p;
    *song = s;
    return VMUS_OK;
}

}  // namespace

extern "C" {

const char* vmus_version(void) { return VMUS_VERSION_STRING; }

unsigned vmus_version_number(void) { return VMUS_VERSION_NUMBER; }

// Searches from the top, so the first row of a code wins. An unknown code gets a text as well, so
// the result is never null.
const char* vmus_error_string(vmus_result code) {
    for (const vmus_lib::ResultText& r : vmus_lib::RESULTS)
        if (r.code == code) return r.text;
    return "unknown error";
}

// Writes size bytes, so the caller must own that many. A size below the 1.0 layout, or one that
// the 32-bit size field cannot hold, leaves the struct untouched.
void vmus_options_init_sized(vmus_options* options, size_t size) {
    if (!options || size < VMUS_OPTIONS_SIZE_1_0 || size > UINT32_MAX) return;
    // A caller's size beyond the library's struct is a later header's: its
    // extra fields are zeroed, which every field's default must be.
    std::memset(options, 0, size);
    options->size = static_cast<uint32_t>(size);
    options->behaviour = VMUS_BEHAVIOUR_RENDER;
    // A field the caller's struct does not reach is not written.
    if (size >= offsetof(vmus_options, rate_hz) + sizeof options->rate_hz) options->rate_hz = VMUS_RATE_HZ;
}

// The parentheses round the name keep a function-like macro of the same name from expanding here.
// Called as a function it cannot know the caller's struct, so it initialises the 1.0 fields only.
void(vmus_options_init)(vmus_options* options) { vmus_options_init_sized(options, VMUS_OPTIONS_SIZE_1_0); }

// Same contract as vmus_options_init_sized, but every field except size starts at zero.
void vmus_voice_state_init_sized(vmus_voice_state* state, size_t size) {
    if (!state || size < VMUS_VOICE_STATE_SIZE_1_0 || size > UINT32_MAX) return;
    std::memset(state, 0, size);
    state->size = static_cast<uint32_t>(size);
}

void(vmus_voice_state_init)(vmus_voice_state* state) {
    vmus_voice_state_init_sized(state, VMUS_VOICE_STATE_SIZE_1_0);
}

// Checks the size and the voice table without making a player, so it measures nothing, and VMUS_OK
// does not promise that opening succeeds: that can still run out of memory.
vmus_result vmus_probe(const void* data, size_t size) {
    if (!data && size > 0) return VMUS_ERR_BAD_ARGUMENT;
    if (size > SONG_IMAGE_SIZE) return VMUS_ERR_TOO_LARGE;
    const SongTable check = song_check_table(static_cast<const uint8_t*>(data), size);
    return check == SongTable::Ok ? VMUS_OK : vmus_lib::result_of(song_table_error(check));
}

vmus_result vmus_open_memory(const void* data, size_t size, const vmus_options* options, vmus_song** song) {
    static const uint8_t nothing = 0;
    if (!data && size > 0) {
        // open_song is not reached on this path, so the handle is cleared here to keep the rule
        // that a failed open leaves null.
        if (song) *song = nullptr;
        return VMUS_ERR_BAD_ARGUMENT;
    }
    // Null data would make the player open a path. An empty image is therefore passed as a real
    // address with size 0, which keeps it on the memory route.
    return open_song(data ? static_cast<const uint8_t*>(data) : &nothing, data ? size : 0, nullptr, options, song);
}

vmus_result vmus_open_file(const char* path, const vmus_options* options, vmus_song** song) {
    return open_song(nullptr, 0, path ? path : "", options, song);
}

// The handle has no destructor of its own, so the player is deleted explicitly, and first, while
// the handle still holds the pointer. Title pointers handed out earlier end here too.
void vmus_close(vmus_song* song) {
    if (!song) return;
    delete song->player;
    delete song;
}

int vmus_voice_count(const vmus_song* song) { return song ? song->player->facts.voice_count : 0; }

// The text lives in the player's facts: the caller must not free it, and it lasts until
// vmus_close.
const char* vmus_title_bytes(const vmus_song* song, int line) {
    if (!song || line < 0 || line >= VMUS_TITLE_LINES) return nullptr;
    return song->player->facts.title_bytes[line];
}

const char* vmus_title_utf8(const vmus_song* song, int line) {
    if (!song || line < 0 || line >= VMUS_TITLE_LINES) return nullptr;
    return song->player->facts.title_utf8[line];
}

int64_t vmus_length_frames(const vmus_song* song) { return song ? song->player->facts.length_frames : -1; }

// A null handle also gives -1 frames, so the test for a negative length keeps song from being
// dereferenced. The division drops the fraction: 66150 frames at 44100 Hz are 1500 ms.
int64_t vmus_length_ms(const vmus_song* song) {
    const int64_t frames = vmus_length_frames(song);
    return frames < 0 ? -1 : frames * 1000 / song->player->rate_hz;
}

int64_t vmus_plugin_length_ms(const vmus_song* song) { return song ? song->player->facts.plugin_length_ms : -1; }

int64_t vmus_measured_ms(const vmus_song* song) { return song ? song->player->facts.measured_ms : -1; }

int64_t vmus_loop_start_ticks(const vmus_song* song) { return song ? song->player->facts.loop_start_ticks : -1; }

int64_t vmus_loop_length_ticks(const vmus_song* song) { return song ? song->player->facts.loop_ticks : -1; }

int64_t vmus_loop_start_frames(const vmus_song* song) { return song ? song->player->facts.loop_start_frames : -1; }

int64_t vmus_loop_length_frames(const vmus_song* song) { return song ? song->player->facts.loop_frames : -1; }

int64_t vmus_silence_ticks(const vmus_song* song) { return song ? song->player->facts.silence_ticks : -1; }

int64_t vmus_silence_frames(const vmus_song* song) { return song ? song->player->facts.silence_frames : -1; }

void vmus_tempo_range(const vmus_song* song, unsigned* tempo_min, unsigned* tempo_max) {
    if (tempo_min) *tempo_min = song ? song->player->facts.tempo_min : 0;
    if (tempo_max) *tempo_max = song ? song->player->facts.tempo_max : 0;
}

vmus_end vmus_ended(const vmus_song* song) { return song ? song->player->ended() : VMUS_END_NOT_YET; }

size_t vmus_render(vmus_song* song, int16_t* out, size_t frames) {
    if (!song || !out) return 0;
    return song->player->render(out, nullptr, frames);
}

// Either buffer may be null, but not both. Asking for channels on a handle that does not keep them
// returns 0 before rendering, so the position does not move.
size_t vmus_render_channels(vmus_song* song, int16_t* out, int16_t* channels, size_t frames) {
    if (!song || (!out && !channels)) return 0;
    if (channels && !song->player->keeps_channels()) return 0;
    return song->player->render(out, channels, frames);
}

vmus_result vmus_set_muted_voices(vmus_song* song, uint32_t mask) {
    if (!song) return VMUS_ERR_BAD_ARGUMENT;
    // Keeps the twelve bits that can name a voice, so the narrowing to 16 bits loses nothing:
    // 0x1005 becomes 0x005, voices 0 and 2. The player then drops bits beyond the song's own
    // voices.
    song->player->set_muted(static_cast<uint16_t>(mask & 0xFFF));
    return VMUS_OK;
}

uint32_t vmus_muted_voices(const vmus_song* song) { return song ? song->player->muted() : 0; }

vmus_result vmus_parse_voice_list(const char* text, uint32_t* mask, const char** reason) {
    if (!text || !mask) {
        if (reason) *reason = "no list given";
        return VMUS_ERR_BAD_ARGUMENT;
    }
    // Parsed into a local first, so the caller's mask is unchanged when the list is refused.
    uint16_t bits = 0;
    if (song_parse_voice_list(text, &bits, reason) != 0) return VMUS_ERR_BAD_ARGUMENT;
    *mask = bits;
    return VMUS_OK;
}

// out needs room for 2 * frames floats. A request of 1200 frames runs as blocks of 512, 512 and
// 176.
size_t vmus_render_float(vmus_song* song, float* out, size_t frames) {
    if (!song || !out) return 0;
    // Through a block of 16-bit frames on the stack: the same frames as
    // vmus_render, scaled by 2^-15, which is exact.
    constexpr size_t BLOCK = 512;
    constexpr float SCALE = 1.0f / 32768.0f;
    int16_t pcm[2 * BLOCK];
    size_t done = 0;
    while (done < frames) {
        const size_t want = frames - done < BLOCK ? frames - done : BLOCK;
        const size_t n = song->player->render(pcm, nullptr, want);
        // Frames are interleaved pairs, so frame done starts at sample 2 * done. The results run
        // from -1.0 for -32768 to just below 1.0 for 32767.
        for (size_t i = 0; i < 2 * n; ++i) out[2 * done + i] = static_cast<float>(pcm[i]) * SCALE;
        done += n;
        // A short block means the end of the song. Without this exit the loop would spin for ever
        // on blocks of 0 frames.
        if (n < want) break;
    }
    return done;
}

int64_t vmus_position_frames(const vmus_song* song) { return song ? song->player->position() : 0; }

// Rounds down, as vmus_seek_ms does, so a round trip can read lower: at 44100 Hz, seeking to 1 ms
// lands on frame 44, which reads back as 0 ms.
int64_t vmus_position_ms(const vmus_song* song) {
    return song ? vmus_position_frames(song) * 1000 / song->player->rate_hz : 0;
}

int32_t vmus_rate_hz(const vmus_song* song) { return song ? song->player->rate_hz : 0; }

uint32_t vmus_position_ticks(const vmus_song* song) { return song ? song->player->ticks() : 0; }

vmus_result vmus_seek_frames(vmus_song* song, int64_t frame) {
    if (!song) return VMUS_ERR_BAD_ARGUMENT;
    return song->player->seek(frame) ? VMUS_OK : VMUS_ERR_BAD_ARGUMENT;
}

vmus_result vmus_seek_ms(vmus_song* song, int64_t ms) {
    // Clamped first so that the product cannot overflow: an hour of song is
    // far below either bound.
    if (!song) return VMUS_ERR_BAD_ARGUMENT;
    // open_song admits no rate above VMUS_RATE_MAX_HZ, so a value within this limit times the
    // handle's rate fits in 64 bits.
    constexpr int64_t MS_LIMIT = INT64_MAX / VMUS_RATE_MAX_HZ;
    if (ms > MS_LIMIT) ms = MS_LIMIT;
    if (ms < -MS_LIMIT) ms = -MS_LIMIT;
    // Multiplies before dividing to keep the fraction of a second. Times before the start or past
    // the end are left to the player's own clamping.
    return vmus_seek_frames(song, ms * song->player->rate_hz / 1000);
}

vmus_result vmus_voice(const vmus_song* song, int voice, vmus_voice_state* state) {
    if (!song || !state || state->size < VMUS_VOICE_STATE_SIZE_1_0) return VMUS_ERR_BAD_ARGUMENT;
    // The player fills a struct of the library's own layout, so it never writes past a shorter one
    // of the caller's. A bad voice index returns before the caller's struct is touched.
    vmus_voice_state full;
    vmus_voice_state_init(&full);
    if (song->player->voice(voice, &full) != 0) return VMUS_ERR_BAD_ARGUMENT;
    // Only the fields the caller's struct has; a later header's extra fields
    // keep what its init gave them.
    const uint32_t size = state->size;
    std::memcpy(state, &full, size < sizeof full ? size : sizeof full);
    // The copy began with the library's size; the caller's is put back so the struct can be passed
    // in again.
    state->size = size;
    return VMUS_OK;
}

const char* vmus_command_name(unsigned opcode) {
    // The cast would wrap a larger number, 256 to 0, and name the wrong command.
    return opcode > 255 ? "???" : song_command_name(static_cast<uint8_t>(opcode));
}

vmus_result vmus_tick_span(const vmus_song* song, int64_t* first_frame, int64_t* frames) {
    if (!song) return VMUS_ERR_BAD_ARGUMENT;
    // The player writes through both pointers, while the caller may leave out either one.
    int64_t first = 0, n = 0;
    song->player->tick_span(&first, &n);
    if (first_frame) *first_frame = first;
    if (frames) *frames = n;
    return VMUS_OK;
}

// Stops at the end of a tick, so a count below frames does not by itself mean that the song is
// over.
size_t vmus_render_tick(vmus_song* song, int16_t* out, size_t frames) {
    if (!song || !out) return 0;
    return song->player->render_tick(out, frames);
}

vmus_result vmus_seek_frames_with_events(vmus_song* song, int64_t frame) {
    if (!song) return VMUS_ERR_BAD_ARGUMENT;
    return song->player->seek_with_events(frame) ? VMUS_OK : VMUS_ERR_BAD_ARGUMENT;
}

}  // extern "C"
