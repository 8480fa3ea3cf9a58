// Command-line parsing.
//
// The second word selects rendering only when it ends in ".raw" or ".wav"
// (any case) or is "-", so that "vmusplay *.vmus" plays every song and can
// never write PCM over the second one; all other words are songs.
#include "console/con_options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "console/con_audio.h"
#include "console/con_play.h"
#include "vmus/vmus.h"

const char* const CON_USAGE = "%s filename.vmus [filename.raw]\n";

static int ends_with_nocase(const char* s, const char* suffix) {
    const size_t n = std::strlen(s), k = std::strlen(suffix);
    if (n <= k) return 0;
    for (size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(s[n - k + i])) != suffix[i]) return 0;
    return 1;
}

static ConOutput output_kind(const char* word) {
    if (std::strcmp(word, "-") == 0) return CON_OUT_STDOUT;
    if (ends_with_nocase(word, ".raw")) return CON_OUT_RAW;
    if (ends_with_nocase(word, ".wav")) return CON_OUT_WAV;
    return CON_OUT_PLAY;
}

static int refuse(ConOptions& o, const char* what, const char* word) {
    std::snprintf(o.error, sizeof o.error, "%s '%s'", what, word);
    return 1;
}

static const char* const TIME_FORMS = "SS, MM:SS or MM:SS.mmm";

// An option that takes a value: "--name VALUE" or "--name=VALUE". 0 when
// parsed, 1 when refused (o.error set), -1 when name is no such option.
static int value_option(ConOptions& o, const char* name, const char* value) {
    const char* eq = std::strchr(name, '=');
    const size_t len = eq ? static_cast<size_t>(eq - name) : std::strlen(name);
    static const char* const NAMES[] = {"start", "end", "fade", "buffer"};
    int which = -1;
    for (int i = 0; i < 4; ++i)
        if (std::strlen(NAMES[i]) == len && std::strncmp(name, NAMES[i], len) == 0) which = i;
    if (which < 0) return -1;
    if (eq) value = eq + 1;
    if (!value) {
        std::snprintf(o.error, sizeof o.error, "option '--%s' needs a value", NAMES[which]);
        return 1;
    }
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
        return 0;
    default: {
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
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

// The voice options: --mute LIST and --solo LIST (vmus_parse_voice_list's
// lists), --stems DIR. As value_option: 0 parsed, 1 refused, -1 none of them.
static int voice_option(ConOptions& o, const char* name, const char* value) {
    const char* eq = std::strchr(name, '=');
    const size_t len = eq ? static_cast<size_t>(eq - name) : std::strlen(name);
    static const char* const NAMES[] = {"mute", "solo", "stems"};
    int which = -1;
    for (int i = 0; i < 3; ++i)
        if (std::strlen(NAMES[i]) == len && std::strncmp(name, NAMES[i], len) == 0) which = i;
    if (which < 0) return -1;
    if (eq) value = eq + 1;
    if (!value) {
        std::snprintf(o.error, sizeof o.error, "option '--%s' needs a value", NAMES[which]);
        return 1;
    }
    if (which == 2) {
        if (!*value) {
            std::snprintf(o.error, sizeof o.error, "--stems needs a directory");
            return 1;
        }
        o.stems = value;
        return 0;
    }
    uint32_t mask = 0;
    const char* reason = "";
    if (vmus_parse_voice_list(value, &mask, &reason) != VMUS_OK) {
        std::snprintf(o.error, sizeof o.error, "malformed voice list '%s' for --%s: %s", value, NAMES[which], reason);
        return 1;
    }
    if (which == 1 && mask == 0) {
        std::snprintf(o.error, sizeof o.error, "--solo names no voice: give the voices to hear, as 0,3,5-8");
        return 1;
    }
    (which == 0 ? o.mute : o.solo) |= mask;
    return 0;
}

uint32_t con_options_muted(const ConOptions& o) {
    const uint32_t all = (1u << VMUS_MAX_VOICES) - 1;
    return o.mute | (o.solo ? all & ~o.solo : 0);
}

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
    else
        return 1;
    return 0;
}

int con_options_parse(ConOptions& o, int argc, char** argv) {
    o.program = argc > 0 && argv[0] ? argv[0] : "vmusplay";
    o.help = o.version = o.info = 0;
    o.trace = 1;
    o.output = CON_OUT_PLAY;
    o.output_path = nullptr;
    o.songs.clear();
    o.ignored = 0;
    o.json = 0;
    o.range = ConRangeRequest{0, -1, 0};
    o.buffer_ms = 0;
    o.mute = o.solo = 0;
    o.stems = nullptr;
    o.error[0] = 0;
    std::vector<const char*> words;
    int options_end = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (options_end || w[0] != '-' || w[1] == 0) {
            words.push_back(w);
        } else if (std::strcmp(w, "--") == 0) {
            options_end = 1;
        } else if (w[1] == '-') {
            int v = voice_option(o, w + 2, i + 1 < argc ? argv[i + 1] : nullptr);
            if (v < 0) v = value_option(o, w + 2, i + 1 < argc ? argv[i + 1] : nullptr);
            if (v > 0) return 1;
            if (v == 0) {
                if (!std::strchr(w, '=')) ++i;  // the value was the next word
            } else if (long_option(o, w + 2) != 0) {
                return refuse(o, "unknown option", w);
            }
        } else {
            for (const char* c = w + 1; *c; ++c) {
                switch (*c) {
                case 'h': o.help = 1; break;
                case 'V': o.version = 1; break;
                case 'i': o.info = 1; break;
                case 'q': o.trace = 0; break;
                default: {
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
    if (o.range.end_ms >= 0 && o.range.end_ms <= o.range.start_ms) {
        std::snprintf(o.error, sizeof o.error, "--end must be after --start");
        return 1;
    }
    if (o.stems) {
        // Each stem is one voice alone: no other mask, no other output.
        const char* clash = o.info ? "--info" : (o.mute || o.solo) ? "--mute or --solo" : nullptr;
        for (size_t i = 1; !clash && i < words.size(); ++i)
            if (output_kind(words[i]) != CON_OUT_PLAY) clash = "an output file";
        if (clash) {
            std::snprintf(o.error, sizeof o.error, "--stems renders every voice alone: it cannot go with %s", clash);
            return 1;
        }
        o.songs = words;
        return 0;
    }
    if (words.size() >= 2 && !o.info && output_kind(words[1]) != CON_OUT_PLAY) {
        o.output = output_kind(words[1]);
        o.output_path = words[1];
        o.songs.push_back(words[0]);
        o.ignored = static_cast<int>(words.size()) - 2;
        return 0;
    }
    if (!o.info) {
        for (size_t i = 1; i < words.size(); ++i)
            if (std::strcmp(words[i], "-") == 0) {
                std::snprintf(o.error, sizeof o.error, "'-' (standard output) can only be the second word");
                return 1;
            }
    }
    o.songs = words;
    return 0;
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
               "  --fade SECONDS  fade out over the last SECONDS before --end or the song's end\n"
               "  --buffer MS     sound queued for the audio output, 20 to 10000 ms\n"
               "  --mute LIST     mute the voices listed (0-based, as 0,3,5-8) while playing or rendering\n"
               "  --solo LIST     hear only the voices listed (with --mute: less those it names)\n"
               "  --stems DIR     render each voice alone into DIR/SONG.voiceNN.wav, all of the song's length\n",
               out);
    for (const ConKeyHelp* k = CON_PLAY_KEYS; k->keys; ++k)
        std::fprintf(out, "  %-15s (while playing) %s\n", k->keys, k->what);
    std::fputs("Several songs play one after the other. A second word ending in .raw or .wav, or -,\n"
               "renders the first song into that file (or raw PCM onto standard output) instead.\n",
               out);
}
