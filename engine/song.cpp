// SPDX-License-Identifier: MIT
// Song image, reset, load, title decoding and the bounded run to the end.
//
// Choices for files the format does not cover, the same in both builds:
// - a file longer than 65535 bytes, a voice count of 0 or above 12, or a file
//   too short to hold its voice table is refused: song_load returns 1 with
//   e.error saying why, and the engine is left with an empty song;
// - the title walk stops at the end of the image; a last voice with no end
//   command on a three-byte step then gets the title bytes beyond the image,
//   which read as 0 and show as '@';
// - the plug-in's rewind restores the voice table as it was loaded, so a song
//   whose CALLs write return slots over its own header rewinds to its start.
#include <cstring>

#include "engine/engine.h"
#include "engine/song_file.h"

inline namespace VMUS_ENGINE_NAMESPACE {

static constexpr uint8_t VOICE_DEFAULT_NOTE_MASK = 0xFE;
static constexpr uint8_t VOICE_DEFAULT_MIXER = 0x38;   // tones on, noise off on A, B, C
static constexpr int32_t VOICE_DEFAULT_ATTACK = 0x2020;
static constexpr int32_t VOICE_DEFAULT_PEAK = 13;
static constexpr int32_t VOICE_DEFAULT_DISPLAY_BASE = 17;
static constexpr int RESET_NOISE_PERIOD = 15;

static void apply_voice_defaults(Engine& e) {
    std::memset(e.voices, 0, sizeof e.voices);
    for (int i = 0; i < SEQ_VOICES; ++i) {
        Voice& v = e.voices[i];
        // (chip, channel) = (i & 3, i % 3): twelve voices on twelve channels.
        v.chip = static_cast<uint8_t>(i & 3);
        v.channel = static_cast<uint8_t>(i % 3);
        v.note_mask = VOICE_DEFAULT_NOTE_MASK;
        v.mixer = VOICE_DEFAULT_MIXER;
        v.attack_rate = VOICE_DEFAULT_ATTACK;
        v.peak_level = VOICE_DEFAULT_PEAK;
        v.display_base = VOICE_DEFAULT_DISPLAY_BASE;
    }
}

static void reset_chips(Engine& e) {
    for (PsgChip& chip : e.chips) {
        psg_reset(chip);
        psg_write(chip, 7, VOICE_DEFAULT_MIXER);
        psg_write(chip, 6, RESET_NOISE_PERIOD);
    }
}

void song_reset(Engine& e) {
    if constexpr (VARIANT_REWIND_RESET) {
        e.playing = 0;
        std::memset(e.voice_pc, 0, sizeof e.voice_pc);
        e.paused = 0;
        apply_voice_defaults(e);
        reset_chips(e);
        e.tempo = DEFAULT_TEMPO;
        e.voice_count = e.loaded_voice_count;
        for (int i = 0; i < e.voice_count; ++i) e.voice_pc[i] = e.loaded_pc[i];
    } else {
        std::memset(&e.image, 0, sizeof e.image);
        e.file_size = 0;
        e.image_hash = 0;
        std::memset(e.voice_pc, 0, sizeof e.voice_pc);
        e.playing = 0;
        e.paused = 0;
        e.voice_count = 0;
        e.note_started = 0;
        e.loaded_voice_count = 0;
        apply_voice_defaults(e);
        reset_chips(e);
        e.tempo = DEFAULT_TEMPO;
    }
    e.fetched = 0;
    std::memset(e.channel_voices, 0, sizeof e.channel_voices);
}

void song_clear(Engine& e) {
    std::memset(&e.image, 0, sizeof e.image);
    e.file_size = 0;
    e.image_hash = 0;
    e.voice_count = 0;
    e.loaded_voice_count = 0;
    e.song_length = 0;
    e.length_bounded = 0;
}

// Checks the loaded image and takes its voice table. 0 when playable.
static int take_header(Engine& e, size_t size, bool too_long) {
    if (too_long) {
        e.error = SONG_ERROR_TOO_LARGE;
        return 1;
    }
    const SongTable check = song_check_table(e.image.bytes, size);
    if (check != SongTable::Ok) {
        e.error = song_table_error(check);
        return 1;
    }
    const uint8_t n = e.image.bytes[0];
    e.loaded_voice_count = n;
    for (int i = 0; i < n; ++i) e.loaded_pc[i] = song_peek16(e, static_cast<uint16_t>(1 + 2 * i));
    return 0;
}

// Reads the song from a file (data == nullptr) or from memory into a cleared
// image and checks its header. 0 when a playable song is in the image.
static int read_song(Engine& e, const char* path, const uint8_t* data, size_t size) {
    size_t got = 0;
    bool too_long = false;
    if (data) {
        got = size < SONG_IMAGE_SIZE ? size : SONG_IMAGE_SIZE;
        too_long = size > SONG_IMAGE_SIZE;
        std::memcpy(e.image.bytes, data, got);
    } else if (song_file_read(path, e.image.bytes, SONG_IMAGE_SIZE, &got, &too_long, &e.error) != 0) {
        return 1;
    }
    e.file_size = static_cast<uint32_t>(got);
    e.image_hash = 0;  // the image as read is the hash's origin
    return take_header(e, got, too_long);
}

// The dry run yields the processor after every tick that did not end the song.
[[maybe_unused]] static int yield_between_ticks(void*, Engine& e, int going, const SongRun&) {
    if (going && e.dry_run_yield) e.dry_run_yield();
    return 1;
}

static int load(Engine& e, const char* path, const uint8_t* data, size_t size) {
    e.error = nullptr;
    if constexpr (VARIANT_REWIND_RESET) {
        song_clear(e);
        if (read_song(e, path, data, size) != 0) {
            // The song is cleared (no voices, length 0); the voices, chips,
            // pause flag and title of the previous song are left as they are.
            song_clear(e);
            return 1;
        }
        song_reset(e);
        SongRun run;
        e.length_bounded = song_run_bounded(e, 0, run, yield_between_ticks, nullptr) ? 0 : 1;
        // Whole seconds, truncated, times 1000.
        e.song_length = static_cast<int>(run.elapsed_s) * 1000;
        song_reset(e);
        song_decode_title(e);
        return 0;
    } else {
        song_reset(e);
        if (read_song(e, path, data, size) != 0) {
            const char* why = e.error;
            song_reset(e);
            e.error = why;
            return 1;
        }
        e.voice_count = e.loaded_voice_count;
        for (int i = 0; i < e.voice_count; ++i) e.voice_pc[i] = e.loaded_pc[i];
        e.note_started = 0;
        return 0;
    }
}

int song_load(Engine& e, const char* path) { return load(e, path, nullptr, 0); }

int song_load_memory(Engine& e, const uint8_t* data, size_t size) {
    static const uint8_t empty = 0;
    return load(e, nullptr, data ? data : &empty, data ? size : 0);
}

void song_decode_title(Engine& e) {
    song_title_walk(e.image.bytes, e.voice_count ? e.voice_pc[e.voice_count - 1] : 0, &e.title);
}

int song_length_ms(const Engine& e) { return e.song_length; }

int song_run_bounded(Engine& e, int trace, SongRun& run, SongTickVisitor visit, void* ctx) {
    run = SongRun{};
    while (song_run_within_bounds(e, run.ticks, run.elapsed_s)) {
        ++run.ticks;
        const int going = seq_tick(e, trace, &run.elapsed_s);
        if (visit && !visit(ctx, e, going, run)) {
            run.stopped = 1;
            run.ended = going ? 0 : 1;
            break;
        }
        if (!going) {
            run.ended = 1;
            break;
        }
    }
    return run.ended;
}

int song_run_to_end(Engine& e, double* elapsed_s, uint32_t* ticks_out) {
    SongRun run;
    song_run_bounded(e, 0, run, nullptr, nullptr);
    *elapsed_s += run.elapsed_s;
    if (ticks_out) *ticks_out = run.ticks;
    return run.ended;
}

}  // namespace VMUS_ENGINE_NAMESPACE
