// SPDX-License-Identifier: MIT
// A part of a song's output: where it starts, where it ends and how long it
// fades out. Everything counts frames of the output that the command makes
// (a render's frame 0 is its first frame; playing counts as the status line
// does), at the output's rate: 44100 frames per second unless --rate says
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/con_audio.h"  // ConFrame

// Milliseconds to frames of the output, truncated (frames = ms * rate_hz / 1000).
int64_t con_range_ms_to_frames(int64_t ms, int32_t rate_hz = VMUS_RATE_HZ);

// ms (>= 0; below 0 is 0) as "MM:SS.mmm", the form --start and --end take
// (minutes past 99 in more digits), into out (cap bytes).
void con_range_format_ms(int64_t ms, char* out, size_t cap);

// Parses a time of the command line: "SS", "MM:SS" or "MM:SS.mmm" (SS below
// 60 after a colon; the fraction has 1 to 3 digits and may follow SS alone;
// at most 9 digits of seconds alone, 7 of minutes).
// 0 with *ms set; 1 for anything else, *ms untouched.
int con_range_parse_time(const char* text, int64_t* ms);

// Parses a length in seconds, "S" or "S.mmm". 0 with *ms set, else 1.
int con_range_parse_seconds(const char* text, int64_t* ms);

// What the command line asked for, in milliseconds.
struct ConRangeRequest {
    int64_t start_ms;  // 0: from the start
    int64_t end_ms;    // -1: to the song's own end
    int64_t fade_ms;   // 0: no fade
};

struct ConRange {
    int64_t start;  // first frame of the output that is kept, >= 0
    int64_t end;    // the frame before which the output stops; -1: the song's own end (it never ends)
    int64_t fade;   // frames faded out before end, 0 for none; with end -1 always 0
};

// Turns a request into frames for a song whose output has length_frames
// frames (-1: it does not end). The end is the earlier of --end and the song's
// end; a fade is counted back from that end. 0 when done; 1 when the request
// cannot be met (a --start at or past the end of a song that ends, which
// leaves nothing to play; a fade on a song that does not end, with no --end),
// with a one-line reason in error (cap bytes).
// The frames are those of an output at rate_hz.
int con_range_make(const ConRangeRequest& q, int64_t length_frames, ConRange& r, char* error, size_t cap,
                   int32_t rate_hz = VMUS_RATE_HZ);

// Fades frames[0..n-1], which are output frames first_frame..first_frame+n-1,
// in place: frames before end - fade are untouched; from there the amplitude
// falls linearly, frame end - k (k = fade..1) scaled by (k - 1) / fade, so
// that the last frame before end is silent. Frames at or after end are left
// alone (the caller does not write them). Nothing happens without a fade.
void con_range_fade(ConFrame* frames, int n, int64_t first_frame, const ConRange& r);
