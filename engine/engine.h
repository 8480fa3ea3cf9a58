// SPDX-License-Identifier: MIT
// The song engine: one VMUS song in its image, twelve voices that step once
// per tick, a software envelope per voice, and the four PSGs they program,
// mixed down to interleaved 16-bit stereo at a rate chosen at start-up
// (44100 Hz unless the front end asks for another).
//
// All state of one engine lives in one Engine record; every operation takes
// it first. A front end owns a static instance; the plug-in keeps a second one
// to probe files. Operations on one Engine must never overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "chip/psg.h"
#include "format/song_format.h"
#include "engine/variant.h"

inline namespace VMUS_ENGINE_NAMESPACE {

constexpr int SEQ_VOICES = SONG_MAX_VOICES;
constexpr int MIX_CHIPS = 4;
constexpr int MIX_CHANNELS = MIX_CHIPS * PSG_CHANNELS;  // every chip's tone channels
constexpr int32_t MIX_CLOCK_HZ = 2034900;
constexpr int32_t MIX_RATE_HZ = 44100;      // the output rate of mix_init, the only one of the plug-in build
constexpr int32_t MIX_RATE_MIN_HZ = 8000;    // the range of mix_init_rate
constexpr int32_t MIX_RATE_MAX_HZ = 192000;  // below 2034900 / 8, as psg_init needs
static_assert(1017450.0 / MIX_RATE_HZ == TEMPO_UNITS_PER_FRAME, "the quotient at 44100 is today's constant");
// Envelope states of Voice::env_state; 4 and above all behave as off.
constexpr uint8_t ENV_ATTACK = 0;
constexpr uint8_t ENV_DECAY = 1;
constexpr uint8_t ENV_SUSTAIN = 2;
constexpr uint8_t ENV_RELEASE = 3;
constexpr uint8_t ENV_OFF = 4;

// "NOTE", a COMMAND_NAMES entry, "DONE" or "???".
inline const char* seq_command_name(uint8_t opcode) { return song_command_name(opcode); }

// Tone periods of the lowest octave in quarter-tone steps, lowest first, in
// units of 16 chip clocks: the song format's own table, which every song is
// written for, so the values are kept as they are rather than computed. At
// the 2034900 Hz clock a period p sounds at 2034900 / (16 p) Hz: 0x121E is
// 27.42 Hz (A0, a little below 27.5 Hz), and each step is close to a quarter
// tone (a ratio near 2^(1/24)).
extern const uint16_t NOTE_PERIODS[24];

// Bounds that keep hostile songs from hanging a tick or a whole run.
// A voice that fetches SEQ_FETCH_LIMIT commands in one tick without reaching a
// note or rest of positive duration (a CALL loop, a run of zero bytes) stalls:
// for the rest of the song it rests as on a STOP, fetching nothing more, while
// its duration counts down and its envelope runs on.
constexpr int SEQ_FETCH_LIMIT = 256;
// A run through a song that has not ended (the plug-in's dry run, a render to
// a file) stops after whichever comes first: this many ticks, this much song
// time, or this many commands fetched in all. Ticks at tempo 0 add no time,
// hence the tick bound; the fetch bound caps the work of a song that fetches
// close to SEQ_FETCH_LIMIT commands on every tick.
// Measured (vmus_bench_bounds): a tick costs about 1 us with the dry run's
// yield and a fetch of NOTE about 28 ns, so these bounds keep the worst load
// (both bounds reached at tempo 0) at 0.3 to 0.5 s.
constexpr uint32_t SONG_RUN_LIMIT_TICKS = 262144;     // 2^18: 8.8 minutes at the default tempo
constexpr double SONG_RUN_LIMIT_SECONDS = 3600.0;     // one hour of song time
constexpr uint64_t SONG_RUN_LIMIT_FETCHES = 4194304;  // 2^22: 16 per tick over the tick bound

struct SongImage {
    uint8_t bytes[SONG_IMAGE_SIZE];  // the song file from offset 0, zero beyond its end
};

struct Voice {
    uint8_t chip;            // PSG 0..3
    uint8_t channel;         // 0 (A), 1 (B), 2 (C); 3 writes no period and no amplitude
    uint8_t transpose;       // added to every masked note number, modulo 256
    uint8_t note_mask;       // ANDed with each NOTE opcode before the transposition
    uint8_t mixer;           // this voice's copy of its PSG's register 7
    uint8_t env_state;       // ENV_ATTACK .. ENV_OFF
    uint8_t note;            // last NOTE opcode as read (0..191)
    uint8_t volume;          // 4-bit volume last written to the amplitude register
    int32_t display_base;    // first note column of the console display window; moves by 12
    int32_t display_column;  // current note's position in that window, 0..39 after a note
    int32_t level;           // envelope level 0..65535; volume is bits 12..15
    int32_t attack_rate;     // level added per tick while attacking
    int32_t duration;        // ticks until the next command is due; < 0 while resting on STOP
    int32_t gap;             // duration at which the release starts
    int32_t peak_level;      // level at which the attack ends
    int32_t decay_rate;      // level removed per tick while decaying
    int32_t sustain_level;   // level held while sustaining
    int32_t release_rate;    // level removed per tick while releasing
    uint8_t stalled;         // non-zero once the voice hit SEQ_FETCH_LIMIT in a tick
};

struct StereoFrame {
    int16_t left;
    int16_t right;
};
static_assert(sizeof(StereoFrame) == 4, "StereoFrame is two packed int16");

struct ChannelBuffers {
    int16_t samples[MIX_CHIPS][PSG_CHANNELS][MIX_BUFFER_FRAMES];  // 0..32767 each
};

// Display hooks: null where unused. ctx is Engine::hook_ctx.
// Called by NOTE after Voice::note is stored, before the period and amplitude writes.
using SeqNoteHook = void (*)(void* ctx, int voice);
// Called by the tick after Voice::volume changed to level (0..15), before the amplitude write.
using SeqLevelHook = void (*)(void* ctx, int voice, int level);

// Console: called for every command fetched while tracing, instead of
// printing the trace line; pc is the command's offset, op and b1, b2 its bytes.
using SeqTraceHook = void (*)(void* ctx, int voice, uint16_t pc, uint8_t op, uint8_t b1, uint8_t b2);

// One whole engine. Holds pointers into itself (chip_buffers): never copy it;
// value-initialise or mix_init a fresh one.
struct Engine {
    SongImage image;
    uint32_t file_size;            // bytes of the loaded file (at most SONG_IMAGE_SIZE)
    uint64_t image_hash;           // song_image_hash of the image against the image as read: kept by song_poke
    uint8_t voice_count;           // N, 0..12
    uint16_t voice_pc[SEQ_VOICES];  // offset of each voice's next command; wraps modulo 65536
    Voice voices[SEQ_VOICES];
    uint8_t loaded_voice_count;    // header as loaded: the plug-in's rewind restores it even
    uint16_t loaded_pc[SEQ_VOICES];  // if the song's CALLs wrote return slots over its header
    uint16_t tempo;                // tick length in units of 1/1017450 s
    int playing;                   // 1 while the song has not ended
    int paused;                    // the plug-in's pause flag
    int note_started;              // console: set by every NOTE
    int song_length;               // plug-in: dry-run length in ms (whole seconds * 1000)
    int length_bounded;            // plug-in: the dry run stopped at a SONG_RUN_LIMIT_* bound
    uint64_t fetched;              // commands fetched since the last reset
    int32_t rate_hz;               // output frames per second, MIX_RATE_MIN_HZ..MIX_RATE_MAX_HZ; set by mix_init_rate
    double tempo_units_per_frame;  // 1017450.0 / rate_hz rounded to double: TEMPO_UNITS_PER_FRAME at 44100
    PsgChip chips[MIX_CHIPS];      // the four PSGs: 0 and 1 heard on the left, 2 and 3 on the right
    ChannelBuffers buffers;        // one block of samples per chip and channel, rendered before the fold
    int16_t* chip_buffers[MIX_CHIPS][PSG_CHANNELS];  // bound by mix_init, channel order A, B, C
    // The voices (bit v: voice v) that named each channel, by their chip and
    // channel, after the commands of the last tick in which any voice named
    // it; 0 until one has. A voice that moves away leaves its bit behind
    // until another voice names the channel.
    uint16_t channel_voices[MIX_CHIPS][PSG_CHANNELS];
    // Muted voices (bit v: voice v): mix_render silences the channels that
    // muted voices and no unmuted voice named (mix_channel_silenced). Not
    // touched by song_reset; 0 plays every voice.
    uint16_t muted_voices;
    // Voices (bit v: voice v) that executed a command other than STOP in the
    // last seq_tick: only those can have changed their record's fields set
    // by commands (the countdown, envelope, level and volume change in any).
    uint16_t executed_voices;
    // Channels (bit 3k + c) whose buffer in `buffers` mix_render has set to
    // zeros over all MIX_BUFFER_FRAMES and not written since: while such a
    // channel stays silenced its chip renders into silenced_samples instead,
    // so the zeros stand without being stored again for every piece.
    uint16_t zeroed_channels;
    int16_t silenced_samples[MIX_BUFFER_FRAMES];  // where silenced channels render; never read
    TitleBlock title;              // the four title lines as decoded by the title walk
    SeqNoteHook seq_note_hook;     // called as a NOTE starts a note (the display, the library's events); null: none
    SeqLevelHook seq_level_hook;   // called as the envelope moves a voice's volume; null: none
    void* hook_ctx;                // passed to both hooks
    FILE* trace_file;              // where trace lines go; null means standard output
    SeqTraceHook seq_trace_hook;   // console: takes the trace lines instead of trace_file; null: print them
    void* trace_ctx;               // passed to seq_trace_hook
    void (*dry_run_yield)();       // plug-in: called between the dry run's ticks (the platform's yield); null: none
    const char* error;             // why the last song_load failed; a static string
};

// The song image, its load and its title.

// Image byte at a 16-bit offset; offset 65535 (beyond the image) reads as 0.
inline uint8_t song_peek(const Engine& e, uint16_t offset) {
    return offset < SONG_IMAGE_SIZE ? e.image.bytes[offset] : 0;
}
// One byte's share of Engine::image_hash: a 64-bit mix of its offset and value.
inline uint64_t song_image_cell_hash(uint16_t offset, uint8_t value) {
    uint64_t x = (uint64_t{offset} << 8 | value) * 0x9E3779B97F4A7C15u;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    return x ^ (x >> 29);
}
// Stores a byte in the image; a write at offset 65535 is dropped. The image's
// hash is the sum, modulo 2^64, of the cell hashes of its bytes less that sum
// for the image as it was read, so a write moves it by the difference of two
// cell hashes: equal images have equal hashes, and no write rehashes 64 KiB.
inline void song_poke(Engine& e, uint16_t offset, uint8_t value) {
    if (offset >= SONG_IMAGE_SIZE) return;
    uint8_t& byte = e.image.bytes[offset];
    e.image_hash += song_image_cell_hash(offset, value) - song_image_cell_hash(offset, byte);
    byte = value;
}
// 16-bit little-endian value at offset, the high byte at offset + 1 modulo 65536.
inline uint16_t song_peek16(const Engine& e, uint16_t offset) {
    return static_cast<uint16_t>(song_peek(e, offset) | song_peek(e, static_cast<uint16_t>(offset + 1)) << 8);
}

// Console: zero the image and all voices; plug-in: rewind the loaded song.
// Both: voice defaults, every PSG reset with mixer 0x38 and noise period 15,
// tempo 2048.
void song_reset(Engine& e);

// Plug-in only: zero the image, voice_count and song_length.
void song_clear(Engine& e);

// Loads the file at path. 0 when loaded; 1 when it cannot be opened or is not
// a playable song (e.error says which). The plug-in's load also runs the dry
// run, rewinds and decodes the title. A failed load leaves an empty song.
int song_load(Engine& e, const char* path);

// The same load from bytes in memory (size may exceed the image: refused).
int song_load_memory(Engine& e, const uint8_t* data, size_t size);

// Fills e.title from the 160 bytes four past the last voice's end command.
void song_decode_title(Engine& e);

// Plug-in: length of the song read by the most recent song_load, in ms.
int song_length_ms(const Engine& e);

// True while a run that started at a reset may go on: fewer than
// SONG_RUN_LIMIT_TICKS ticks, less than SONG_RUN_LIMIT_SECONDS of song time
// (elapsed_s, this build's measure) and fewer than SONG_RUN_LIMIT_FETCHES
// commands fetched.
inline bool song_run_within_bounds(const Engine& e, uint32_t ticks, double elapsed_s) {
    return ticks < SONG_RUN_LIMIT_TICKS && elapsed_s < SONG_RUN_LIMIT_SECONDS && e.fetched < SONG_RUN_LIMIT_FETCHES;
}

struct SongRun;
// Called after every tick of a bounded run; going is what seq_tick returned,
// run counts that tick. Returning 0 stops the run there.
using SongTickVisitor = int (*)(void* ctx, Engine& e, int going, const SongRun& run);

struct SongRun {
    double elapsed_s;  // song time the run added, in seconds, as seq_tick counts it
    uint32_t ticks;    // ticks run, the one that ended the song included
    int ended;         // 1: the song ended
    int stopped;       // 1: the visitor stopped the run; 0 with ended 0: a bound stopped it
};

// The one run through a song that stops songs that never end: ticks from the
// song's current state (trace as for seq_tick) while song_run_within_bounds
// holds and the song plays, calling visit (if not null) after each tick.
// Fills run (zeroed first) and returns run.ended.
int song_run_bounded(Engine& e, int trace, SongRun& run, SongTickVisitor visit, void* ctx);

// song_run_bounded without a visitor: adds the run's song time to
// *elapsed_s, ticks_out (if not null) receives the ticks run; 1 when the song
// ended, 0 when a bound stopped it.
int song_run_to_end(Engine& e, double* elapsed_s, uint32_t* ticks_out);

// The command interpreter and the tick.

// The note number a voice's last NOTE sounds: its opcode ANDed with the note
// mask, then transposed, modulo 256 (0..255, the index seq_note_period takes).
inline uint8_t seq_heard_note(const Voice& v) { return static_cast<uint8_t>((v.note & v.note_mask) + v.transpose); }

// Executes the command at voice_pc[voice]; opcode is the byte found there.
// 0 to go on, 1 for the end command.
int seq_execute(Engine& e, int voice, int opcode);
// Tone period of note number n (0..255, after mask and transposition) as
// NOTE writes it: coarse (high, unmasked: 16..18 for n 0..4) and fine bytes.
void seq_note_period(uint8_t n, uint8_t* coarse, uint8_t* fine);
// Amplitude register 8 + channel of the voice's PSG := value; nothing for channel 3.
void seq_write_volume(Engine& e, int voice, int value);
// Registers 2c := fine, 2c+1 := coarse of the voice's PSG; nothing for channel 3.
void seq_write_period(Engine& e, int voice, int coarse, int fine);

// Advances every voice by one tick. trace non-zero prints a line per command
// fetched (console build only). Adds the tick's seconds to *elapsed_s unless the
// song ends in this tick. 1 while the song goes on, 0 when it ended; the same
// value is left in e.playing.
int seq_tick(Engine& e, int trace, double* elapsed_s);

// Output frames that one tick lasts at the current tempo and the engine's
// rate, before truncation. The console build divides tempo by
// tempo_units_per_frame (the quotient 1017450.0 / rate_hz rounded first:
// tempo x rate_hz / 1017450 would differ, 14 frames instead of 13 for tempo
// 323 at 44100 Hz); the plug-in build keeps its 44100 Hz multiplication.
inline double seq_tick_frames_exact(const Engine& e) {
    if constexpr (VARIANT_PLUGIN)
        return variant_tick_frames_exact(e.tempo);
    else
        return e.tempo / e.tempo_units_per_frame;
}
// The same truncated toward zero: the whole frames of one tick.
inline int seq_tick_frames(const Engine& e) { return static_cast<int>(seq_tick_frames_exact(e)); }
// The most frames a tick lasts at rate_hz (tempo 32767, the largest a TEMPO
// command sets), plus one for a carried fraction.
constexpr int seq_tick_max_frames(int32_t rate_hz) {
    return static_cast<int>(32767 / (1017450.0 / rate_hz)) + 1;
}

// The mixdown.

// Initialises the four PSGs (2034900 Hz, 44100 Hz) and binds their channel
// buffers. Does not reset them: a song load must follow before mix_render.
void mix_init(Engine& e);

// mix_init at rate_hz frames per second (MIX_RATE_MIN_HZ..MIX_RATE_MAX_HZ;
// the plug-in build takes MIX_RATE_HZ only): the PSGs initialised with
// psg_init(chip, 2034900, rate_hz) and the tick length in frames follows the
// rate. 0 when done; 1 for a rate outside the range (e.error says so; the
// engine is left as it was).
int mix_init_rate(Engine& e, int32_t rate_hz);

// Renders count frames (0..MIX_BUFFER_FRAMES) into out[0..count-1]: PSGs 0 and
// 1 summed on the left, 2 and 3 on the right, halved, and centred on the
// midpoint of each side's range within this block. A silenced channel
// (mix_channel_silenced) reads as zeros in e.buffers and in the sums, so the
// centring sees the mix without it. Returns count.
int mix_render(Engine& e, StereoFrame* out, int count);

// Advances the four PSGs exactly as mix_render(e, out, count) would, for the
// same count (0..MIX_BUFFER_FRAMES), without producing frames (psg_skip: the
// cost follows the chips' events, not the frames): what a seek runs for the
// frames it passes over.
void mix_skip(Engine& e, int count);

// The fold of mix_render: frames 0..count-1 (count 0..MIX_BUFFER_FRAMES) of
// the channel samples (0..32767 each) summed per side, halved and centred on
// each side's range, into out[0..count-1]. mix_fold takes several frames a
// step where the processor allows it (SSE2 on x86-64); mix_fold_plain is the
// one-frame-a-step loop it stands for, used elsewhere. Both give the same
// frames.
void mix_fold(const ChannelBuffers& b, StereoFrame* out, int count);
void mix_fold_plain(const ChannelBuffers& b, StereoFrame* out, int count);

// Frames 0..count-1 (count at most MIX_BUFFER_FRAMES) of the channel samples
// as they stand in b, frame-major: out[i][3k + c] is sample i of channel c
// of chip k.
void mix_channel_frames(const ChannelBuffers& b, int16_t (*out)[MIX_CHANNELS], int count);

// Whether mix_render silences channel c (0..2) of chip k (0..3): some muted
// voice and no unmuted one named it (Engine::channel_voices, muted_voices).
inline bool mix_channel_silenced(const Engine& e, int k, int c) {
    const uint16_t named = e.channel_voices[k][c];
    return (named & e.muted_voices) != 0 && (named & ~e.muted_voices) == 0;
}

// Renders frames of any count into out, in calls of at most MIX_BUFFER_FRAMES.
// Returns the frames rendered.
int mix_render_pieces(Engine& e, StereoFrame* out, int count);

// Loops and silence, found during a run.
//
// The song's state at a tick boundary is all that decides the ticks to come:
// each voice's program counter and record but for its display fields, the
// image, tempo, note_started and the PSGs' register values (their counters
// and phases only colour the sound). A duration below both 0 and the voice's
// gap counts as one value: from there it only falls, never equals the gap,
// and every such value fetches alike. A song loops when the state before
// tick t + L equals the state before tick t; in a deterministic run the first
// boundary b whose state equals an earlier boundary a's gives the first t = a
// with its smallest L = b - a. A song falls silent at the first tick s after
// whose envelope step every voice rests for good (on a STOP with a duration
// below 0, or stalled), is silent (volume 0 and an envelope that cannot raise
// it: release or off, or decay or sustain toward a level below 4096; or
// channel 3, which writes no amplitude) and all twelve amplitude registers
// hold 0: no tick from s on sounds. Silence is tested first at each boundary;
// a song that ends (DONE) has neither.

// State snapshots a finder keeps to check a hash match exactly.
constexpr int LOOP_SNAPSHOTS = 16;
constexpr uint32_t LOOP_FIRST_SNAPSHOT_TICKS = 8192;  // ticks between snapshots at first; doubles as they fill
// Entries of the boundary table wait this many boundaries, their slot
// prefetched, before they go in (a filter answers for them meanwhile).
constexpr int LOOP_PENDING = 16;
constexpr int LOOP_TICK_BITS = 20;        // a table entry: the hash's top 44 bits, then the tick + 1
constexpr uint32_t LOOP_MAX_TICKS = (1u << LOOP_TICK_BITS) - 2;  // no search goes past this boundary
static_assert(SONG_RUN_LIMIT_TICKS <= LOOP_MAX_TICKS, "a bounded run's every boundary fits a table entry");

// One search, riding on a run. Zero-initialise, then loop_find_start.
struct LoopFinder {
    int64_t silent_tick;  // s once found, else -1
    int64_t loop_start;   // t once found, else -1
    int64_t loop_ticks;   // L > 0 once found, else -1
    int finished;         // 1: nothing more to find (found, ended, out of memory or past LOOP_MAX_TICKS)
    int out_of_memory;    // 1: a table could not grow; the search stopped there
    uint32_t ticks;       // ticks seen: the last state seen is the one before tick `ticks`
    // Every boundary's hash, open addressing on the hash's top bits; 0 is an
    // empty slot; capacity = 2^bits, at most three quarters used.
    uint64_t* slots;
    uint32_t capacity, used;
    int bits;
    uint64_t* filter;     // 4 * capacity bits, two set per boundary seen: under 10 % false hits
    uint64_t pending[LOOP_PENDING];  // entries not yet in slots, oldest at pending_head
    int pending_head, pending_count;
    // Copies of the engine before ticks 0, every, 2 * every, ... (spare
    // copies past snapshot_count): a match with boundary a is checked by
    // running the copy before a from the nearest one.
    Engine* snapshots[LOOP_SNAPSHOTS];
    int snapshot_count;
    uint32_t snapshot_every;
    Engine* scratch;      // where a check runs
    const Engine* origin; // the state before tick 0 in place of snapshots[0]; null: snapshots[0] is a copy
    // Each voice's share of the hash from the fields only its commands set
    // (loop_voice_settings_hash), kept from tick to tick: recomputed for
    // the voices that executed a command.
    uint64_t voice_settings[SEQ_VOICES];
    uint64_t hash;        // loop_state_hash of the last state looked up
};

// The 64-bit hash of e's state at a tick boundary (the image through its
// incremental image_hash): equal states, equal hashes.
uint64_t loop_state_hash(const Engine& e);
// Voice i's share of it from the fields that only its own commands set
// (everything but the countdown, level, envelope state and volume): what
// the finder keeps from tick to tick for the voices that executed nothing.
uint64_t loop_voice_settings_hash(const Engine& e, int i);
// Whether two engines of one song stand in the same state at a tick boundary.
bool loop_state_equal(const Engine& a, const Engine& b);
// Whether no tick from now on can sound (the silence rule, after a tick).
bool loop_silent(const Engine& e);

// Starts a search at e's state before tick 0 (as a run starts). Frees nothing
// first: f must be zeroed or freed. origin, when given, is a record in the
// same state that stays unchanged while the search runs (a player's copy of
// the song as loaded): the first snapshot reads it instead of a copy of e.
void loop_find_start(LoopFinder& f, const Engine& e, const Engine* origin = nullptr);
// After each tick of the run: going is what seq_tick returned. Does nothing
// once finished. Returns f.finished.
int loop_find_tick(LoopFinder& f, const Engine& e, int going);
// Releases the tables and snapshots; the results stay.
void loop_find_free(LoopFinder& f);

// A bounded run (song_run_bounded) from e's state with a search riding on it
// to the run's end or bound, or, stop_when_found non-zero, until the search
// has finished. Fills run and f (freed again). Returns run.ended.
int loop_find_run(Engine& e, SongRun& run, LoopFinder& f, int stop_when_found, const Engine* origin = nullptr);

}  // namespace VMUS_ENGINE_NAMESPACE
