// SPDX-License-Identifier: MIT
// Command-line parsing.
//
// The second word selects rendering when it ends in the extension of a type
// vmusplay writes (".raw", ".wav", ".flac", ... in any case) or is "-". A
// last word that names no file and ends in some other extension (not .vmus,
// .m3u or .m3u8) is taken as a mistyped output and refused before anything
// plays, as is such a word after more than one song. All other words are
// songs: "vmusplay *.vmus" plays every song, and an existing file stays a song.
#include "console/con_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/con_audio.h"
#include "console/con_play.h"
#include "vmus/vmus.h"

// Turns argv into one ConOptions record: a single pass from left to right sets options and
// collects the plain words, and the checks of options against each other run after it, so that
// their order does not matter there. A "--" name is offered to list_option, voice_option,
// value_option and long_option in turn; the first three answer -1 for a name that is not theirs,
// which passes it on. A refusal returns 1 with its message in o.error. Songs, output_path and
// stems are pointers into argv, not copies, so argv must outlive the record.
const char* const CON_USAGE = "%s filename.vmus [filename.raw]\n";

// Folds only a, so lower must be given in lower case already.
static int same_nocase(const char* a, const char* lower) {
    for (; *a && *lower; ++a, ++lower)
        if (std::tolower(static_cast<unsigned char>(*a)) != *lower) return 0;
    // Both strings must end together: ".m3u8" against ".m3u" leaves the '8' over and is no match.
    return *a == 0 && *lower == 0;
}

// Takes "-" first, as it has no extension to look up. A type this build lacks comes back as
// CON_OUT_PLAY, the same as no output at all; refuse_output tells the two apart.
static ConOutput output_kind(const char* word) {
    if (std::strcmp(word, "-") == 0) return CON_OUT_STDOUT;
    return con_output_of(word, nullptr);
}

// The extension of a file name: from the last dot of its last component,
// which must not be that component's first character; null for none.
static const char* extension_of(const char* word) {
    // Either slash starts a new component, so a dot in a directory name does not count: "a.b/song"
    // has no extension.
    const char* base = word;
    for (const char* c = word; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    const char* dot = std::strrchr(base, '.');
    // "take.1.wav" gives ".wav"; ".wav" alone and "song." with nothing after the dot give null.
    return dot && dot != base && dot[1] ? dot : nullptr;
}

// Tests by opening for reading, which creates and changes nothing; a file that cannot be opened
// counts as none.
static int names_a_file(const char* word) {
    FILE* f = std::fopen(word, "rb");
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

// A word that looks like an output and is not one this build writes: a name
// of no existing file with an extension other than a song's or a playlist's.
// 1 with o.error set.
static int refuse_output(ConOptions& o, const char* word, int after_songs) {
    const char* ext = extension_of(word);
    if (!ext || names_a_file(word)) return 0;
    // A missing song or playlist is not refused here: it stays in the list of songs.
    if (same_nocase(ext, ".vmus") || same_nocase(ext, ".m3u") || same_nocase(ext, ".m3u8")) return 0;
    int known = 0;
    const ConOutput out = con_output_of(word, &known);
    // With exactly two words a type this build writes never gets here, since con_options_parse has
    // already taken the second word as the output. After more songs, as in "a.vmus b.vmus c.wav",
    // it does, and the message gives the order a render needs. When con_output_of finds no type to
    // write, known parts a type this build lacks from an unknown extension.
    if (out != CON_OUT_PLAY && after_songs)
        std::snprintf(o.error, sizeof o.error, "'%s': a render takes one song, then the output file", word);
    else if (known)
        std::snprintf(o.error, sizeof o.error, "'%s': this build writes only %s files", word, con_output_list());
    else
        std::snprintf(o.error, sizeof o.error, "'%s': unknown output type '%s'; vmusplay writes %s files", word, ext,
                      con_output_list());
    return 1;
}

// Returns 1 so that a caller can set the message and refuse in one statement.
static int refuse(ConOptions& o, const char* what, const char* word) {
    std::snprintf(o.error, sizeof o.error, "%s '%s'", what, word);
    return 1;
}

static const char* const TIME_FORMS = "SS, MM:SS or MM:SS.mmm";

// Which of names[0..count) the option word name is ("NAME" or "NAME=VALUE"),
// or -1; a value after '=' replaces *value. 0 when found with a value, 1 when
// found without one (o.error set), -1 when name is none of them; *which is set.
static int named_option(ConOptions& o, const char* name, const char* const* names, int count, const char** value,
                        int* which) {
    const char* eq = std::strchr(name, '=');
    // Only the part before '=' is compared, and its length must match too: "start=90" compares 5
    // characters and finds "start", while "star" finds nothing.
    const size_t len = eq ? static_cast<size_t>(eq - name) : std::strlen(name);
    *which = -1;
    for (int i = 0; i < count; ++i)
        if (std::strlen(names[i]) == len && std::strncmp(name, names[i], len) == 0) *which = i;
    // *value is left as it was for an unknown name, so the caller can offer the same next word to
    // another table.
    if (*which < 0) return -1;
    if (eq) *value = eq + 1;
    // Null only when there is neither an '=' nor a next word. "--stems=" gives an empty string,
    // which passes here, so each caller has to deal with an empty value itself.
    if (!*value) {
        std::snprintf(o.error, sizeof o.error, "option '--%s' needs a value", names[*which]);
        return 1;
    }
    return 0;
}

// An option that takes a value: "--name VALUE" or "--name=VALUE". 0 when
// parsed, 1 when refused (o.error set), -1 when name is no such option.
static int value_option(ConOptions& o, const char* name, const char* value) {
    // The switch below goes by position in this table, and the count 8 is passed by hand: a new
    // name belongs at the end, with its own case and the count raised. "buffer", at 3, is handled
    // by the default case.
    static const char* const NAMES[] = {"start", "end", "fade", "buffer", "loops", "gain", "quality", "rate"};
    int which = -1;
    const int found = named_option(o, name, NAMES, 8, &value, &which);
    if (found != 0) return found;
    int64_t ms = 0;
    switch (which) {
    case 0:
    case 1:
        if (con_range_parse_time(value, &ms) != 0) {
            std::snprintf(o.error, sizeof o.error, "malformed time '%s' for --%s: use %s", value, NAMES[which],
                          TIME_FORMS);
            return 1;
        }
        (which == 0 ? o.range.start_ms : o.range.end_ms) = ms;
        return 0;
    case 2:
        if (con_range_parse_seconds(value, &ms) != 0) {
            std::snprintf(o.error, sizeof o.error, "malformed length '%s' for --fade: use seconds, such as 5 or 2.5",
                          value);
            return 1;
        }
        o.range.fade_ms = ms;
        // Keeps "--fade 0" apart from no --fade, as both leave fade_ms at 0.
        o.fade_given = 1;
        return 0;
    case 4: {
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
        // strtol would skip leading blanks and take a sign, so the first character must be a
        // digit: this refuses "-1", "+3" and an empty value. The test of *end refuses trailing
        // text, as in "5x".
        if (!std::isdigit(static_cast<unsigned char>(value[0])) || *end != 0 || v > VMUS_LOOPS_MAX) {
            std::snprintf(o.error, sizeof o.error, "--loops takes a count from 0 to %d, not '%s'", VMUS_LOOPS_MAX,
                          value);
            return 1;
        }
        o.loops = static_cast<int>(v);
        return 0;
    }
    case 5:
    case 6: {
        char* end = nullptr;
        const double v = std::strtod(value, &end);
        // A sign is allowed here, for "--gain -3". The finite test matters for --quality: a "nan"
        // let through would read as an option not given. The gain's range is fixed and checked at
        // once; the range of the quality depends on the output type, not known yet, and waits for
        // check_render.
        if (end == value || *end != 0 || !std::isfinite(v) || (which == 5 && (v < -60.0 || v > 60.0))) {
            if (which == 5)
                std::snprintf(o.error, sizeof o.error, "--gain takes decibels from -60 to 60, such as -3 or 4.5, not '%s'",
                              value);
            else
                std::snprintf(o.error, sizeof o.error, "malformed number '%s' for --quality", value);
            return 1;
        }
        (which == 5 ? o.gain_db : o.quality) = v;
        return 0;
    }
    case 7: {
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
        // A number too large for long needs no errno test: strtol then returns LONG_MAX, which is
        // above 192000.
        if (!std::isdigit(static_cast<unsigned char>(value[0])) || *end != 0 || v < 8000 || v > 192000) {
            std::snprintf(o.error, sizeof o.error, "--rate takes frames per second from 8000 to 192000, not '%s'",
                          value);
            return 1;
        }
        o.rate_hz = static_cast<int>(v);
        return 0;
    }
    default: {
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
        // The same digit-first test as for --loops, with a lower bound as well, so that 0 is
        // refused and in the record can only mean that the option was not given.
        if (!std::isdigit(static_cast<unsigned char>(value[0])) || *end != 0 || v < CON_AUDIO_BUFFER_MS_MIN ||
            v > CON_AUDIO_BUFFER_MS_MAX) {
            std::snprintf(o.error, sizeof o.error, "--buffer takes milliseconds from %d to %d, not '%s'",
                          CON_AUDIO_BUFFER_MS_MIN, CON_AUDIO_BUFFER_MS_MAX, value);
            return 1;
        }
        o.buffer_ms = static_cast<int>(v);
        return 0;
    }
    }
}

// The list's options: --shuffle, --repeat, --seed N (or --seed=N). 0 when
// parsed (*used: words taken after name's, 0 or 1), 1 when refused (o.error
// set), -1 when name is none of them.
static int list_option(ConOptions& o, const char* name, const char* next, int* used) {
    *used = 0;
    // The whole name must match, so "--shuffle=1" is not taken here and ends as an unknown option.
    if (std::strcmp(name, "shuffle") == 0) {
        o.shuffle = 1;
        return 0;
    }
    if (std::strcmp(name, "repeat") == 0) {
        o.repeat = 1;
        return 0;
    }
    const char* value = nullptr;
    if (std::strcmp(name, "seed") == 0) {
        // next is null when --seed is the last word; the test below then refuses it, so *used does
        // not matter in that case.
        value = next;
        *used = 1;
    } else if (std::strncmp(name, "seed=", 5) == 0) {
        value = name + 5;
    } else {
        return -1;
    }
    char* end = nullptr;
    // strtoull returns its largest value on overflow, which is also a valid seed, so only errno
    // tells them apart: 18446744073709551615 is taken, one more is refused. errno is cleared
    // first, as a success leaves an old value in place.
    errno = 0;
    const unsigned long long v = value ? std::strtoull(value, &end, 10) : 0;
    // The digit test also keeps out "-1", which strtoull would wrap round to the largest seed
    // without an error.
    if (!value || !std::isdigit(static_cast<unsigned char>(value[0])) || *end != 0 || errno == ERANGE) {
        std::snprintf(o.error, sizeof o.error, "--seed takes a number from 0 to %llu, not '%s'",
                      static_cast<unsigned long long>(UINT64_MAX), value ? value : "");
        return 1;
    }
    o.seed = v;
    // Marks a seed of 0 as given, since o.seed alone cannot show it.
    o.seed_given = 1;
    o.shuffle = 1;  // a seed is for a shuffle
    return 0;
}

// The voice options: --mute LIST and --solo LIST (vmus_parse_voice_list's
// lists), --stems DIR. As value_option: 0 parsed, 1 refused, -1 none of them.
static int voice_option(ConOptions& o, const char* name, const char* value) {
    // The position counts here too: 0 and 1 are voice lists that share the code below, 2 is a
    // directory.
    static const char* const NAMES[] = {"mute", "solo", "stems"};
    int which = -1;
    const int found = named_option(o, name, NAMES, 3, &value, &which);
    if (found != 0) return found;
    if (which == 2) {
        // Reached by "--stems=" and by an empty next word, both of which named_option lets
        // through.
        if (!*value) {
            std::snprintf(o.error, sizeof o.error, "--stems needs a directory");
            return 1;
        }
        o.stems = value;
        return 0;
    }
    // Each list is or-ed into the record, so repeated options add up: "--mute 0 --mute 3" gives 1
    // | 8 = 9.
    uint32_t mask = 0;
    const char* reason = "";
    if (vmus_parse_voice_list(value, &mask, &reason) != VMUS_OK) {
        std::snprintf(o.error, sizeof o.error, "malformed voice list '%s' for --%s: %s", value, NAMES[which], reason);
        return 1;
    }
    // An empty solo mask has to be refused: con_options_muted reads 0 as no --solo and would mute
    // nothing for it.
    if (which == 1 && mask == 0) {
        std::snprintf(o.error, sizeof o.error, "--solo names no voice: give the voices to hear, as 0,3,5-8");
        return 1;
    }
    (which == 0 ? o.mute : o.solo) |= mask;
    return 0;
}

uint32_t con_options_muted(const ConOptions& o) {
    // One bit per possible voice; the shift needs VMUS_MAX_VOICES to stay below 32.
    const uint32_t all = (1u << VMUS_MAX_VOICES) - 1;
    // --mute wins over --solo: with solo 3 (voices 0 and 1) and mute 2 (voice 1), only bit 0 stays
    // clear and voice 0 alone is heard.
    return o.mute | (o.solo ? all & ~o.solo : 0);
}

// Last in the chain, so it answers 1, not -1, for an unknown name; the caller writes the message.
static int long_option(ConOptions& o, const char* name) {
    if (std::strcmp(name, "help") == 0)
        o.help = 1;
    else if (std::strcmp(name, "version") == 0)
        o.version = 1;
    else if (std::strcmp(name, "info") == 0)
        o.info = 1;
    else if (std::strcmp(name, "no-trace") == 0)
        o.trace = 0;
    else if (std::strcmp(name, "json") == 0)
        o.json = 1;
    else if (std::strcmp(name, "float") == 0)
        o.float_output = 1;
    else if (std::strcmp(name, "loudness") == 0)
        o.loudness = 1;
    else
        return 1;
    return 0;
}

// The options that only a render takes, against the output chosen.
static int check_render(ConOptions& o) {
    // With --info the output stays CON_OUT_PLAY, so the render options are refused there as they
    // are for a play.
    const bool render = o.output != CON_OUT_PLAY;
    const bool stdio = o.output == CON_OUT_RAW || o.output == CON_OUT_WAV || o.output == CON_OUT_STDOUT;
    if (o.float_output && !stdio) {
        std::snprintf(o.error, sizeof o.error, "--float works only when rendering to .wav, .raw or -");
        return 1;
    }
    // "--gain 0" cannot be told from no --gain and passes for a play too.
    if (o.gain_db != 0.0 && !render) {
        std::snprintf(o.error, sizeof o.error, "--gain works only when rendering to a file");
        return 1;
    }
    // False only for NaN, the mark of an option not given; 0 would not do as a mark, being a valid
    // .mp3 level.
    if (o.quality == o.quality) {
        if (!con_output_lossy(o.output)) {
            std::snprintf(o.error, sizeof o.error, "--quality works only when rendering to .ogg, .opus or .mp3");
            return 1;
        }
        const double q = o.quality;
        // range stays null when q fits the format. The last arm serves .mp3, the lossy type left
        // after .ogg and .opus. "--quality 5" suits .ogg and .mp3 but is refused for .opus, which
        // starts at 6.
        const char* range = o.output == CON_OUT_OGG   ? (q < -1 || q > 10 ? "-1 to 10 for .ogg" : nullptr)
                            : o.output == CON_OUT_OPUS ? (q < 6 || q > 256 ? "6 to 256 (kbit/s) for .opus" : nullptr)
                                                       : (q < 0 || q > 9 ? "0 (best) to 9 for .mp3" : nullptr);
        if (range) {
            std::snprintf(o.error, sizeof o.error, "--quality takes %s, not %g", range, q);
            return 1;
        }
    }
    return 0;
}

int con_options_parse(ConOptions& o, int argc, char** argv) {
    o.program = argc > 0 && argv[0] ? argv[0] : "vmusplay";
    // Every field is set before the first word is read, so a record used before carries nothing
    // over, and a refusal halfway leaves no field unset.
    o.help = o.version = o.info = 0;
    o.trace = 1;
    o.output = CON_OUT_PLAY;
    o.output_path = nullptr;
    o.songs.clear();
    o.ignored = 0;
    o.json = 0;
    // The end starts at -1 so that "--end 0" counts as given; it is then refused below for not
    // being after the start.
    o.range = ConRangeRequest{0, -1, 0};
    o.fade_given = 0;
    o.loops = -1;
    o.buffer_ms = 0;
    o.float_output = 0;
    o.gain_db = 0.0;
    o.quality = std::nan("");
    o.loudness = 0;
    o.rate_hz = 0;
    o.shuffle = o.repeat = o.seed_given = 0;
    o.seed = 0;
    o.mute = o.solo = 0;
    o.stems = nullptr;
    o.error[0] = 0;
    std::vector<const char*> words;
    int options_end = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        // A word is whatever follows "--", a lone "-", or text that does not start with '-', the
        // empty string included.
        if (options_end || w[0] != '-' || w[1] == 0) {
            words.push_back(w);
        } else if (std::strcmp(w, "--") == 0) {
            options_end = 1;
        } else if (w[1] == '-') {
            int used = 0;
            // The next word is handed over as a possible value, null at the end of argv; *used
            // tells whether it was taken.
            const int l = list_option(o, w + 2, i + 1 < argc ? argv[i + 1] : nullptr, &used);
            if (l > 0) return 1;
            if (l == 0) {
                i += used;
                continue;
            }
            // The next word is taken as the value whatever it looks like, so "--gain -3" works,
            // and so "--mute --info" takes "--info" as the voice list and is refused for it if it
            // does not parse.
            int v = voice_option(o, w + 2, i + 1 < argc ? argv[i + 1] : nullptr);
            if (v < 0) v = value_option(o, w + 2, i + 1 < argc ? argv[i + 1] : nullptr);
            if (v > 0) return 1;
            if (v == 0) {
                // Without this step the "-3" of "--gain -3" would be read again as short options;
                // "--gain=-3" holds its value in the same word.
                if (!std::strchr(w, '=')) ++i;  // the value was the next word
            } else if (long_option(o, w + 2) != 0) {
                return refuse(o, "unknown option", w);
            }
        } else {
            // Short options can be joined: "-iq" sets info and clears trace.
            for (const char* c = w + 1; *c; ++c) {
                switch (*c) {
                case 'h': o.help = 1; break;
                case 'V': o.version = 1; break;
                case 'i': o.info = 1; break;
                case 'q': o.trace = 0; break;
                default: {
                    // Names only the letter at fault: "-iz" is refused as '-z'. refuse copies the
                    // text into o.error, so a local array will do.
                    const char opt[3] = {'-', *c, 0};
                    return refuse(o, "unknown option", opt);
                }
                }
            }
        }
    }
    if (o.json && !o.info) {
        std::snprintf(o.error, sizeof o.error, "--json works only with --info");
        return 1;
    }
    // A negative end means none. An end equal to the start is refused as well, as nothing would be
    // left to play.
    if (o.range.end_ms >= 0 && o.range.end_ms <= o.range.start_ms) {
        std::snprintf(o.error, sizeof o.error, "--end must be after --start");
        return 1;
    }
    if (o.rate_hz && o.info) {
        std::snprintf(o.error, sizeof o.error, "--rate works only when playing or rendering");
        return 1;
    }
    if (o.loudness && (!o.info || o.json)) {
        std::snprintf(o.error, sizeof o.error, "--loudness works only with --info, without --json");
        return 1;
    }
    if (o.stems) {
        // Each stem is one voice alone: no other mask, no other output.
        const char* clash = o.info ? "--info" : (o.mute || o.solo) ? "--mute or --solo" : nullptr;
        // Starts at 1, since the first word is always a song. The test of clash keeps the first
        // reason found.
        for (size_t i = 1; !clash && i < words.size(); ++i)
            if (output_kind(words[i]) != CON_OUT_PLAY) clash = "an output file";
        if (clash) {
            std::snprintf(o.error, sizeof o.error, "--stems renders every voice alone: it cannot go with %s", clash);
            return 1;
        }
        // Every word is a song here. check_render is passed over: the output is still
        // CON_OUT_PLAY, for which it would refuse --float and --gain.
        o.songs = words;
        return 0;
    }
    // The name alone decides for the second word: an existing "out.wav" is chosen as the output
    // too, as names_a_file is asked only in refuse_output. With --info nothing is rendered and
    // each word stays a song.
    if (words.size() >= 2 && !o.info && output_kind(words[1]) != CON_OUT_PLAY) {
        o.output = output_kind(words[1]);
        o.output_path = words[1];
        o.songs.push_back(words[0]);
        // "a.vmus out.wav b.vmus" renders a.vmus and counts 1 word ignored.
        o.ignored = static_cast<int>(words.size()) - 2;
        return check_render(o);
    }
    if (!o.info) {
        // Starts at 1, so a "-" as the first word is kept as a song's name.
        for (size_t i = 1; i < words.size(); ++i)
            if (std::strcmp(words[i], "-") == 0) {
                std::snprintf(o.error, sizeof o.error, "'-' (standard output) can only be the second word");
                return 1;
            }
        // Only the last word is tested, and only when another stands before it: a single "x.foo"
        // stays a song.
        if (words.size() >= 2 && refuse_output(o, words.back(), words.size() > 2)) return 1;
    }
    o.songs = words;
    return check_render(o);
}

void con_options_help(const ConOptions& o, FILE* out) {
    std::fprintf(out, CON_USAGE, o.program);
    std::fputs("  -h, --help      show this help and exit\n"
               "  -V, --version   show the version and exit\n"
               "  -i, --info      show each song's title, voices, length and tempo range; play nothing\n"
               "  -q, --no-trace  render without printing the trace lines\n"
               "  --json          with --info: the facts as one JSON array, an object per song\n"
               "  --start TIME    play or render from TIME (SS, MM:SS or MM:SS.mmm)\n"
               "  --end TIME      stop at TIME\n"
               "  --fade SECONDS  fade out over the last SECONDS before --end or the song's end; after\n"
               "                  the loops of a song that loops (10 s by default)\n"
               "  --loops N       a song that loops: N times round its loop, then the fade (rendering:\n"
               "                  2 by default, 0: to the run limit; playing: for ever by default)\n"
               "  --buffer MS     sound queued for the audio output, 20 to 10000 ms\n"
               "  --rate HZ       play or render at HZ frames per second, 8000 to 192000 (default 44100)\n"
               "  --float         render 32-bit float samples (.wav, .raw, -)\n"
               "  --gain DB       render louder or softer by DB decibels (16-bit output clips)\n"
               "  --quality Q     lossy renders: .ogg quality -1 to 10 (default 5), .opus kbit/s 6 to 256\n"
               "                  (default 128), .mp3 VBR level 0 (best) to 9 (default 2)\n"
               "  --loudness      with --info: each song's EBU R128 loudness and true peak\n"
               "  --shuffle       play the songs in a random order\n"
               "  --seed N        the shuffle's seed, for the same order again (implies --shuffle)\n"
               "  --repeat        play the list again and again until q\n"
               "  --mute LIST     mute the voices listed (0-based, as 0,3,5-8) while playing or rendering\n"
               "  --solo LIST     hear only the voices listed (with --mute: less those it names)\n"
               "  --stems DIR     render each voice alone into DIR/SONG.voiceNN.wav, all of the song's length\n",
               out);
    // The table ends at a null keys entry. The key table shown while playing reads the same one,
    // so a key added there appears in both.
    for (const ConKeyHelp* k = CON_PLAY_KEYS; k->keys; ++k)
        std::fprintf(out, "  %-15s (while playing) %s\n", k->keys, k->what);
    std::fputs("Several songs play one after the other; a playlist (.m3u, .m3u8) or a directory\n"
               "(its *.vmus files in name order) stands for its songs. A second word ending in the\n"
               "extension of a type this build writes, or -, renders the first song into that file (or\n"
               "raw PCM onto standard output) instead; a song that falls silent for good is rendered up\n"
               "to its silence.\n",
               out);
    // The list is asked for at run time, so it names the types this build has, which the fixed
    // text above cannot.
    std::fprintf(out, "This build writes %s files.\n", con_output_list());
}
